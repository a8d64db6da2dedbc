// An image of target memory held as fixed-size blocks (one per flash page),
// read from and written as Intel HEX text.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "segger/ProbeSupportExport.h"

class PROBE_SUPPORT_API CHexFileSegger {
 public:
  // The bytes of one block.
  typedef std::vector<unsigned char> BlockData;
  // Blocks by index; block i holds the addresses i * blockSize onwards. The
  // order of the map is the order in which the image is written.
  typedef std::map<int, BlockData> BlockMap;

  enum HexFileReaderStatus { HexOk = 0, HexInvalidFile = 1, HexInvalidRecord = 2 };
  // How a data record's 16-bit address is extended while a text is parsed.
  enum AddressMode { _16bit = 0, _20bit = 1, _32bit = 2 };

  // Throws std::runtime_error for a block size that is not a positive
  // multiple of 16. With persistFlash a new block starts as a copy of the
  // target's memory (read through the J-Link connection) instead of 0xFF.
  CHexFileSegger(int blockSize, BOOL persistFlash);
  ~CHexFileSegger();

  // Replace the image by what the text or file gives. HexInvalidFile: no
  // text, or the file cannot be opened (the image is then left as it was).
  // HexInvalidRecord: the first line that is not a sound record ends the
  // load; the blocks of the lines before it stay.
  HexFileReaderStatus LoadFromString(const std::string& text);
  HexFileReaderStatus LoadFromFile(const std::string& path);

  // Highest index - lowest index + 1 (0 when empty); warns on standard
  // output when blocks are missing inside that range.
  int GetNumBlocks();
  // Lowest index * block size, 0 when empty.
  uint32_t GetBaseAddress();
  // A copy of at most blockSize bytes of the block; empty when absent.
  BlockData GetBlock(int blockID);
  // Both throw std::out_of_range for a block that would not start inside
  // the 32-bit address space (negative index included); SetMap then changes
  // nothing.
  void SetBlock(int blockID, const BlockData& data);
  void SetMap(const BlockMap& map);
  void Clear();

  void SaveToString(std::string& text);
  // Non-zero when the whole text was written.
  BOOL SaveToFile(const std::string& path);

 protected:
  HexFileReaderStatus ParseHexRecord(const std::string& line, AddressMode& addressMode, uint16_t& linearAddress,
                                     uint16_t& segmentAddress);
  void AddDataByte(uint32_t address, unsigned char value);
  std::string GenerateHexString();

  int m_blockSize;
  BOOL m_persistFlash;
  BlockMap m_blocks;

 private:
  bool BlockInAddressSpace(int blockID) const;
};
