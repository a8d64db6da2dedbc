// The object-file front end: tells OMF-51 from OMF2 by content, runs the
// matching reader over the whole file and keeps its checked content table.
#pragma once

#include <memory>
#include <string>

#include "CommonFileFormat.h"
#include "Omf2File.h"
#include "omffile.h"

class CSymFile : public CCommonFileFormat {
public:
    static constexpr BYTE kFormatUnknown = 255;
    static constexpr BYTE kFormatOmf51 = 1;
    static constexpr BYTE kFormatOmf2 = 2;

    CSymFile() = default;
    virtual ~CSymFile();

    // The file opens and is OMF-51 or OMF2.
    BOOL ConfirmKnownFileFormat(const std::string& path);
    // Reads the whole file into the content table and checks it against the
    // image: 0, 144 (not an OMF file), 145 (does not open), 146 (damaged or
    // without content), 48 (an address outside the image or restricted).
    // Nothing is stored; the table is empty after any failure.
    QLON8051_STATUS PrepareDownLoad(const std::string& path, const ImageBounds& bounds);
    // Stores the table through `store`; the first failing store ends it.
    QLON8051_STATUS LoadContentIntoMemory(const ByteStore& store) const;

    const ContentInfo* GetContentEntry(size_t index) const;
    size_t ContentTableSize() const { return m_contentTable.size(); }
    size_t ContentTableDataSize() const { return ContentDataSize(m_contentTable); }
    const ContentTable& Content() const { return m_contentTable; }
    void ClearMemory() { m_contentTable.clear(); }
    // Asks the open reader for its table.
    void LoadContentTable();
    BYTE FileFormat() const { return m_fileFormat; }

private:
    BOOL OpenSymFile(const std::string& path);
    void CloseSymFile();
    void DetectSymFileFormat();
    QLON8051_STATUS ReadOpenFile(const std::string& path, const ImageBounds& bounds);

    ContentTable m_contentTable;
    BYTE m_fileFormat = kFormatUnknown;
    std::unique_ptr<COmfFile> m_pOMFFile;
    std::unique_ptr<COmf2File> m_pOMF2File;
    int m_hSymFile = -1;
};
