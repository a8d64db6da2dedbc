#include "hexfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace {

enum RecordType : BYTE { kData = 0x00, kEnd = 0x01, kSegment = 0x02, kLinear = 0x04 };

// Value of each character as a hex digit, 0xFF when it is none.
constexpr std::array<BYTE, 256> MakeDigitTable() {
    std::array<BYTE, 256> table{};
    for (auto& v : table) v = 0xFF;
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<BYTE>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<BYTE>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<BYTE>(c - 'A' + 10);
    return table;
}
constexpr std::array<BYTE, 256> kDigit = MakeDigitTable();

enum class Fault { kNone, kTruncated, kMarker, kDigit, kChecksum, kLength };

// One record as read: count, address high and low, type, data, checksum.
struct HexRecord {
    BYTE bytes[4 + 255 + 1];
    int count() const { return bytes[0]; }
    long address() const { return (bytes[1] << 8) | bytes[2]; }
    BYTE type() const { return bytes[3]; }
    const BYTE* data() const { return bytes + 4; }
    long value() const { return (bytes[4] << 8) | bytes[5]; }
};

Fault ReadHexByte(CFileReader& in, BYTE& out) {
    const int high = in.GetChar();
    const int low = high < 0 ? -1 : in.GetChar();
    if (low < 0) return Fault::kTruncated;
    const BYTE h = kDigit[static_cast<BYTE>(high)];
    const BYTE l = kDigit[static_cast<BYTE>(low)];
    if (h > 15 || l > 15) return Fault::kDigit;
    out = static_cast<BYTE>((h << 4) | l);
    return Fault::kNone;
}

// Reads one record from its marker to the one character after its checksum.
Fault ReadHexRecord(CFileReader& in, HexRecord& record) {
    // One stray character (the LF of a CR LF line end) may precede the marker.
    int c = in.GetChar();
    if (c != ':') c = in.GetChar();
    if (c < 0) return Fault::kTruncated;
    if (c != ':') return Fault::kMarker;
    if (Fault f = ReadHexByte(in, record.bytes[0]); f != Fault::kNone) return f;
    const int total = 4 + record.count() + 1;
    BYTE sum = record.bytes[0];
    for (int i = 1; i < total; ++i) {
        if (Fault f = ReadHexByte(in, record.bytes[i]); f != Fault::kNone) return f;
        sum = static_cast<BYTE>(sum + record.bytes[i]);
    }
    if (sum != 0) return Fault::kChecksum;
    // The line end; the end record must be followed by one too.
    if (in.GetChar() < 0) return Fault::kTruncated;
    if ((record.type() == kSegment || record.type() == kLinear) && record.count() != 2) return Fault::kLength;
    return Fault::kNone;
}

}  // namespace

CHexFile::~CHexFile() {
    if (m_hFile >= 0) ::close(m_hFile);
}

BOOL CHexFile::ConfirmHexFileHeader(const std::string& path) {
    const int handle = OpenObjectFile(path);
    if (handle < 0) return false;
    char first[2] = {0, 0};
    const ssize_t got = ::read(handle, first, sizeof first);
    ::close(handle);
    return (got >= 1 && first[0] == ':') || (got == 2 && first[1] == ':');
}

long CHexFile::CalcBankedLinearAddress(long address, int bank, WORD hardwareId) {
    // Banked parts hold each bank in the 0x8000-0xFFFF window of the file.
    const bool banked = hardwareId == 7 || hardwareId == 32 || hardwareId == 42;
    if (!banked || address <= 0x7FFF) return address;
    if (bank == 2) return address + 0x8000;
    if (bank == 3) return address + 0x10000;
    return address;
}

QLON8051_STATUS CHexFile::PrepareDownLoad(const std::string& path, const ImageBounds& bounds, WORD hardwareId,
                                          int bank, ContentTable& table) {
    table.clear();
    if (path.empty()) {
        std::fputs("Invalid filename.\nDownload aborted.\n", stderr);
        return 48;
    }
    m_OmfCount = 0;
    m_strFileName = path;
    m_hFile = OpenObjectFile(path);
    if (m_hFile < 0) {
        std::fprintf(stderr, "Could not open file '%s'.\nDownload aborted.\n", path.c_str());
        return kCannotOpen;
    }
    const QLON8051_STATUS status = ReadHexRecords(m_hFile, bounds, hardwareId, bank, table);
    ::close(m_hFile);
    m_hFile = -1;
    return status;
}

QLON8051_STATUS CHexFile::ReadHexRecords(int handle, const ImageBounds& bounds, WORD hardwareId, int bank,
                                         ContentTable& table) {
    table.clear();
    CFileReader in;
    in.Attach(handle);
    long base = 0;  // segment x 16 or upper 16 bits, whichever record came last
    long address = 0;
    HexRecord record;
    Fault fault = Fault::kNone;
    for (bool end = false; !end;) {
        fault = ReadHexRecord(in, record);
        if (fault != Fault::kNone) break;
        switch (record.type()) {
            case kData:
                address = base + record.address();
                if (bank != kNoBank) address = CalcBankedLinearAddress(address, bank, hardwareId);
                for (int k = 0; k < record.count(); ++k) {
                    if (!AddressAllowed(address, bounds)) {
                        const QLON8051_STATUS status = RefuseAddress(address, bounds);
                        table.clear();
                        return status;
                    }
                    AppendContentByte(table, address, record.data()[k]);
                    address = bank != kNoBank && address == 0x7FFF ? CalcBankedLinearAddress(0x8000, bank, hardwareId)
                                                                    : address + 1;
                }
                break;
            case kEnd:
                end = true;
                break;
            case kSegment:
                base = record.value() * 16;
                break;
            case kLinear:
                base = record.value() << 16;
                break;
            default:  // start addresses and unknown types carry nothing to load
                break;
        }
    }
    if (fault == Fault::kNone) return 0;
    switch (fault) {
        case Fault::kTruncated:
            std::fprintf(stderr, "File %s is truncated, aborting flash.\n", m_strFileName.c_str());
            break;
        case Fault::kMarker:
            std::fputs("Record Marker not found.\n", stderr);
            break;
        case Fault::kDigit:
            std::fputs("Invalid hexadecimal digit in a record.\n", stderr);
            break;
        case Fault::kChecksum:
            std::fputs("Record checksum does not match.\n", stderr);
            break;
        default:
            std::fputs("Address record with a byte count other than 2.\n", stderr);
            break;
    }
    std::fprintf(stderr, "File Read failed at address %04lXH.\nFlash Download Aborted.\nFlash state is now unknown.\n",
                 static_cast<unsigned long>(address));
    table.clear();
    return 146;
}
