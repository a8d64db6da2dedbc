// Programming a C2 device's debug firmware (DSR) from an Intel hex image
// without a debug connection: the id lists, the full-space erase through the
// C2 address and data registers, the raw program and read-back frames, and
// the small exports for devices that carry no debug firmware.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BoardIF.h"
#include "DeviceTables.h"
#include "MainFrame.h"
#include "boardprotocol.h"
#include "qlon/Settings.h"
#include "StatusCodes.h"

namespace {

using devtables::HwSet;

// ---- id lists ----

// Devices the download programs; any other id gets nothing.
constexpr HwSet kC2Devices("4, 8-35, 37-50, 52, 54, 57-60");
// SFR 0x03 bit 0x40 is set before the erase.
constexpr HwSet kCalibrationDisable("12, 14");
// Not erased; programmed without read-back, then verified in a pass of its own.
constexpr HwSet kOTPForDownload("16, 19, 23-27, 38, 39, 44, 49");
// Full-space erase with the page register switched around the erase command.
constexpr HwSet kErasePageSwitch("15, 18, 22, 24-26, 28, 30-34, 37, 40-44, 46-50, 52, 54, 57-60");
// Code type one-time-programmable: a missing erase-done bit is no failure.
constexpr HwSet kOTPCodeType("16, 19, 23-27, 38, 39, 44, 49");

struct SfrWriteRow {
    HwSet ids;
    BYTE sfr;
    BYTE value;
};

// The SFR page the programming expects, set after the erase.
constexpr SfrWriteRow kPageBeforeProgramming[] = {
    {HwSet("11"), 0x97, 0xFF},
    {HwSet("12, 14, 17, 22, 28, 31-34, 37, 41, 42"), 0xA7, 0x01},
};

struct PageRegisterRow {
    HwSet ids;
    BYTE pageSfr;
};

constexpr PageRegisterRow kPageRegister[] = {
    {HwSet("11"), 0x97},
    {HwSet("15, 24-26, 40, 44"), 0xBF},
};
constexpr BYTE kDefaultPageRegister = 0xA7;

// ---- erase ----

constexpr BYTE kDeviceIdRegister = 0x00;
constexpr BYTE kFlashProgramControl = 0x02;
constexpr BYTE kFlashKeyRegister = 0xB7;
constexpr BYTE kEraseCommandRegister = 0xDF;
constexpr BYTE kEraseCommand = 0xAD;
constexpr BYTE kBusyBit = 0x80;
constexpr BYTE kEraseDoneBit = 0x40;
// The longest full erase of any part takes well under this.
constexpr uint64_t kEraseLimitMs = 15000;
constexpr unsigned kErasePollMs = 10;

// ---- programming ----

constexpr BYTE kProgramFrame = 0x33;
constexpr BYTE kReadBackFrame = 0x32;
constexpr unsigned kMaxRecordData = 128;

// ---- the image as this download reads it ----

struct DSRRecord {
    DWORD address = 0;
    std::vector<BYTE> data;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class DSRImageReader {
public:
    explicit DSRImageReader(std::FILE* file) : m_file(file) {}

    // Every data record up to the end-of-file record; false with the cause
    // written to stderr when the file is damaged. Nothing of a damaged file
    // is used, so it is refused before the chip is touched.
    bool ReadAll(std::vector<DSRRecord>& records) {
        for (;;) {
            int c = std::getc(m_file);
            if (c != ':') c = std::getc(m_file);
            if (c == EOF) return false;  // the file ends before its end-of-file record
            if (c != ':') {
                std::fputs("Record Marker not found!\n", stderr);
                return false;
            }
            BYTE count = 0, addressHigh = 0, addressLow = 0, type = 0;
            if (!Byte(count) || !Byte(addressHigh) || !Byte(addressLow) || !Byte(type)) return false;
            m_lastAddress = static_cast<DWORD>(addressHigh << 8 | addressLow);
            if (count > kMaxRecordData) {
                std::fprintf(stderr, "Record at %04lXH holds more than %u data bytes!\n",
                             static_cast<unsigned long>(m_lastAddress), kMaxRecordData);
                return false;
            }
            DSRRecord record{m_lastAddress, std::vector<BYTE>(count)};
            BYTE sum = static_cast<BYTE>(count + addressHigh + addressLow + type);
            for (BYTE& b : record.data) {
                if (!Byte(b)) return false;
                sum = static_cast<BYTE>(sum + b);
            }
            BYTE checksum = 0;
            if (!Byte(checksum)) return false;
            if (static_cast<BYTE>(sum + checksum) != 0) {
                std::fprintf(stderr, "Checksum error in the record at %04lXH!\n",
                             static_cast<unsigned long>(m_lastAddress));
                return false;
            }
            const int lineEnd = std::getc(m_file);
            if (type == 0x01) return true;
            if (lineEnd == EOF) return false;
            if (type == 0x00) {
                if (m_lastAddress + count > 0x10000) {
                    std::fprintf(stderr, "Record at %04lXH runs past address FFFFH!\n",
                                 static_cast<unsigned long>(m_lastAddress));
                    return false;
                }
                records.push_back(std::move(record));
            } else if ((type == 0x02 || type == 0x04) && HasNonZeroByte(record.data)) {
                // Only 16-bit addresses exist here: an offset would land data elsewhere.
                std::fprintf(stderr, "Record at %04lXH moves the address beyond FFFFH!\n",
                             static_cast<unsigned long>(m_lastAddress));
                return false;
            }
        }
    }

    DWORD LastRecordAddress() const { return m_lastAddress; }

private:
    // Two hexadecimal characters.
    bool Byte(BYTE& out) {
        char text[3] = {};
        for (int i = 0; i < 2; ++i) {
            const int c = std::getc(m_file);
            if (c == EOF) return false;
            text[i] = static_cast<char>(c);
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 16);
        if (end != text + 2) {
            std::fprintf(stderr, "Invalid hexadecimal characters in the record at %04lXH!\n",
                         static_cast<unsigned long>(m_lastAddress));
            return false;
        }
        out = static_cast<BYTE>(value);
        return true;
    }

    static bool HasNonZeroByte(const std::vector<BYTE>& bytes) {
        for (BYTE b : bytes)
            if (b) return true;
        return false;
    }

    std::FILE* m_file;
    DWORD m_lastAddress = 0;
};

// Reads and checks the whole image: 0, 145 when it cannot be opened, 146
// when it is damaged (`afterErase`: the chip has already been erased).
QLON8051_STATUS ReadDSRImage(const char* path, std::vector<DSRRecord>& records, bool afterErase) {
    records.clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) {
        std::fprintf(stderr, "Could not open file '%s'!\r\nDownload aborted.", path);
        return 145;
    }
    DSRImageReader reader(file.get());
    if (reader.ReadAll(records)) return 0;
    const unsigned long at = reader.LastRecordAddress();
    if (afterErase)
        std::fprintf(stderr, "File Read Failure at address %04lXH.\r\nFlash Download Aborted!\r\nFlash state is now unknown!",
                     at);
    else
        std::fprintf(stderr, "File Read Failure at address %04lXH.\r\nDownload aborted.", at);
    records.clear();
    return qlon::kFileReadFailed;
}

// The first problem of a run of steps is the one reported.
void Keep(QLON8051_STATUS& first, QLON8051_STATUS status) {
    if (first == 0) first = status;
}

}  // namespace

// ---- id lists ----

BOOL CMainFrame::C2_Derivative(int nHWID) { return kC2Devices.Contains(nHWID); }

BOOL CMainFrame::DeviceErasePage(BYTE deviceId) { return kErasePageSwitch.Contains(deviceId); }

BYTE CMainFrame::GetPageSFR(BYTE deviceId) {
    for (const PageRegisterRow& row : kPageRegister)
        if (row.ids.Contains(deviceId)) return row.pageSfr;
    return kDefaultPageRegister;
}

int CMainFrame::GetCodeType(BYTE deviceId) { return kOTPCodeType.Contains(deviceId) ? 1 : 0; }

QLON8051_STATUS CMainFrame::SetMCU(int nHWID, int nDEVID) {
    return SetTargetDependencies(0, static_cast<BYTE>(nDEVID), static_cast<WORD>(nHWID), 0, 0, m_pMCU);
}

// ---- the download on an adapter-only connection ----

QLON8051_STATUS CMainFrame::DownloadDSR(WORD nHWID, BYTE /*bDSRID: not used*/, const char* sDSRFile) {
    CBoardProtocol& p = *pCBoardProtocol;
    m_bOTPDevice = 0;
    if (!C2_Derivative(nHWID)) return 0;

    // A damaged image is refused while the chip still holds its old one.
    std::vector<DSRRecord> checked;
    if (!sDSRFile || !*sDSRFile) {
        std::fputs("Invalid filename!\r\nDownload aborted.", stderr);
        return 48;
    }
    if (QLON8051_STATUS status = ReadDSRImage(sDSRFile, checked, false)) return status;

    QLON8051_STATUS status = 0;
    if (kCalibrationDisable.Contains(nHWID)) {
        BYTE value = 0;
        status = p.C2ReadSFR(0x03, &value);
        if (status == 0) status = p.C2WriteSFR(0x03, static_cast<BYTE>(value | 0x40));
    }
    if (kOTPForDownload.Contains(nHWID)) m_bOTPDevice = 1;
    if (status != 0) {
        std::fputs("Error setting calibration disable bit!", stderr);
        return status;
    }

    if (!m_bOTPDevice && (status = C2FullSpaceErase()) != 0) {
        std::fputs("C2 MassErase Error!", stderr);
        return status;
    }

    for (const SfrWriteRow& row : kPageBeforeProgramming) {
        if (!row.ids.Contains(nHWID)) continue;
        if ((status = p.C2WriteSFR(row.sfr, row.value)) != 0) {
            std::fputs("Error setting SFRPAGE!", stderr);
            return status;
        }
    }
    return C2Download(sDSRFile);
}

QLON8051_STATUS CMainFrame::C2FullSpaceErase() {
    CBoardProtocol& p = *pCBoardProtocol;
    const auto keys = qlon::settings::FlashKeys();
    BYTE deviceId = 0;
    QLON8051_STATUS status = p.C2WriteAddrReg(kDeviceIdRegister);
    if (status == 0) status = p.C2ReadDataReg(&deviceId);
    if (status != 0) return status;

    const bool pageSwitch = DeviceErasePage(deviceId);
    const BYTE pageSfr = GetPageSFR(deviceId);
    const int codeType = GetCodeType(deviceId);

    // (address register, data bytes) in order; a page switch brackets the erase command.
    struct Step {
        bool when;
        BYTE address;
        std::vector<BYTE> data;
    };
    const Step steps[] = {
        {true, kFlashProgramControl, {0x02, 0x05}},
        {true, kFlashKeyRegister, {keys[0], keys[1]}},
        {pageSwitch, pageSfr, {0x01}},
        {true, kEraseCommandRegister, {kEraseCommand}},
        {pageSwitch, pageSfr, {0x00}},
    };
    for (const Step& step : steps) {
        if (!step.when) continue;
        if ((status = p.C2WriteAddrReg(step.address)) != 0) return status;
        for (BYTE b : step.data)
            if ((status = p.C2WriteDataReg(b)) != 0) return status;
    }

    // The busy bit falls when the erase is done; a chip that never lets it
    // fall fails the erase instead of holding the caller.
    const uint64_t start = GetTickCount();
    BYTE flags = 0;
    for (;;) {
        if ((status = p.C2ReadAddrReg(&flags)) != 0) return status;
        if (!(flags & kBusyBit)) break;
        if (GetTickCount() - start >= kEraseLimitMs) {
            std::fputs("C2 erase did not finish in time.\n", stderr);
            return qlon::kEraseFailed;
        }
        Delay_mS(kErasePollMs);
    }
    if ((status = p.C2ReadAddrReg(&flags)) != 0) return status;
    if (!(flags & kEraseDoneBit) && codeType != 1 && deviceId != 30 && deviceId != 35) return qlon::kEraseFailed;
    return 0;
}

namespace {

// Programs or reads back the records in frames; reports the first problem.
class DSRFrameWriter {
public:
    DSRFrameWriter(CBoardIF& port, bool readBack) : m_port(port), m_readBack(readBack) {}

    // One record, frame by frame; true when a read-back differed (the
    // record's frames are all done all the same).
    bool Program(const DSRRecord& record, bool programFrames) {
        bool differed = false;
        DWORD address = record.address;
        for (size_t done = 0; done < record.data.size();) {
            const unsigned n = static_cast<unsigned>(
                std::min<size_t>(record.data.size() - done, CBoardProtocol::kMaxFrameData));
            const BYTE* bytes = record.data.data() + done;
            if (programFrames) SendProgramFrame(address, n, bytes);
            if (m_readBack && !differed) differed = ReadBackDiffers(address, n, bytes);
            address += n;
            done += n;
        }
        return differed;
    }

    QLON8051_STATUS Status() const { return m_status; }

private:
    void SendProgramFrame(DWORD address, unsigned n, const BYTE* bytes) {
        std::vector<BYTE> frame{kProgramFrame, CBoardProtocol::Lo(address), CBoardProtocol::Hi(address),
                                static_cast<BYTE>(n)};
        frame.insert(frame.end(), bytes, bytes + n);
        QLON8051_STATUS status = m_port.SendBuffer(static_cast<DWORD>(frame.size()), frame.data());
        if (status != 0) {
            std::fputs("Error transmitting command!\n", stderr);
            Keep(m_status, status);
            return;
        }
        BYTE answer = 0;  // its value is not examined: the read-back judges
        if ((status = m_port.ReceiveRawBuffer(&answer, 1)) != 0) {
            std::fputs("Program Flash Command Failure!\n", stderr);
            Keep(m_status, status);
        }
    }

    bool ReadBackDiffers(DWORD address, unsigned n, const BYTE* expected) {
        const BYTE frame[] = {kReadBackFrame, CBoardProtocol::Lo(address), CBoardProtocol::Hi(address),
                              static_cast<BYTE>(n)};
        QLON8051_STATUS status = m_port.SendBuffer(sizeof frame, frame);
        if (status != 0) {
            std::fputs("Error transmitting command!\n", stderr);
            Keep(m_status, status);
            return false;
        }
        BYTE answer[CBoardProtocol::kMaxFrameData + 1] = {};
        if ((status = m_port.ReceiveRawBuffer(answer, n + 1)) != 0) {
            std::fputs("Error receiving characters!\n", stderr);
            Keep(m_status, status);
            return false;
        }
        for (unsigned i = 0; i < n; ++i) {
            if (answer[i] == expected[i]) continue;
            std::fprintf(stderr, "Flash verify failed at address %04lX, read:%02X, expected:%02X\n\r Continue verification?",
                         static_cast<unsigned long>(address + i), answer[i], expected[i]);
            Keep(m_status, qlon::kCrcFailure);
            return true;
        }
        return false;
    }

    CBoardIF& m_port;
    bool m_readBack;
    QLON8051_STATUS m_status = 0;
};

}  // namespace

QLON8051_STATUS CMainFrame::C2Download(const char* sDSRFile) {
    if (!sDSRFile || !*sDSRFile) {
        std::fputs("Invalid filename!\r\nDownload aborted.", stderr);
        return 48;
    }
    std::vector<DSRRecord> records;
    if (QLON8051_STATUS status = ReadDSRImage(sDSRFile, records, true)) return status;

    if (m_bOTPDevice && SetOTPModeWrite() != 0) std::fputs("Failure occured configuring OTP setup!\n", stderr);

    // A difference ends the download once that record's frames are done.
    DSRFrameWriter writer(*pCBoardIF, !m_bOTPDevice);
    for (const DSRRecord& record : records)
        if (writer.Program(record, true)) break;
    if (!m_bOTPDevice) return writer.Status();

    // One-time-programmable parts are read back only once all is programmed,
    // in read mode.
    QLON8051_STATUS status = pCBoardProtocol->C2WriteSFR(0xDF, 0x40);
    if (status != 0) {
        std::fputs("Error occur writing SFR 0xDF = 0x40!", stderr);
    } else if (pCBoardProtocol->C2WriteSFR(0xDF, 0x00) != 0) {
        std::fputs("Error occur writing SFR 0xDF = 0x00!", stderr);
    }
    DSRFrameWriter verifier(*pCBoardIF, true);
    for (const DSRRecord& record : records)
        if (verifier.Program(record, false)) break;
    QLON8051_STATUS result = writer.Status();
    Keep(result, verifier.Status());
    return result;
}

// ---- devices without debug firmware ----

QLON8051_STATUS CMainFrame::NoDSR_SetSFRregister(BYTE bSFRAddress, BYTE bValue) {
    return pCBoardProtocol->C2WriteSFR(bSFRAddress, bValue);
}

QLON8051_STATUS CMainFrame::NoDSR_GetSFRregister(BYTE bSFRAddress, BYTE* bValue) {
    return pCBoardProtocol->C2ReadSFR(bSFRAddress, bValue);
}

QLON8051_STATUS CMainFrame::SendByteCommand(BYTE bCommand) { return pCBoardProtocol->SendCommand(bCommand); }

// ---- the export's flow ----

QLON8051_STATUS CMainFrame::DownloadDSR(const char* sAdapterSN, const char* sDSRFile, WORD nHWID, BYTE bDSRID,
                                        int nPXprotocol) {
    m_nPXprotocol = nPXprotocol;
    if (SetMCU(nHWID, bDSRID) != 0) {
        std::fprintf(stderr, "Un-Identified Family/Device Selection:%02X,%02X!", static_cast<unsigned>(nHWID),
                     static_cast<unsigned>(bDSRID));
        return 64;
    }
    if (QLON8051_STATUS status = CheckFileExists(sDSRFile)) return status;
    if (!ConfirmHexFile(sDSRFile)) {
        std::fputs("File is not correct hex format!", stderr);
        return 50;
    }
    // A damaged image is refused before the adapter resets the target.
    std::vector<DSRRecord> checked;
    if (QLON8051_STATUS status = ReadDSRImage(sDSRFile, checked, false)) return status;

    if (*sAdapterSN) {
        if (QLON8051_STATUS status = QLONHID_SetUSBDevice(sAdapterSN)) return status;
    }
    QLON8051_STATUS status = ConnectToPX();
    if (status != 0) {
        status = Disconnect(false);
        if (status == 0) status = ConnectToPX();
        if (status != 0) return status;
    }
    status = DownloadDSR(nHWID, bDSRID, sDSRFile);
    // A failed download leaves no half-open adapter behind.
    const QLON8051_STATUS disconnect = Disconnect(false);
    return status != 0 ? status : disconnect;
}
