// Scratch files for one test, removed with it, and small hex-text helpers.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and the path is stored only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "probe_support_XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    m_path = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  // A copy would delete the same directory a second time, while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (m_path / name).string(); }

  // Failures are recorded without ending the test, and the path is returned even then.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
      std::fclose(file);
    }
    return path;
  }

  // A FIFO that nobody writes: opening it the plain way waits for ever.
  std::string Fifo(const std::string& name) const {
    const std::string path = File(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  }

  // A file that cannot be opened gives an empty string, just as an empty file does.
  static std::string Read(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
    std::fclose(file);
    return bytes;
  }

 private:
  std::filesystem::path m_path;
};

// Turns a hang of the code under test into a failed test (the alarm ends
// the test program) instead of a stalled run.
class HangGuard {
 public:
  HangGuard() { alarm(30); }
  ~HangGuard() { alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

// One Intel HEX record line (no line end) with a correct checksum, so that
// the tests can build inputs at any address.
inline std::string HexRecord(unsigned address, unsigned type, const std::vector<unsigned char>& data) {
  // Only the low 16 address bits fit a record, and the length byte limits data to 255 bytes.
  std::vector<unsigned char> bytes{static_cast<unsigned char>(data.size()), static_cast<unsigned char>(address >> 8),
                                   static_cast<unsigned char>(address), static_cast<unsigned char>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  char digits[3];
  for (unsigned char b : bytes) {
    sum += b;
    std::snprintf(digits, sizeof digits, "%02X", b);
    line += digits;
  }
  // Two's complement of the byte sum: address 0x10, type 0, data AB sums to 0xBC, giving 44 and
  // ":01001000AB44". The outer mask turns 0x100 into 00.
  std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + digits;
}

// Values wrap at 256: Bytes(4, 0xFE) gives FE FF 00 01.
inline std::vector<unsigned char> Bytes(size_t count, unsigned char first, unsigned char step = 1) {
  std::vector<unsigned char> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(first + i * step);
  return bytes;
}
