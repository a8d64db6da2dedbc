#include "CommonFileFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

QLON8051_STATUS RefuseAddress(long address, const ImageBounds& bounds) {
    if (address < 0 || address >= static_cast<long>(bounds.size)) {
        std::fprintf(stderr,
                     "Warning! An attempt was made to modify address %ld which is not within the code space "
                     "address range!\n",
                     address);
    } else {
        std::fprintf(stderr, "Warning! An attempt was made to modify address %ld which is restricted!\n", address);
    }
    return 48;
}

QLON8051_STATUS CheckContentBounds(const ContentTable& table, const ImageBounds& bounds) {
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
        if (first) return RefuseAddress(*first, bounds);
    }
    return 0;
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
        n -= take;
    }
    return true;
}

bool CFileReader::Rewind() {
    m_pos = m_end = 0;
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

QLON8051_STATUS CCommonFileFormat::FileDamaged(const char* why) {
    std::fprintf(stderr, "File %s is damaged: %s.\n", m_strFileName.c_str(), why);
    m_bTypeProcessError = 146;
    return 146;
}
