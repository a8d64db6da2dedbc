#include "SymFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

CSymFile::~CSymFile() { CloseSymFile(); }

BOOL CSymFile::OpenSymFile(const std::string& path) {
    CloseSymFile();
    m_hSymFile = OpenObjectFile(path);
    if (m_hSymFile < 0) {
        const int error = errno;
        std::fprintf(stderr, "Could not open file '%s'!\r\n%s\n", path.c_str(), std::strerror(error));
        return false;
    }
    BeginFile(path);
    SetSymFileHandle(m_hSymFile);
    DetectSymFileFormat();
    if (m_fileFormat == kFormatOmf51) {
        m_pOMFFile = std::make_unique<COmfFile>();
        m_pOMFFile->SetSymFileHandle(m_hSymFile);
    } else if (m_fileFormat == kFormatOmf2) {
        m_pOMF2File = std::make_unique<COmf2File>();
        m_pOMF2File->SetSymFileHandle(m_hSymFile);
    }
    return true;
}

void CSymFile::CloseSymFile() {
    m_pOMFFile.reset();
    m_pOMF2File.reset();
    if (m_hSymFile >= 0) ::close(m_hSymFile);
    m_hSymFile = -1;
    SetSymFileHandle(-1);
}

void CSymFile::DetectSymFileFormat() {
    // The first record type that names a module header decides; records
    // before it are passed over by their length. Only what the file holds is
    // looked at: a device or a FIFO has no size and no format.
    m_fileFormat = kFormatUnknown;
    const size_t size = ObjectFileSize(m_hSymFile);
    for (size_t at = 0; at + 3 <= size;) {
        BYTE type = 0;
        int len = 0;
        if (!ReadRecordHeader(type, len)) break;
        const size_t left = size - at;  // from this record's type byte on
        at += 3 + static_cast<size_t>(len);
        const BYTE format = (type == 0x02 || type == 0x40)   ? kFormatOmf51
                            : (type == 0xC4 || type == 0xC8) ? kFormatOmf2
                                                             : kFormatUnknown;
        if (format != kFormatUnknown) {
            // A plain program image begins with 02, a long jump: only a whole
            // header record whose bytes sum to 0 makes the file a module.
            if (HeaderRecordSound(type, len, left)) m_fileFormat = format;
            break;
        }
        if (!SkipOmfBytes(static_cast<size_t>(len))) break;
    }
    RewindFile();
}

bool CSymFile::HeaderRecordSound(BYTE type, int len, size_t left) {
    if (len < 1 || static_cast<size_t>(len) + 3 > left) return false;
    std::vector<BYTE> body(static_cast<size_t>(len));
    if (!ReadOmfFile(body.data(), body.size())) return false;
    unsigned sum = type + (static_cast<unsigned>(len) & 0xFF) + (static_cast<unsigned>(len) >> 8);
    for (BYTE b : body) sum += b;
    return (sum & 0xFF) == 0;
}

BOOL CSymFile::ConfirmKnownFileFormat(const std::string& path) {
    if (!OpenSymFile(path)) return false;
    const bool known = m_fileFormat == kFormatOmf51 || m_fileFormat == kFormatOmf2;
    CloseSymFile();
    return known;
}

void CSymFile::LoadContentTable() {
    if (m_pOMFFile) m_pOMFFile->LoadContentTable(m_contentTable);
    if (m_pOMF2File) m_pOMF2File->LoadContentTable(m_contentTable);
}

const ContentInfo* CSymFile::GetContentEntry(size_t index) const {
    return index < m_contentTable.size() ? &m_contentTable[index] : nullptr;
}

QLON8051_STATUS CSymFile::PrepareDownLoad(const std::string& path, const ImageBounds& bounds) {
    ClearMemory();
    if (!OpenSymFile(path)) return 145;
    const QLON8051_STATUS status = ReadOpenFile(path, bounds);
    CloseSymFile();
    if (status != 0) ClearMemory();
    return status;
}

QLON8051_STATUS CSymFile::ReadOpenFile(const std::string& path, const ImageBounds& bounds) {
    QLON8051_STATUS status = 144;
    if (m_pOMFFile) status = m_pOMFFile->ProcessSymFile(path);
    if (m_pOMF2File) status = m_pOMF2File->ProcessSymFile(path);
    if (status != 0) return status;
    LoadContentTable();
    // A file without a single content byte would "download" nothing and
    // report success.
    if (ContentTableDataSize() == 0) {
        std::fputs("OMF file appears to be corrupt!\n", stderr);
        return 146;
    }
    return CheckContentBounds(m_contentTable, bounds);
}

QLON8051_STATUS CSymFile::LoadContentIntoMemory(const ByteStore& store) const {
    const QLON8051_STATUS status = StoreContent(m_contentTable, store);
    if (status != 0) std::fputs("Flash Download Cancelled!\r\nFlash state is now unknown!\n", stderr);
    return status;
}
