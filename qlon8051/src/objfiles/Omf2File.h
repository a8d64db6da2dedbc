// Reader of OMF2 object files (records with 32-bit content addresses): only
// the CONTENT records are kept.
#pragma once

#include <string>
#include <vector>

#include "CommonFileFormat.h"

struct OMF2RecordCONTENT {
    long address = 0;
    std::vector<BYTE> data;
};

class COmf2File : public CCommonFileFormat {
public:
    COmf2File() = default;
    virtual ~COmf2File() = default;

    // Reads every record from the handle already set, up to the module end
    // record. 0; 146 for a truncated, unterminated or malformed file or a
    // CONTENT record with a bad checksum; 48 for a banked CONTENT record
    // whose address does not fit 16 bits (Refusal() names the record).
    QLON8051_STATUS ProcessSymFile(const std::string& fileName);
    // Appends one entry per CONTENT record, in file order.
    void LoadContentTable(ContentTable& table) const;

private:
    QLON8051_STATUS ReadContentRecord(size_t at, int len);

    std::vector<OMF2RecordCONTENT> m_CONTENTs;
};
