#include "omffile.h"

namespace {

constexpr BYTE kModuleEnd = 0x04;
constexpr BYTE kContent = 0x06;
constexpr BYTE kBankHead = 0x2E;

// Segment id, offset and checksum around a content record's data.
constexpr int kContentOverhead = 4;
// Bank head body: mode, nbanks, mask, currentbank, six 16-bit fields, 8
// reserved bytes; then 6 bytes per bank and the checksum.
constexpr int kBankHeadFixed = 24;
constexpr int kBankEntrySize = 6;
constexpr int kMaxBanks = 32;
constexpr int kBankHeadMaxBody = kBankHeadFixed + kMaxBanks * kBankEntrySize + 1;

WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

}  // namespace

void COmfFile::ClearMemory() {
    m_ContentRecords.clear();
    m_BHRecord = OMF51BankHeadRecord{};
    m_dwContentByteCount = 0;
}

QLON8051_STATUS COmfFile::ProcessSymFile(const std::string& fileName) {
    ClearMemory();
    BeginFile(fileName);
    std::vector<BYTE> body;
    for (;;) {
        // Every record ends in a checksum byte: a record whose bytes do not
        // sum to 0 is refused, whatever its type, before anything of the file
        // is kept.
        const size_t at = Position();
        BYTE type = 0;
        int len = 0;
        if (!ReadRecordHeader(type, len)) return FileDamaged("The file ends before its module end record.");
        if (QLON8051_STATUS status = ReadRecordBody(at, type, len, true, body)) return status;
        QLON8051_STATUS status = 0;
        if (type == kContent) {
            status = TakeContentRecord(at, body);
        } else if (type == kBankHead) {
            status = TakeBankHeadRecord(at, body);
        }
        if (status != 0) return status;
        if (type == kModuleEnd) return 0;
    }
}

QLON8051_STATUS COmfFile::TakeContentRecord(size_t at, const std::vector<BYTE>& body) {
    const int len = static_cast<int>(body.size());
    if (len < kContentOverhead)
        return FileDamaged(RecordPlace(at, kContent, true) + " is shorter than a content record's header.");
    OMF51ContentRecord record;
    record.type = kContent;
    record.len = len;
    record.dataLen = len - kContentOverhead;
    record.segid = body[0];
    record.offset = Le16(&body[1]);
    record.content.assign(body.begin() + 3, body.end() - 1);
    record.cs = body.back();
    m_dwContentByteCount += static_cast<DWORD>(record.dataLen);
    m_ContentRecords.push_back(std::move(record));
    return 0;
}

QLON8051_STATUS COmfFile::TakeBankHeadRecord(size_t at, const std::vector<BYTE>& body) {
    // Only the record's presence is used, but its fields must fit the image.
    const int len = static_cast<int>(body.size());
    if (len < kBankHeadFixed + 1)
        return FileDamaged(RecordPlace(at, kBankHead, true) + " is shorter than a bank head record's header.");
    if (len > kBankHeadMaxBody) return FileDamaged(RecordPlace(at, kBankHead, true) + " is longer than 32 banks.");
    OMF51BankHeadRecord record;
    record.type = kBankHead;
    record.len = len;
    record.mode = body[0];
    record.nbanks = body[1];
    record.mask = body[2];
    record.currentbank = body[3];
    if (record.nbanks > kMaxBanks || kBankHeadFixed + record.nbanks * kBankEntrySize + 1 > len) {
        return FileDamaged(RecordPlace(at, kBankHead, true) + " names more banks than it holds.");
    }
    WORD* words[] = {&record.xdataport, &record.bankstart, &record.bankend,
                     &record.jmpstart,  &record.jmpcnt,    &record.jmpinterval};
    for (int i = 0; i < 6; ++i) *words[i] = Le16(&body[4 + 2 * i]);
    for (int i = 0; i < 8; ++i) record.reserved[i] = body[16 + i];
    for (int b = 0; b < record.nbanks; ++b) {
        const BYTE* entry = &body[kBankHeadFixed + b * kBankEntrySize];
        record.bankinfo[b] = BankInfo{entry[0], entry[1], Le16(entry + 2), Le16(entry + 4)};
    }
    record.cs = body.back();
    m_BHRecord = record;
    return 0;
}

void COmfFile::LoadContentTable(ContentTable& table) const {
    for (const OMF51ContentRecord& record : m_ContentRecords) {
        long address = record.offset;
        // A banked file puts segment ids 1..15 and 17..31 (bank = id - 16) in
        // 32 KiB banks; the bank head record applies to the whole file.
        if (IsBanked() && record.segid != 0) {
            const long bank = record.segid > 15 ? record.segid - 16 : record.segid;
            address = bank * 0x8000 + (record.offset & 0x7FFF);
        }
        table.push_back(ContentInfo{address, record.content});
    }
}
