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
        BYTE type = 0;
        int len = 0;
        if (!ReadRecordHeader(type, len)) return FileDamaged("it ends before its module end record");
        if (type == kContent) {
            const QLON8051_STATUS status = ReadContentRecord(len);
            if (status != 0) return status;
        } else if (!SkipOmfBytes(static_cast<size_t>(len))) {
            return FileDamaged("a record is truncated");
        }
        if (type == kModuleEnd) return 0;
    }
}

QLON8051_STATUS COmf2File::ReadContentRecord(int len) {
    if (len < kContentOverhead) return FileDamaged("a CONTENT record is shorter than its header");
    BYTE head[10];
    if (!ReadOmfFile(head, sizeof head)) return FileDamaged("a CONTENT record is truncated");
    const BYTE flags = head[4];
    const unsigned long value = head[6] | (head[7] << 8) | (head[8] << 16) | (static_cast<unsigned long>(head[9]) << 24);
    OMF2RecordCONTENT record;
    record.data.resize(static_cast<size_t>(len - kContentOverhead));
    BYTE cs = 0;
    if (!ReadOmfFile(record.data.data(), record.data.size()) || !ReadOmfFile(&cs, 1)) {
        return FileDamaged("a CONTENT record is truncated");
    }
    // The upper bits of a banked address name the bank; keeping the low 16
    // bits would load every bank over bank 0.
    if (flags == kBankedFlags && value > 0xFFFF) {
        std::fprintf(stderr, "Banked content address 0x%08lX in %s cannot be loaded.\n", value, m_strFileName.c_str());
        m_bTypeProcessError = 48;
        return 48;
    }
    record.address = static_cast<long>(value & 0xFFFF);
    m_CONTENTs.push_back(std::move(record));
    return 0;
}

void COmf2File::LoadContentTable(ContentTable& table) const {
    for (const OMF2RecordCONTENT& record : m_CONTENTs) table.push_back(ContentInfo{record.address, record.data});
}
