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
        m_strRefusal = FormatText("'%s' cannot be opened: %s.", path.c_str(), std::strerror(error));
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
    // Only what the file holds is looked at: a device or a FIFO has no size
    // and no format. A plain program image begins with 02, a long jump: only
    // a whole header record whose bytes sum to 0 makes the file a module.
    const qlon::OmfFormat format = qlon::DetectOmfFormat(
        ObjectFileSize(m_hSymFile), [this](void* buffer, size_t n) { return ReadOmfFile(buffer, n) != 0; });
    m_fileFormat = format == qlon::OmfFormat::kOmf51 ? kFormatOmf51
                   : format == qlon::OmfFormat::kOmf2 ? kFormatOmf2
                                                      : kFormatUnknown;
    RewindFile();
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
    m_strRefusal.clear();
    if (!OpenSymFile(path)) return 145;
    const QLON8051_STATUS status = ReadOpenFile(path, bounds);
    CloseSymFile();
    if (status != 0) ClearMemory();
    return status;
}

QLON8051_STATUS CSymFile::ReadOpenFile(const std::string& path, const ImageBounds& bounds) {
    QLON8051_STATUS status = 144;
    if (m_pOMFFile) {
        status = m_pOMFFile->ProcessSymFile(path);
        m_strRefusal = m_pOMFFile->Refusal();
    }
    if (m_pOMF2File) {
        status = m_pOMF2File->ProcessSymFile(path);
        m_strRefusal = m_pOMF2File->Refusal();
    }
    if (status != 0) return status;
    LoadContentTable();
    // A file without a single content byte would "download" nothing and
    // report success.
    if (ContentTableDataSize() == 0) {
        std::fputs("OMF file appears to be corrupt!\n", stderr);
        return Refuse(146, "The file holds no code.");
    }
    std::string why;
    status = CheckContentBounds(m_contentTable, bounds, why);
    return status == 0 ? 0 : Refuse(status, why);
}

QLON8051_STATUS CSymFile::LoadContentIntoMemory(const ByteStore& store) const {
    const QLON8051_STATUS status = StoreContent(m_contentTable, store);
    if (status != 0) std::fputs("Flash Download Cancelled!\r\nFlash state is now unknown!\n", stderr);
    return status;
}
