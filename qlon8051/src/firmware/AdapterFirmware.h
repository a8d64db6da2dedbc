// The adapter's own firmware as the bootloader programs it: one flash page
// per record, the images read from the firmware folder, and the page checksum.
#pragma once

#include <string>
#include <vector>

#include "QLON8051.h"

#pragma pack(push, 1)
struct FWStruct {
    BYTE bPage;      // page number in the adapter's flash (byte address = page x 512)
    BYTE data[512];  // page content, stored scrambled
    BYTE bHIcrc;     // checksum of the plain content, high byte
    BYTE bLOcrc;     // low byte
};
#pragma pack(pop)
static_assert(sizeof(FWStruct) == 515);

// The adapter kinds by their position in the USB id setting.
enum class AdapterKind { DebugAdapter, StickV2, Pinbar };

// The five images, by the file each is read from.
enum class FirmwareImage { DebugAdapter, StickV2, Pinbar, DebugAdapterBootloaderUpdate, PinbarBootloaderUpdate };

// The debug firmware image of an adapter kind.
FirmwareImage DebugFirmwareImage(AdapterKind kind);

namespace qlonfw {

constexpr unsigned kPageSize = 512;
// Pages an adapter's bootloader can address (16-bit byte addresses).
constexpr unsigned kAdapterPages = 128;

// The file name and page count of an image.
const char* ImageFileName(FirmwareImage image);
unsigned ImagePageCount(FirmwareImage image);

// 16-bit page checksum as the adapter's bootloader computes it.
WORD CalculateCS(const BYTE* page);
// XOR with the scrambler byte: scrambles and unscrambles.
void EncryptPageData(BYTE* page);

// Reads and checks an image file: size, page count, page numbers (below
// kAdapterPages, each once) and every page's checksum. On failure returns
// false with a one-line reason.
bool LoadImageFile(const std::string& path, unsigned pages, std::vector<FWStruct>* image, std::string* why);

}  // namespace qlonfw
