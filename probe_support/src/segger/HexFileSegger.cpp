#include "segger/HexFileSegger.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ReadableFile.h"
#include "agent_framework/Helpers.h"
#include "segger/JLinkDll.h"

namespace {

typedef std::vector<unsigned char> ByteList;
typedef CHexFileSegger::BlockData::const_iterator DataPos;

enum RecordType : unsigned char {
  kDataRecord = 0x00,
  kEndOfFileRecord = 0x01,
  kExtendedSegmentAddressRecord = 0x02,
  kExtendedLinearAddressRecord = 0x04,
};

// Five is also the size of the shortest valid record, one without data. A record with 16 data
// bytes has 21.
const size_t kRecordOverhead = 5;  // byte count, two address bytes, type, checksum
const size_t kBytesPerDataRecord = 16;
// Held in 64 bits because 2^32 itself does not fit in a uint32_t.
const uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

// Two hex digits per byte. A stray character or a lone last digit means a
// damaged line, so the whole line is refused rather than read as some value.
bool AsciiHexToByteList(const std::string& text, ByteList& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    // This check has to come before strtoul, which would accept a pair such as "+5" or " A". The
    // casts matter because isxdigit is undefined for negative char values.
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
      return false;
    }
    const char pair[3] = {text[i], text[i + 1], '\0'};
    bytes.push_back(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16) & 0xFF));
  }
  return true;
}

// Serves both directions. Over a record without its checksum it gives the byte to append: 00 00 00
// 01 sums to 1 and yields FF. Over a complete record it gives 0 when the record is sound.
unsigned char Checksum(const ByteList& bytes) {
  unsigned char sum = 0;
  for (unsigned char b : bytes) sum = static_cast<unsigned char>(sum + b);
  return static_cast<unsigned char>(-sum);
}

// Expects the record without its checksum, which is computed and added here.
void AppendRecord(std::string& text, const ByteList& record) {
  char digits[3];
  text += ':';
  for (unsigned char b : record) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  std::snprintf(digits, sizeof digits, "%02X", Checksum(record));
  text += digits;
  text += "\r\n";
}

// The length must fit the single count byte, so a range may hold at most 255 bytes; callers here
// pass 16 or fewer. The address goes high byte first, so 0x1234 is stored as 12 34.
ByteList GenerateRecord(uint16_t address, unsigned char type, DataPos first, DataPos end) {
  ByteList record(4 + static_cast<size_t>(end - first));
  record[0] = static_cast<unsigned char>(end - first);
  record[1] = static_cast<unsigned char>(address >> 8);
  record[2] = static_cast<unsigned char>(address & 0xFF);
  record[3] = type;
  std::copy(first, end, record.begin() + 4);
  return record;
}

ByteList GenerateDataRecord(uint16_t address, DataPos first, DataPos end) {
  return GenerateRecord(address, kDataRecord, first, end);
}

ByteList GenerateEndOfFileRecord() {
  const CHexFileSegger::BlockData none;
  return GenerateRecord(0, kEndOfFileRecord, none.begin(), none.end());
}

// For the upper half 0x0800 the finished line is :020000040800F2. It applies to the data records
// that follow, until another address record replaces it.
ByteList GenerateExtendedLinearAddressRecord(uint16_t upperAddress) {
  const CHexFileSegger::BlockData data{static_cast<unsigned char>(upperAddress >> 8),
                                       static_cast<unsigned char>(upperAddress & 0xFF)};
  return GenerateRecord(0, kExtendedLinearAddressRecord, data.begin(), data.end());
}

}  // namespace

CHexFileSegger::CHexFileSegger(int blockSize, BOOL persistFlash)
    : m_blockSize(blockSize), m_persistFlash(persistFlash) {
  if (blockSize == 0) throw std::runtime_error("Block size must be nonzero.");
  // A negative size would turn every address into a nonsense block index.
  if (blockSize < 0) throw std::runtime_error("Block size must be positive.");
  // With block starts and record steps both multiples of 16, no data record written by
  // GenerateHexString can straddle a 64 KiB boundary.
  if (blockSize % 16 != 0) throw std::runtime_error("Block size must be divisible by 16.");
}

CHexFileSegger::~CHexFileSegger() = default;

// The old image is dropped before the text is looked at, so even an empty text leaves an empty
// image.
CHexFileSegger::HexFileReaderStatus CHexFileSegger::LoadFromString(const std::string& text) {
  Clear();
  if (text.empty()) return HexInvalidFile;

  // These three live for one load only. Data addresses are plain 16-bit values until the first
  // extended address record.
  AddressMode addressMode = _16bit;
  uint16_t linearAddress = 0;
  uint16_t segmentAddress = 0;
  std::string::size_type pos = 0;
  // A line that GetNextLine returns empty ends the loop, whereas one that becomes empty only by
  // trimming is skipped.
  for (std::string line = GetNextLine(text, pos); !line.empty(); line = GetNextLine(text, pos)) {
    TrimRight(line);
    TrimLeft(line);
    if (line.empty()) continue;
    const HexFileReaderStatus status = ParseHexRecord(line, addressMode, linearAddress, segmentAddress);
    if (status != HexOk) return status;
  }
  return HexOk;
}

CHexFileSegger::HexFileReaderStatus CHexFileSegger::LoadFromFile(const std::string& path) {
  bool notRegular = false;
  FILE* file = probe_support::OpenPlainFileForReading(path.c_str(), notRegular);
  if (!file) return HexInvalidFile;
  std::string text;
  const bool read = FileReadString(file, text);
  std::fclose(file);
  // A read that broke off would load a cut text as if it were the file.
  if (!read) return HexInvalidFile;
  return LoadFromString(text);
}

CHexFileSegger::HexFileReaderStatus CHexFileSegger::ParseHexRecord(const std::string& line, AddressMode& addressMode,
                                                                   uint16_t& linearAddress,
                                                                   uint16_t& segmentAddress) {
  if (line.empty() || line[0] != ':') return HexInvalidRecord;
  ByteList bytes;
  if (!AsciiHexToByteList(line.substr(1), bytes)) return HexInvalidRecord;
  // The minimum size is tested first so that bytes[0] exists when it is read. The count byte must
  // then match the line exactly: 16 data bytes need 21 in all.
  if (bytes.size() < kRecordOverhead || bytes.size() != bytes[0] + kRecordOverhead) return HexInvalidRecord;
  // The checksum makes the sum of all bytes of the record zero.
  if (Checksum(bytes) != 0) return HexInvalidRecord;

  const size_t count = bytes[0];
  const uint16_t address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
  const unsigned char* data = bytes.data() + 4;
  switch (bytes[3]) {
    case kDataRecord: {
      uint32_t start = address;
      // The sum wraps at 1 MiB: segment 0xFFFF with address 0x0020 gives 0x100010, which is masked
      // to 0x00010.
      if (addressMode == _20bit) start = (address + uint32_t{segmentAddress} * 16) & 0xFFFFF;
      // An upper half of 0x0800 and address 0x1000 give 0x08001000.
      if (addressMode == _32bit) start = address | uint32_t{linearAddress} << 16;
      // Bytes past the 32-bit address space have nowhere to go.
      if (start + uint64_t{count} > kAddressSpaceEnd) return HexInvalidRecord;
      // The range was checked for the whole record above, so a refused record stores none of its
      // bytes.
      for (size_t i = 0; i < count; ++i) AddDataByte(static_cast<uint32_t>(start + i), data[i]);
      return HexOk;
    }
    case kExtendedSegmentAddressRecord:
      if (count != 2) return HexInvalidRecord;
      segmentAddress = static_cast<uint16_t>(data[0] << 8 | data[1]);
      // The latest extended address record decides the mode; a linear address set earlier stays
      // stored but is no longer used.
      addressMode = _20bit;
      return HexOk;
    case kExtendedLinearAddressRecord:
      if (count != 2) return HexInvalidRecord;
      linearAddress = static_cast<uint16_t>(data[0] << 8 | data[1]);
      addressMode = _32bit;
      return HexOk;
    default:
      // End of file and start addresses carry nothing for the image; the
      // end-of-file record does not end the text either.
      return HexOk;
  }
}

// With a block size of 0x400, address 0x1234 lands in block 4 at offset 0x234. A later byte for
// the same address replaces the earlier one. The smallest block size, 16, keeps every index below
// 2^28, well inside int.
void CHexFileSegger::AddDataByte(uint32_t address, unsigned char value) {
  const uint32_t blockSize = static_cast<uint32_t>(m_blockSize);
  const int index = static_cast<int>(address / blockSize);
  auto block = m_blocks.find(index);
  if (block == m_blocks.end()) {
    block = m_blocks.emplace(index, BlockData(blockSize, 0xFF)).first;
    if (m_persistFlash) {
      // The target is read into a separate buffer, so a failed read that filled part of it leaves
      // the new block at 0xFF throughout.
      BlockData target(blockSize, 0xFF);
      if (JLINKARM_ReadMem(static_cast<uint32_t>(index) * blockSize, blockSize, target.data()) == 0) {
        block->second = target;
      }
    }
  }
  block->second[address % blockSize] = value;
}

// Blocks 2, 3 and 6 give 5, although only 3 are stored, and print the warning.
int CHexFileSegger::GetNumBlocks() {
  if (m_blocks.empty()) return 0;
  const int contiguous = m_blocks.rbegin()->first - m_blocks.begin()->first + 1;
  const int actual = static_cast<int>(m_blocks.size());
  if (contiguous != actual) {
    std::printf(
        "WARNING: data blocks in the hex file are not contiguous. \nNum of blocks in contiguous area: %d   "
        "Actual num of blocks: %d\n",
        contiguous, actual);
    std::fflush(stdout);
  }
  return contiguous;
}

uint32_t CHexFileSegger::GetBaseAddress() {
  if (m_blocks.empty()) return 0;
  return static_cast<uint32_t>(m_blocks.begin()->first) * static_cast<uint32_t>(m_blockSize);
}

CHexFileSegger::BlockData CHexFileSegger::GetBlock(int blockID) {
  const auto block = m_blocks.find(blockID);
  if (block == m_blocks.end()) return BlockData();
  const BlockData& data = block->second;
  // SetBlock and SetMap accept data of any length. Bytes beyond the block size are cut here, as
  // they would overlap the next block's addresses; shorter data stays short.
  const size_t length = std::min(data.size(), static_cast<size_t>(m_blockSize));
  return BlockData(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

// With a block size of 0x1000, index 0xFFFFF starts at 0xFFFFF000 and is accepted, while 0x100000
// would start at 2^32. The product needs 64 bits to show this.
bool CHexFileSegger::BlockInAddressSpace(int blockID) const {
  return blockID >= 0 && uint64_t(blockID) * uint64_t(m_blockSize) < kAddressSpaceEnd;
}

void CHexFileSegger::SetBlock(int blockID, const BlockData& data) {
  if (!BlockInAddressSpace(blockID)) throw std::out_of_range("Block index outside the address space.");
  m_blocks[blockID] = data;
}

void CHexFileSegger::SetMap(const BlockMap& map) {
  // All indexes are checked before the assignment, so a bad one cannot leave a half-replaced map.
  for (const auto& [blockID, data] : map) {
    if (!BlockInAddressSpace(blockID)) throw std::out_of_range("Block index outside the address space.");
  }
  m_blocks = map;
}

void CHexFileSegger::Clear() { m_blocks.clear(); }

// GetNumBlocks is called for its gap warning; its result is not used.
std::string CHexFileSegger::GenerateHexString() {
  std::string text;
  // Absent indexes between the lowest and the highest write nothing, so the
  // present blocks in map order give the same text without a walk over gaps.
  GetNumBlocks();
  for (const auto& [blockID, stored] : m_blocks) {
    const BlockData data = GetBlock(blockID);
    if (data.empty()) continue;
    const uint64_t blockAddress = uint64_t(blockID) * uint64_t(m_blockSize);
    // Only the start of a block is known to lie in the address space. With a block size of 48 the
    // last block starts at 0xFFFFFFF0, so just 16 of its bytes are written.
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(data.size(), kAddressSpaceEnd - blockAddress));
    uint32_t upperAddress = 0;
    for (size_t j = 0; j < length; j += kBytesPerDataRecord) {
      const uint32_t address = static_cast<uint32_t>(blockAddress + j);
      // A block that crosses a 64 KiB boundary needs a new upper address
      // there, or its later records would read back into the wrong segment.
      if (j == 0 || address >> 16 != upperAddress) {
        upperAddress = address >> 16;
        AppendRecord(text, GenerateExtendedLinearAddressRecord(static_cast<uint16_t>(upperAddress)));
      }
      // The last record of a block may be short: 40 bytes become records of 16, 16 and 8.
      const size_t end = std::min(j + kBytesPerDataRecord, length);
      AppendRecord(text, GenerateDataRecord(static_cast<uint16_t>(address & 0xFFFF),
                                            data.begin() + static_cast<std::ptrdiff_t>(j),
                                            data.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }
  // Written for an empty image too, whose whole text is then :00000001FF.
  AppendRecord(text, GenerateEndOfFileRecord());
  return text;
}

void CHexFileSegger::SaveToString(std::string& text) { text = GenerateHexString(); }

// Binary mode keeps the CR LF line ends as generated. The text is built before the file is opened,
// since opening truncates an existing file.
BOOL CHexFileSegger::SaveToFile(const std::string& path) {
  const std::string text = GenerateHexString();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  const bool written = FileWriteString(file, text);
  // A failed close can still lose the file's last bytes.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 1 : 0;
}
