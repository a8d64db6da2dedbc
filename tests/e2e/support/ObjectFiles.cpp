/*
 * Builds object files in memory, innermost part first: a body is put together, then framed as a
 * record, then joined to its neighbours. Hex and OMF records close with the same kind of checksum,
 * the byte that brings the sum of the record's bytes to zero modulo 256.
 */
#include "ObjectFiles.h"

#include <cstdio>

namespace e2e {

namespace {

// Low byte first, so 0x1234 becomes 34 12; the address in HexRecord goes high byte first.
void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

std::string HexRecord(uint8_t type, uint32_t address, const Bytes& data) {
    // The count is one byte, so `data` may hold at most 255 bytes, and only the low 16 bits of
    // `address` are written.
    Bytes bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                type};
    Append(bytes, data);
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    // For type 0, address 0x0010 and data 02 the sum is 0x13, so ED is added and the line reads
    // ":0100100002ED".
    bytes.push_back(static_cast<uint8_t>(-sum));
    std::string line = ":";
    for (uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b);
        line += digits;
    }
    return line;
}

Bytes OmfRecord(uint8_t type, const Bytes& bodyWithoutChecksum) {
    Bytes out{type};
    // The length counts the body and the checksum, but not the type or itself: a 7-byte body gives
    // 08 00.
    Put16(out, static_cast<unsigned>(bodyWithoutChecksum.size() + 1));
    Append(out, bodyWithoutChecksum);
    uint8_t sum = 0;
    for (uint8_t b : out) sum = static_cast<uint8_t>(sum + b);
    out.push_back(static_cast<uint8_t>(-sum));
    return out;
}

Bytes Omf51Module(uint16_t start, const Bytes& code, size_t* contentAt) {
    Bytes file = OmfRecord(0x02, {0x04, 'p', 'r', 'o', 'g', 0xFF, 0x00});
    // Taken before the content record is appended, so it is the header's size, 11; the first code
    // byte is 6 further on.
    if (contentAt) *contentAt = file.size();
    Bytes content{0x00};  // segment id
    Put16(content, start);
    Append(content, code);
    Append(file, OmfRecord(0x06, content));
    Append(file, OmfRecord(0x04, {0x04, 'p', 'r', 'o', 'g', 0x00, 0x00, 0x00, 0x00}));
    return file;
}

Bytes Omf2Module(uint16_t start, const Bytes& code, size_t* contentAt) {
    Bytes file = OmfRecord(0xC4, {0x04, 'p', 'r', 'o', 'g'});
    // The header takes 9 bytes here, and the first code byte lies 13 after this offset.
    if (contentAt) *contentAt = file.size();
    Bytes content{0x00, 0x00};
    Put16(content, 0x0000);  // base
    content.push_back(0x00);  // flags
    content.push_back(0x00);
    Put16(content, start);
    Put16(content, 0x0000);  // upper half of the 32-bit address
    Append(content, code);
    Append(file, OmfRecord(0x94, content));
    Append(file, OmfRecord(0xC6, {0x00}));
    return file;
}

}  // namespace e2e
