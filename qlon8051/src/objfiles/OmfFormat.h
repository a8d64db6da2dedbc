// How an object file is told to be OMF-51 or OMF2 by its first records; the
// library's front end and the flash programmer's check of a file decide
// alike with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlon {

enum class OmfFormat { kUnknown, kOmf51, kOmf2 };

// The format a module header record's type names.
inline OmfFormat HeaderRecordFormat(uint8_t type) {
    if (type == 0x02 || type == 0x40) return OmfFormat::kOmf51;
    if (type == 0xC4 || type == 0xC8) return OmfFormat::kOmf2;
    return OmfFormat::kUnknown;
}

// Whether a record's bytes (type, 16-bit length, body ending in its checksum
// byte) sum to 0.
inline bool RecordSumsToZero(uint8_t type, int len, const uint8_t* body) {
    unsigned sum = type + (static_cast<unsigned>(len) & 0xFF) + (static_cast<unsigned>(len) >> 8);
    for (int i = 0; i < len; ++i) sum += body[i];
    return (sum & 0xFF) == 0;
}

// Walks the chain of records (a type byte, a 16-bit little-endian length,
// that many bytes) from the start of a file of `size` bytes: the first
// module header record decides. Every record must be whole within the file
// and sum to 0: a file of anything else is told apart at its first record,
// so that junk of any size (a run of NUL bytes is a chain of empty records)
// is refused at once. `read(buffer, n)` reads the next n bytes, false when
// it cannot.
template <class Read>
OmfFormat DetectOmfFormat(uint64_t size, Read&& read) {
    std::vector<uint8_t> body;
    for (uint64_t at = 0; at + 3 <= size;) {
        uint8_t header[3];
        if (!read(header, sizeof header)) break;
        const int len = header[1] | (header[2] << 8);
        // No record is empty: each ends in its checksum byte.
        if (len == 0 || static_cast<uint64_t>(len) + 3 > size - at) break;
        body.resize(static_cast<size_t>(len));
        if (!read(body.data(), body.size()) || !RecordSumsToZero(header[0], len, body.data())) break;
        const OmfFormat format = HeaderRecordFormat(header[0]);
        if (format != OmfFormat::kUnknown) return format;
        at += 3 + static_cast<uint64_t>(len);
    }
    return OmfFormat::kUnknown;
}

}  // namespace qlon
