// The OMF2 reader on arbitrary bytes.
#include "FuzzInput.h"
#include "Omf2File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImageBounds bounds{0x10000, 0xFC00, 0xFFFF};
    FuzzFile file(data, size);
    COmf2File omf2;
    omf2.SetSymFileHandle(file.Handle());
    ContentTable table;
    if (omf2.ProcessSymFile("fuzz") == 0) {
        omf2.LoadContentTable(table);
        // Its addresses are 16-bit whatever the file says.
        for (const ContentInfo& entry : table) {
            if (entry.address < 0 || entry.address > 0xFFFF) std::abort();
        }
        std::string why;
        if (CheckContentBounds(table, bounds, why) == 0) CheckAccepted(table, bounds);
    }
    return 0;
}
