// The Intel hex reader on arbitrary bytes, unbanked and banked.
#include "FuzzInput.h"
#include "hexfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImageBounds bounds{0x20000, 0x1FC00, 0x1FFFF};
    // Both passes get their own file, reader and table, so neither a moved file offset nor entries
    // left by the unbanked read can affect the one with bank 3.
    for (int bank : {CHexFile::kNoBank, 3}) {
        FuzzFile file(data, size);
        CHexFile hex;
        ContentTable table;
        const QLON8051_STATUS status = hex.ReadHexRecords(file.Handle(), bounds, 32, bank, table);
        if (status == 0) {
            CheckAccepted(table, bounds);
        } else {
            CheckRefused(table);
        }
    }
    return 0;
}
