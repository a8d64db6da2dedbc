#include "hexfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum RecordType : BYTE { kData = 0x00, kEnd = 0x01, kSegment = 0x02, kLinear = 0x04 };
// 03 and 05 are start addresses, which carry nothing to load; no other type
// is Intel hex, and a file holding one is not what the user thinks it is.
constexpr BYTE kLastRecordType = 0x05;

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

enum class Fault { kNone, kNoEndRecord, kTruncated, kNoLineEnd, kMarker, kDigit, kChecksum, kLength, kType, kLineEnd };

// One record as read: count, address high and low, type, data, checksum;
// the line it is on, and what was found where a fault was.
struct HexRecord {
    BYTE bytes[4 + 255 + 1];
    long line = 1;
    int found = -1;  // the character at fault
    int after = -1;  // the one after it, for a line end
    int count() const { return bytes[0]; }
    long address() const { return (bytes[1] << 8) | bytes[2]; }
    BYTE type() const { return bytes[3]; }
    const BYTE* data() const { return bytes + 4; }
    long value() const { return (bytes[4] << 8) | bytes[5]; }
    BYTE checksum() const { return bytes[4 + count()]; }
};

// Characters of the file, counting lines (LF, CR LF or a lone CR end one).
class HexText {
public:
    explicit HexText(CFileReader& in) : in_(in) {}
    int Get() {
        const int c = in_.GetChar();
        if (c == '\n' || (c == '\r' && in_.Peek() != '\n')) ++line_;
        return c;
    }
    int Peek() { return in_.Peek(); }
    long Line() const { return line_; }

private:
    CFileReader& in_;
    long line_ = 1;
};

Fault ReadHexByte(HexText& in, HexRecord& record, BYTE& out) {
    const int high = in.Get();
    const int low = high < 0 ? -1 : in.Get();
    if (low < 0) return Fault::kTruncated;
    const BYTE h = kDigit[static_cast<BYTE>(high)];
    const BYTE l = kDigit[static_cast<BYTE>(low)];
    if (h > 15 || l > 15) {
        record.found = h > 15 ? high : low;
        return Fault::kDigit;
    }
    out = static_cast<BYTE>((h << 4) | l);
    return Fault::kNone;
}

// What follows the checksum: LF, CR LF, or a lone CR before the next record
// or the end of the file. Anything else (a space, CR CR LF) is no line end.
Fault ReadLineEnd(HexText& in, HexRecord& record) {
    const int c = in.Get();
    if (c < 0) return Fault::kNoLineEnd;
    if (c == '\n') return Fault::kNone;
    if (c == '\r') {
        const int next = in.Peek();
        if (next == '\n') {
            in.Get();
            return Fault::kNone;
        }
        if (next < 0 || next == ':') return Fault::kNone;
        record.after = next;
    }
    record.found = c;
    return Fault::kLineEnd;
}

// Reads one record from its marker to its line end.
Fault ReadHexRecord(HexText& in, HexRecord& record) {
    record.found = record.after = -1;
    // One stray character (a blank line, a leading space) may precede the marker.
    int c = in.Get();
    if (c != ':') {
        record.line = in.Line();
        c = in.Get();
    }
    if (c < 0) {
        record.line = in.Line();
        return Fault::kNoEndRecord;
    }
    if (c != ':') return Fault::kMarker;
    record.line = in.Line();
    if (Fault f = ReadHexByte(in, record, record.bytes[0]); f != Fault::kNone) return f;
    const int total = 4 + record.count() + 1;
    BYTE sum = record.bytes[0];
    for (int i = 1; i < total; ++i) {
        if (Fault f = ReadHexByte(in, record, record.bytes[i]); f != Fault::kNone) return f;
        sum = static_cast<BYTE>(sum + record.bytes[i]);
    }
    if (sum != 0) {
        record.found = static_cast<BYTE>(record.checksum() - sum);  // what the checksum should be
        return Fault::kChecksum;
    }
    // The end record must be followed by a line end too.
    if (Fault f = ReadLineEnd(in, record); f != Fault::kNone) return f;
    if (record.type() > kLastRecordType) return Fault::kType;
    if ((record.type() == kSegment || record.type() == kLinear) && record.count() != 2) return Fault::kLength;
    return Fault::kNone;
}

// A character as the user would name it.
std::string CharName(int c) {
    switch (c) {
        case '\r': return "CR";
        case '\n': return "LF";
        case ' ': return "a space";
        case '\t': return "a tab";
        default: break;
    }
    if (c > ' ' && c < 0x7F) return FormatText("'%c'", c);
    return FormatText("byte %02XH", static_cast<unsigned>(c));
}

// What is wrong with the record, one sentence naming its line.
std::string FaultText(Fault fault, const HexRecord& record) {
    const long line = record.line;
    switch (fault) {
        case Fault::kNoEndRecord: return FormatText("The file ends at line %ld without an end record (01).", line);
        case Fault::kTruncated: return FormatText("Line %ld: the file ends inside the record.", line);
        case Fault::kNoLineEnd: return FormatText("Line %ld: the file ends without a line end after the record.", line);
        case Fault::kMarker: return FormatText("Line %ld: the line does not start with the record mark ':'.", line);
        case Fault::kDigit:
            return FormatText("Line %ld: %s is not a hexadecimal digit.", line, CharName(record.found).c_str());
        case Fault::kChecksum:
            return FormatText("Line %ld: the checksum is %02XH where the record's bytes need %02XH.", line,
                              record.checksum(), static_cast<unsigned>(record.found));
        case Fault::kLength:
            return FormatText("Line %ld: the address record (%02X) has a byte count of %d instead of 2.", line,
                              record.type(), record.count());
        case Fault::kType:
            return FormatText("Line %ld: record type %02X is no Intel hex record type (00 to 05).", line,
                              record.type());
        case Fault::kLineEnd: {
            std::string found = CharName(record.found);
            if (record.after >= 0) found += " " + CharName(record.after);
            return FormatText("Line %ld: the checksum is followed by %s, not by the line end (LF or CR LF).", line,
                              found.c_str());
        }
        case Fault::kNone: break;
    }
    return "";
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
    m_strRefusal.clear();
    if (path.empty()) {
        std::fputs("Invalid filename.\nDownload aborted.\n", stderr);
        return 48;
    }
    m_OmfCount = 0;
    m_strFileName = path;
    m_hFile = OpenObjectFile(path);
    if (m_hFile < 0) {
        const int error = errno;
        std::fprintf(stderr, "Could not open file '%s'.\nDownload aborted.\n", path.c_str());
        m_strRefusal = FormatText("'%s' cannot be opened: %s.", path.c_str(), std::strerror(error));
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
    m_strRefusal.clear();
    CFileReader reader;
    reader.Attach(handle);
    HexText in(reader);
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
                        std::string why;
                        const QLON8051_STATUS status = RefuseAddress(address, bounds, why);
                        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
                        m_strRefusal = FormatText("Line %ld: %s", record.line, why.c_str());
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
            default:  // start addresses carry nothing to load
                break;
        }
    }
    if (fault == Fault::kNone) return 0;
    if (fault == Fault::kNoEndRecord || fault == Fault::kTruncated || fault == Fault::kNoLineEnd)
        std::fprintf(stderr, "File %s is truncated, aborting flash.\n", m_strFileName.c_str());
    if (fault == Fault::kMarker) std::fputs("Record Marker not found.\n", stderr);
    m_strRefusal = FaultText(fault, record);
    std::fprintf(stderr, "%s\n", m_strRefusal.c_str());
    std::fprintf(stderr, "File Read failed at address %04lXH.\nFlash Download Aborted.\nFlash state is now unknown.\n",
                 static_cast<unsigned long>(address));
    table.clear();
    return 146;
}
