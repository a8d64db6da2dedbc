#include "Omf2File.h"

#include <cstdio>

namespace {

constexpr BYTE kContent = 0x94;
constexpr BYTE kModuleEnd = 0xC6;

// Two unused bytes, the base, the flags, one unused byte, the 32-bit address
// and the checksum around a CONTENT record's data.
constexpr int kContentOverhead = 11;
constexpr BYTE kBankedFlags = 2;

}  // namespace

QLON8051_STATUS COmf2File::ProcessSymFile(const std::string& fileName) {
    m_CONTENTs.clear();
    BeginFile(fileName);
    for (;;) {
        const size_t at = Position();
        BYTE type = 0;
        int len = 0;
        if (!ReadRecordHeader(type, len)) return FileDamaged("The file ends before its module end record.");
        if (type == kContent) {
            if (QLON8051_STATUS status = ReadContentRecord(at, len)) return status;
        } else if (!SkipOmfBytes(static_cast<size_t>(len))) {
            return FileDamaged(FormatText("The file ends inside %s.", RecordPlace(at, type).c_str()));
        }
        if (type == kModuleEnd) return 0;
    }
}

QLON8051_STATUS COmf2File::ReadContentRecord(size_t at, int len) {
    if (len < kContentOverhead)
        return FileDamaged(RecordPlace(at, kContent, true) + " is shorter than a CONTENT record's header.");
    // A CONTENT record ends in a checksum byte: the code it carries is taken
    // only when all its bytes sum to 0.
    std::vector<BYTE> body;
    if (QLON8051_STATUS status = ReadRecordBody(at, kContent, len, true, body)) return status;
    const BYTE* head = body.data();
    const BYTE flags = head[4];
    const unsigned long value = head[6] | (head[7] << 8) | (head[8] << 16) | (static_cast<unsigned long>(head[9]) << 24);
    // The upper bits of a banked address name the bank; keeping the low 16
    // bits would load every bank over bank 0.
    if (flags == kBankedFlags && value > 0xFFFF) {
        std::fprintf(stderr, "Banked content address 0x%08lX in %s cannot be loaded.\n", value, m_strFileName.c_str());
        return Refuse(48, FormatText("%s holds the banked address 0x%08lX, which cannot be loaded.",
                                     RecordPlace(at, kContent, true).c_str(), value));
    }
    OMF2RecordCONTENT record;
    record.address = static_cast<long>(value & 0xFFFF);
    record.data.assign(body.begin() + 10, body.end() - 1);
    m_CONTENTs.push_back(std::move(record));
    return 0;
}

void COmf2File::LoadContentTable(ContentTable& table) const {
    for (const OMF2RecordCONTENT& record : m_CONTENTs) table.push_back(ContentInfo{record.address, record.data});
}
