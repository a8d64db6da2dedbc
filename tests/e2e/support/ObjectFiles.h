// Object files for the end-to-end tests, byte by byte: Intel hex records of
// any type, and OMF-51 and OMF2 modules holding one run of code, so that a
// test can damage exactly one byte or one line of a file that is otherwise
// sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<uint8_t>;

// One Intel hex record with its checksum, without a line end.
std::string HexRecord(uint8_t type, uint32_t address, const Bytes& data);

// A record as both OMF formats frame it (type, 16-bit length, body) with
// its checksum byte last.
Bytes OmfRecord(uint8_t type, const Bytes& bodyWithoutChecksum);

// An OMF-51 module: header, one content record of `code` at `start`, end.
// `contentAt` gets the offset of the content record in the file.
Bytes Omf51Module(uint16_t start, const Bytes& code, size_t* contentAt = nullptr);

// An OMF2 module: header, one CONTENT record of `code` at `start`, end.
Bytes Omf2Module(uint16_t start, const Bytes& code, size_t* contentAt = nullptr);

}  // namespace e2e
