// What every object-file reader shares: the content table it yields, the
// bounds that table is checked against before anything is stored, and the
// buffered primitive reads on a file handle the front end owns.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "OmfFormat.h"
#include "QLON8051.h"

// One run of bytes from an object file, starting at a linear code address.
struct ContentInfo {
    long address = 0;
    std::vector<BYTE> data;
};

using ContentTable = std::vector<ContentInfo>;

// The image a load fills: its size (the device's code size, or its scratch
// size) and the restricted range inside it that no object file may write.
struct ImageBounds {
    DWORD size = 0;
    DWORD reserveStart = 1;  // no restricted range while reserveEnd < reserveStart
    DWORD reserveEnd = 0;
    const char* name = "code flash";  // what the image stands for, in refusals
};

// Whether one byte may be stored at `address`.
inline bool AddressAllowed(long address, const ImageBounds& bounds) {
    return address >= 0 && address < static_cast<long>(bounds.size) &&
           !(address >= static_cast<long>(bounds.reserveStart) && address <= static_cast<long>(bounds.reserveEnd));
}

// Says on stderr why `address` (not allowed) is refused and puts the reason,
// naming the address and the part's range, into `why`; gives 48.
QLON8051_STATUS RefuseAddress(long address, const ImageBounds& bounds, std::string& why);

// The image's range as a user reads it: "0x0000-0x7DFF", with a restricted
// range inside it named apart.
std::string DescribeBounds(const ImageBounds& bounds);

// Refuses with 48 a table that reaches at or beyond the image size or into
// the restricted range, naming the first such address on stderr and in
// `why`. A load is checked this way completely before the caller stores a
// single byte.
QLON8051_STATUS CheckContentBounds(const ContentTable& table, const ImageBounds& bounds, std::string& why);

// printf into a string, for the reasons a file is refused.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "the record at offset 0x1A (type 06H)": where a record starts, for
// refusals; capitalised to begin a sentence.
std::string RecordPlace(size_t at, BYTE type, bool capital = false);

// Total number of data bytes in a table.
size_t ContentDataSize(const ContentTable& table);

// Appends `value` at `address`, extending the last entry when it continues it.
void AppendContentByte(ContentTable& table, long address, BYTE value);

// Stores one byte into the caller's image (code image with its block flags,
// or the scratch image); a non-zero status stops the store.
using ByteStore = std::function<QLON8051_STATUS(DWORD address, BYTE value)>;

// Hands every byte of the table to `store`, in table order; the first failing
// store's status is returned.
QLON8051_STATUS StoreContent(const ContentTable& table, const ByteStore& store);

// Opens an object file for reading: should the path name a FIFO by now, the
// open does not wait for a writer, nor does a terminal become the process's.
// -1 on failure, with errno set.
int OpenObjectFile(const std::string& path);

// The size of the open file, or 0 for anything but a plain file.
size_t ObjectFileSize(int handle);

// Buffered reads on a file handle it does not own.
class CFileReader {
public:
    void Attach(int handle);
    int Handle() const { return m_hFile; }
    // The next byte, or -1 at the end of the file or on a read error.
    int GetChar() {
        if (m_pos == m_end && !Fill()) return -1;
        ++m_consumed;
        return m_buffer[m_pos++];
    }
    // The next byte without taking it, or -1.
    int Peek() {
        if (m_pos == m_end && !Fill()) return -1;
        return m_buffer[m_pos];
    }
    // Bytes taken since the handle was attached or rewound: the file offset
    // of the next byte.
    size_t Position() const { return m_consumed; }
    // True only when exactly n bytes were read.
    bool Read(void* buffer, size_t n);
    // True only when n bytes could be passed over.
    bool Skip(size_t n);
    bool Rewind();

private:
    bool Fill();

    int m_hFile = -1;
    std::vector<BYTE> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    size_t m_consumed = 0;
};

// Base of the object-file front end and its two binary readers: the file
// handle (owned by the front end) and the primitive reads.
class CCommonFileFormat {
public:
    CCommonFileFormat(const CCommonFileFormat&) = delete;
    CCommonFileFormat& operator=(const CCommonFileFormat&) = delete;

    void SetSymFileHandle(int handle);
    // TRUE only when the handle is valid and exactly n bytes were read.
    BOOL ReadOmfFile(void* buffer, size_t n);
    // Two bytes, little-endian.
    BOOL ReadOffset(int& value);
    // Reads and drops n bytes.
    BOOL SkipOmfBytes(size_t n);
    // A record's type byte and 16-bit little-endian length (the bytes that
    // follow it); FALSE when the three bytes cannot be read.
    BOOL ReadRecordHeader(BYTE& type, int& len);
    // Why the last file was refused (empty when it was not): one sentence
    // for the user, naming the place in the file.
    const std::string& Refusal() const { return m_strRefusal; }

protected:
    CCommonFileFormat() = default;
    ~CCommonFileFormat() = default;

    // Starts a new file: its name for messages, a clear status.
    void BeginFile(const std::string& fileName) {
        m_strFileName = fileName;
        m_bTypeProcessError = 0;
        m_strRefusal.clear();
    }
    // Reports a damaged file on stderr, keeps `why` as the refusal and gives 146.
    QLON8051_STATUS FileDamaged(const std::string& why);
    // Keeps `why` as the refusal of the file and gives `status`.
    QLON8051_STATUS Refuse(QLON8051_STATUS status, const std::string& why);
    bool RewindFile() { return m_reader.Rewind(); }
    // The file offset of the next byte read.
    size_t Position() const { return m_reader.Position(); }
    // Reads a record's body (its checksum byte last) after its header; the
    // record starts at `at`. Refuses (146) a body the file does not hold
    // whole and, when `checked`, one whose bytes do not sum to 0 with the
    // header's.
    QLON8051_STATUS ReadRecordBody(size_t at, BYTE type, int len, bool checked, std::vector<BYTE>& body);

    std::string m_strFileName;
    int m_hFile = -1;
    // Status of the last file processed (0 or the first failure).
    int m_bTypeProcessError = 0;
    std::string m_strRefusal;

private:
    CFileReader m_reader;
};
