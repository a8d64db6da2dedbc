// The OMF-51 reader on arbitrary bytes, directly and through the front end
// that first tells the format by content.
#include "FuzzInput.h"
#include "SymFile.h"
#include "omffile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImageBounds bounds{0x20000, 0x1FC00, 0x1FFFF};
    FuzzFile file(data, size);
    {
        COmfFile omf;
        omf.SetSymFileHandle(file.Handle());
        ContentTable table;
        if (omf.ProcessSymFile("fuzz") == 0) {
            omf.LoadContentTable(table);
            if (ContentDataSize(table) != omf.ContentByteCount()) std::abort();
        }
    }
    CSymFile sym;
    const QLON8051_STATUS status = sym.PrepareDownLoad(file.Path(), bounds);
    if (status == 0) {
        CheckAccepted(sym.Content(), bounds);
    } else {
        CheckRefused(sym.Content());
    }
    return 0;
}
