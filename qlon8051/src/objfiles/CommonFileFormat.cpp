#include "CommonFileFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

std::string FormatText(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string DescribeBounds(const ImageBounds& bounds) {
    const unsigned long size = bounds.size;
    const unsigned long start = bounds.reserveStart, end = bounds.reserveEnd;
    if (size == 0) return "(none)";
    const bool reserved = end >= start && start < size;
    // A restricted range at the top is simply where the image ends.
    if (reserved && start > 0 && end >= size - 1) return FormatText("0x%04lX-0x%04lX", 0ul, start - 1);
    if (!reserved) return FormatText("0x%04lX-0x%04lX", 0ul, size - 1);
    return FormatText("0x%04lX-0x%04lX without 0x%04lX-0x%04lX", 0ul, size - 1, start, std::min(end, size - 1));
}

QLON8051_STATUS RefuseAddress(long address, const ImageBounds& bounds, std::string& why) {
    if (address < 0 || address >= static_cast<long>(bounds.size)) {
        std::fprintf(stderr,
                     "Warning! An attempt was made to modify address %ld which is not within the code space "
                     "address range!\n",
                     address);
    } else {
        std::fprintf(stderr, "Warning! An attempt was made to modify address %ld which is restricted!\n", address);
    }
    const std::string where = address < 0 ? FormatText("%ld", address)
                                          : FormatText("0x%04lX", static_cast<unsigned long>(address));
    why = FormatText("Address %s is outside the part's %s %s.", where.c_str(), bounds.name,
                     DescribeBounds(bounds).c_str());
    return 48;
}

QLON8051_STATUS CheckContentBounds(const ContentTable& table, const ImageBounds& bounds, std::string& why) {
    for (const ContentInfo& entry : table) {
        if (entry.data.empty()) continue;
        const long last = entry.address + static_cast<long>(entry.data.size()) - 1;
        // Entries are runs: the first bad byte of one is its first byte, the
        // image end or the start of the restricted range.
        std::optional<long> first;
        for (long address : {entry.address, static_cast<long>(bounds.size), static_cast<long>(bounds.reserveStart)}) {
            if (address >= entry.address && address <= last && !AddressAllowed(address, bounds) &&
                (!first || address < *first)) {
                first = address;
            }
        }
        if (first) return RefuseAddress(*first, bounds, why);
    }
    return 0;
}

std::string RecordPlace(size_t at, BYTE type, bool capital) {
    return FormatText("%s record at offset 0x%zX (type %02XH)", capital ? "The" : "the", at, type);
}

size_t ContentDataSize(const ContentTable& table) {
    size_t total = 0;
    for (const ContentInfo& entry : table) total += entry.data.size();
    return total;
}

void AppendContentByte(ContentTable& table, long address, BYTE value) {
    if (table.empty() || table.back().address + static_cast<long>(table.back().data.size()) != address) {
        table.push_back(ContentInfo{address, {}});
    }
    table.back().data.push_back(value);
}

QLON8051_STATUS StoreContent(const ContentTable& table, const ByteStore& store) {
    for (const ContentInfo& entry : table) {
        for (size_t k = 0; k < entry.data.size(); ++k) {
            const QLON8051_STATUS status = store(static_cast<DWORD>(entry.address + static_cast<long>(k)), entry.data[k]);
            if (status != 0) return status;
        }
    }
    return 0;
}

int OpenObjectFile(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }

size_t ObjectFileSize(int handle) {
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<size_t>(info.st_size);
}

void CFileReader::Attach(int handle) {
    m_hFile = handle;
    m_pos = m_end = 0;
    m_consumed = 0;
}

bool CFileReader::Fill() {
    if (m_hFile < 0) return false;
    if (m_buffer.size() != kReadChunk) m_buffer.resize(kReadChunk);
    for (;;) {
        const ssize_t got = ::read(m_hFile, m_buffer.data(), m_buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        m_pos = 0;
        m_end = static_cast<size_t>(got);
        return true;
    }
}

bool CFileReader::Read(void* buffer, size_t n) {
    BYTE* out = static_cast<BYTE*>(buffer);
    while (n > 0) {
        if (m_pos == m_end && !Fill()) return false;
        const size_t take = std::min(n, m_end - m_pos);
        std::memcpy(out, m_buffer.data() + m_pos, take);
        m_pos += take;
        m_consumed += take;
        out += take;
        n -= take;
    }
    return true;
}

bool CFileReader::Skip(size_t n) {
    while (n > 0) {
        if (m_pos == m_end && !Fill()) return false;
        const size_t take = std::min(n, m_end - m_pos);
        m_pos += take;
        m_consumed += take;
        n -= take;
    }
    return true;
}

bool CFileReader::Rewind() {
    m_pos = m_end = 0;
    m_consumed = 0;
    return m_hFile >= 0 && ::lseek(m_hFile, 0, SEEK_SET) == 0;
}

void CCommonFileFormat::SetSymFileHandle(int handle) {
    m_hFile = handle;
    m_reader.Attach(handle);
}

BOOL CCommonFileFormat::ReadOmfFile(void* buffer, size_t n) { return m_hFile >= 0 && m_reader.Read(buffer, n); }

BOOL CCommonFileFormat::ReadOffset(int& value) {
    BYTE bytes[2];
    if (!ReadOmfFile(bytes, 2)) return false;
    value = bytes[0] | (bytes[1] << 8);
    return true;
}

BOOL CCommonFileFormat::ReadRecordHeader(BYTE& type, int& len) {
    BYTE header[3];
    if (!ReadOmfFile(header, sizeof header)) return false;
    type = header[0];
    len = header[1] | (header[2] << 8);
    return true;
}

BOOL CCommonFileFormat::SkipOmfBytes(size_t n) { return m_hFile >= 0 && m_reader.Skip(n); }

QLON8051_STATUS CCommonFileFormat::FileDamaged(const std::string& why) {
    std::fprintf(stderr, "File %s is damaged: %s\n", m_strFileName.c_str(), why.c_str());
    return Refuse(146, why);
}

QLON8051_STATUS CCommonFileFormat::Refuse(QLON8051_STATUS status, const std::string& why) {
    m_strRefusal = why;
    m_bTypeProcessError = static_cast<int>(status);
    return status;
}

QLON8051_STATUS CCommonFileFormat::ReadRecordBody(size_t at, BYTE type, int len, bool checked,
                                                  std::vector<BYTE>& body) {
    body.resize(static_cast<size_t>(len));
    if (!ReadOmfFile(body.data(), body.size()))
        return FileDamaged(FormatText("The file ends inside %s.", RecordPlace(at, type).c_str()));
    if (!checked) return 0;
    const std::string place = RecordPlace(at, type, true);
    if (body.empty()) return FileDamaged(place + " has no checksum byte.");
    if (!qlon::RecordSumsToZero(type, len, body.data())) {
        unsigned sum = type + (static_cast<unsigned>(len) & 0xFF) + (static_cast<unsigned>(len) >> 8);
        for (BYTE b : body) sum += b;
        // The checksum byte the record's other bytes call for.
        const BYTE need = static_cast<BYTE>(body.back() - sum);
        return FileDamaged(FormatText("%s has a bad checksum: %02XH where its bytes need %02XH.", place.c_str(),
                                      body.back(), need));
    }
    return 0;
}
