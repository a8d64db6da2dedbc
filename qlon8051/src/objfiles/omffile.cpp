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
    for (;;) {
        BYTE type = 0;
        int len = 0;
        if (!ReadRecordHeader(type, len)) return FileDamaged("it ends before its module end record");
        QLON8051_STATUS status = 0;
        if (type == kContent) {
            status = ReadContentRecord(len);
        } else if (type == kBankHead) {
            status = ReadBankHeadRecord(len);
        } else if (!SkipOmfBytes(static_cast<size_t>(len))) {
            status = FileDamaged("a record is truncated");
        }
        if (status != 0) return status;
        if (type == kModuleEnd) return 0;
    }
}

QLON8051_STATUS COmfFile::ReadContentRecord(int len) {
    if (len < kContentOverhead) return FileDamaged("a content record is shorter than its header");
    OMF51ContentRecord record;
    record.type = kContent;
    record.len = len;
    record.dataLen = len - kContentOverhead;
    record.content.resize(static_cast<size_t>(record.dataLen));
    BYTE segid = 0;
    int offset = 0;
    if (!ReadOmfFile(&segid, 1) || !ReadOffset(offset) ||
        !ReadOmfFile(record.content.data(), record.content.size()) || !ReadOmfFile(&record.cs, 1)) {
        return FileDamaged("a content record is truncated");
    }
    record.segid = segid;
    record.offset = offset;
    m_dwContentByteCount += static_cast<DWORD>(record.dataLen);
    m_ContentRecords.push_back(std::move(record));
    return 0;
}

QLON8051_STATUS COmfFile::ReadBankHeadRecord(int len) {
    // Only the record's presence is used, but its fields must fit the image.
    if (len < kBankHeadFixed + 1) return FileDamaged("a bank head record is shorter than its header");
    if (len > kBankHeadMaxBody) return FileDamaged("a bank head record is longer than 32 banks");
    BYTE body[kBankHeadMaxBody];
    if (!ReadOmfFile(body, static_cast<size_t>(len))) return FileDamaged("a bank head record is truncated");
    OMF51BankHeadRecord record;
    record.type = kBankHead;
    record.len = len;
    record.mode = body[0];
    record.nbanks = body[1];
    record.mask = body[2];
    record.currentbank = body[3];
    if (record.nbanks > kMaxBanks || kBankHeadFixed + record.nbanks * kBankEntrySize + 1 > len) {
        return FileDamaged("a bank head record names more banks than it holds");
    }
    WORD* words[] = {&record.xdataport, &record.bankstart, &record.bankend,
                     &record.jmpstart,  &record.jmpcnt,    &record.jmpinterval};
    for (int i = 0; i < 6; ++i) *words[i] = Le16(body + 4 + 2 * i);
    for (int i = 0; i < 8; ++i) record.reserved[i] = body[16 + i];
    for (int b = 0; b < record.nbanks; ++b) {
        const BYTE* entry = body + kBankHeadFixed + b * kBankEntrySize;
        record.bankinfo[b] = BankInfo{entry[0], entry[1], Le16(entry + 2), Le16(entry + 4)};
    }
    record.cs = body[len - 1];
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
