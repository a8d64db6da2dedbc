// Reader of OMF-51 absolute object files: the code content records and
// whether the file is banked; every other record is passed over.
#pragma once

#include <string>
#include <vector>

#include "CommonFileFormat.h"

struct OMF51ContentRecord {
    BYTE type = 0;
    int len = 0;      // record length
    int dataLen = 0;  // len - 4
    BYTE segid = 0;
    int offset = 0;   // 16-bit
    std::vector<BYTE> content;
    BYTE cs = 0;      // checksum byte as read
};

struct BankInfo {
    BYTE bankenable = 0;
    BYTE reserved = 0;
    WORD bankentry = 0;
    WORD bankstart = 0;
};

struct OMF51BankHeadRecord {
    BYTE type = 0;
    int len = 0;  // non-zero: a bank head record was seen
    BYTE mode = 0;
    BYTE nbanks = 0;
    BYTE mask = 0;
    BYTE currentbank = 0;
    WORD xdataport = 0;
    WORD bankstart = 0;
    WORD bankend = 0;
    WORD jmpstart = 0;
    WORD jmpcnt = 0;
    WORD jmpinterval = 0;
    BYTE reserved[8] = {};
    BankInfo bankinfo[32] = {};
    BYTE cs = 0;
};

class COmfFile : public CCommonFileFormat {
public:
    COmfFile() = default;
    virtual ~COmfFile() = default;

    // Reads every record from the handle already set, up to the module end
    // record. 0, or 146 for a truncated, unterminated or malformed file or a
    // record with a bad checksum (Refusal() names the record).
    QLON8051_STATUS ProcessSymFile(const std::string& fileName);
    // Appends one entry per content record, in file order.
    void LoadContentTable(ContentTable& table) const;
    void ClearMemory();

    bool IsBanked() const { return m_BHRecord.len != 0; }
    DWORD ContentByteCount() const { return m_dwContentByteCount; }

private:
    // A record's body as read, its checksum byte last; `at` is its offset.
    QLON8051_STATUS TakeContentRecord(size_t at, const std::vector<BYTE>& body);
    QLON8051_STATUS TakeBankHeadRecord(size_t at, const std::vector<BYTE>& body);

    OMF51BankHeadRecord m_BHRecord;
    std::vector<OMF51ContentRecord> m_ContentRecords;
    DWORD m_dwContentByteCount = 0;
};
