// Reader of Intel hex files: data, end, extended segment and extended linear
// address records, with the bank mapping of the banked parts.
#pragma once

#include <string>

#include "CommonFileFormat.h"

class CHexFile {
public:
    static constexpr QLON8051_STATUS kCannotOpen = static_cast<QLON8051_STATUS>(0x80070006u);
    static constexpr int kNoBank = -1;

    CHexFile() = default;
    virtual ~CHexFile();
    CHexFile(const CHexFile&) = delete;
    CHexFile& operator=(const CHexFile&) = delete;

    // The file opens and its first or second byte is ':'.
    BOOL ConfirmHexFileHeader(const std::string& path);
    // Reads the whole file into `table` (emptied first) and checks it against
    // the image: 0; 48 (no path, or an address outside the image or
    // restricted); kCannotOpen; 146 (a damaged or truncated file, or a record
    // of a type other than 00 to 05). Nothing is
    // stored; the table is empty after any failure. `bank` is kNoBank or the
    // bank a banked part's 0x8000-0xFFFF window is loaded into.
    QLON8051_STATUS PrepareDownLoad(const std::string& path, const ImageBounds& bounds, WORD hardwareId, int bank,
                                    ContentTable& table);
    // The same for a file already open (the handle stays the caller's).
    QLON8051_STATUS ReadHexRecords(int handle, const ImageBounds& bounds, WORD hardwareId, int bank,
                                   ContentTable& table);

    static long CalcBankedLinearAddress(long address, int bank, WORD hardwareId);

    // Why the last file was refused (empty when it was not): one sentence
    // for the user, naming the line.
    const std::string& Refusal() const { return m_strRefusal; }

private:
    int m_hFile = -1;
    int m_OmfCount = 0;
    std::string m_strFileName;
    std::string m_strRefusal;
};
