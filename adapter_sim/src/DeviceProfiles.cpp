// The device rows. Geometry, save addresses and debug-register addresses are
// typed in from the device tables; a row covers the derivatives that share
// them.
#include "DeviceProfile.h"

#include <tuple>
#include <utility>

namespace qlonsim {
namespace {

// Goes in the dsrValue field of a SavedSfr. That field is 16 bits wide and signed, so -1 cannot be
// mistaken for a register value from 0x00 to 0xFF.
constexpr int16_t kKeep = -1;
// Goes in the page field. It has the same value as kKeep, so the compiler would not notice the two
// being swapped; only their position in the initializer tells them apart.
constexpr int16_t kAllPages = -1;

// Registers every C2 flash device's debug firmware takes over while halted.
SavedSfr Psctl(int16_t page = kAllPages) { return {0x8F, page, 0x29, 0x00}; }
// Save address 0x2A sits next to the 0x29 that Psctl uses. A row that gives either address to
// another register must not use that helper as well, or two saved values would share one byte.
// Hardware id 7 keeps 0x84 and 0xB1 there, so it spells out its 0x8F entry with save address 0x33.
SavedSfr Flkey() { return {0xB7, kAllPages, 0x2A, 0x00}; }

// The values are positional and follow the field order of CrcEngine, each register address being
// followed by its page. Control and result are on page 0 here, while the count and page registers
// are on page 1.
const CrcEngine kCrcEngineOnePage{0x84, 0, 0x86, 0, 0xB8, 1, 0xB9, 1, 0x40, 0, 0, false};
// The done bit 0x80 is polled in 0x9D, which is also the count register. The last field puts the
// start flag in the page byte, so 0x85 written to 0x9E means page 5 with the start flag set.
const CrcEngine kCrcEngineAuto{0x84, 0, 0x86, 0, 0x9D, 0, 0x9E, 0, 0x80, 0x9D, 0, true};

// Designated initializers must keep the declaration order of DeviceProfile, and a field left out
// takes its default there, such as pageRegister -1 for an unpaged chip. Rows with the same
// hardware id must stay next to each other, because ModeledHardwareIds compares neighbours only.
std::vector<DeviceProfile> BuildProfiles()
{
    // Both ends of a reserved area belong to it: 0x7E00 to 0x7FFF is 0x200 bytes. Where
    // reserveStart equals codeSize, as on hardware id 41, no user flash is reserved.
    std::vector<DeviceProfile> rows;

    // Hardware id 0: 32 KiB plus scratch area, two lock bytes, JTAG.
    rows.push_back({.hardwareId = 0, .defaultInterface = DebugInterface::Jtag,
                    .codeSize = 0x8080, .pageSize = 0x200, .lockSectorSize = 0x1000,
                    .reserveStart = 0x7E00, .reserveEnd = 0x7FFF, .readLock = 0x7DFF, .writeLock = 0x7DFE,
                    .xramRoute = XramRoute::DebugFirmware});

    // Hardware id 1: 8 KiB, JTAG; XRAM on some derivatives.
    for (auto [derivs, xram] : {std::pair{std::vector<DerivativeRange>{{0x08, 0x08}, {0x10, 0x10}, {0x14, 0x14}}, 0x400u},
                                std::pair{std::vector<DerivativeRange>{{0x0E, 0x0F}, {0x12, 0x13}}, 0u}}) {
        // Eight lock bits of 0x400 bytes each cover 0x0000 to 0x1FFF. The 0x80 bytes from 0x2000
        // up fall in sector 8, which has no bit of its own; LockedBy counts them as locked as soon
        // as the lock byte is not 0xFF.
        rows.push_back({.hardwareId = 1, .derivatives = derivs, .defaultInterface = DebugInterface::Jtag,
                        .codeSize = 0x2080, .pageSize = 0x200, .lockSectorSize = 0x400,
                        .reserveStart = 0x1E00, .reserveEnd = 0x1FFF, .readLock = 0x1DFF, .writeLock = 0x1DFE,
                        .xramSize = xram, .xramRoute = XramRoute::DebugFirmware});
    }

    // Hardware id 7: 128 KiB banked through PSBANK (0xB1), scratch pad, JTAG.
    rows.push_back({.hardwareId = 7, .derivatives = {{0x48, 0x4F}, {0x6B, 0x6C}},
                    .defaultInterface = DebugInterface::Jtag,
                    .codeSize = 0x20000, .scratchSize = 0x100, .pageSize = 0x400, .lockSectorSize = 0x4000,
                    .reserveStart = 0x1FC00, .reserveEnd = 0x1FFFF, .readLock = 0x1FBFF, .writeLock = 0x1FBFE,
                    .codeAddrBits = 17, .xramSize = 0x10000, .xramRoute = XramRoute::DebugFirmware,
                    .pageRegister = 0x84, .bankSfr = 0xB1, .psctlPage = 0,
                    .dsrControl = 0x2E, .xramHighSave = 0x31,
                    .savedSfrs = {{0x84, kAllPages, 0x29, 0x00}, {0xB1, kAllPages, 0x2A, kKeep}, {0x8F, 0, 0x33, 0x00}},
                    .dsrFlagSfr = 0xB6});

    // Hardware id 12: 32 KiB or 16 KiB, one lock byte counting pages, C2 CRC engine.
    for (auto [derivs, code, reserve, lock] :
         {std::tuple{std::vector<DerivativeRange>{{0x67, 0x68}, {0x6F, 0x70}}, 0x8000u, 0x7E00u, 0x7DFFu},
          std::tuple{std::vector<DerivativeRange>{{0x69, 0x6A}, {0x71, 0x72}}, 0x4000u, 0x4000u, 0x3FFFu}}) {
        // The lock byte is the last byte below reserveStart and serves for both reading and
        // writing. Equal page and lock-sector sizes make it a page count: a value of 3 locks
        // 0x0000 to 0x05FF, and also the rest of the lock byte's own page, 0x7C00 to 0x7DFE on the
        // 32 KiB parts.
        rows.push_back({.hardwareId = 12, .derivatives = derivs,
                        .codeSize = code, .pageSize = 0x200, .lockSectorSize = 0x200,
                        .reserveStart = reserve, .reserveEnd = 0x7FFF, .readLock = lock, .writeLock = lock,
                        .xramSize = 0x800, .xramRoute = XramRoute::SfrRegisters,
                        .pageRegister = 0xA7, .debugPage = 1,
                        .bpLow = {0x85, 0xAB, 0xCE, 0xD2},
                        .xadrh = 0xC7, .xadrl = 0xAD, .xdata = 0x84,
                        .lockMirrorPage = 1, .lockMirrorSfr = 0xB5,
                        .savedSfrs = {{0xA9, kAllPages, 0x33, kKeep}, Psctl(), Flkey()},
                        .crcEngine = kCrcEngineOnePage,
                        // The flash write cache's data register shows erased bytes.
                        .resetSfrs = {{1, 0xE7, 0xFF}},
                        .vddMonitorGuardsFlash = true});
    }

    // Hardware id 16: one-time-programmable, one lock for all of flash.
    rows.push_back({.hardwareId = 16, .derivatives = {{0x85, 0x86}}, .otp = true,
                    .codeSize = 0x2000, .pageSize = 0x200, .lockSectorSize = 0x2000,
                    .reserveStart = 0x1E00, .reserveEnd = 0x1FFE, .readLock = 0x1FFF, .writeLock = 0x1FFF,
                    .xramRoute = XramRoute::DebugFirmware,
                    .pageRegister = 0xCF, .debugPage = 0,
                    .bpLow = {0xD2, 0xD4, 0xD6, 0xDD},
                    .otpCrc = OtpCrcUnit{0, 0xA9, 0xAA}});

    // Hardware id 32: 128 KiB banked through PSBANK (0xF5), external memory interface.
    rows.push_back({.hardwareId = 32, .derivatives = {{0xD0, 0xD3}, {0xD8, 0xD9}, {0xDC, 0xDC}},
                    .codeSize = 0x20000, .pageSize = 0x200, .lockSectorSize = 0x4000,
                    .reserveStart = 0x1FC00, .reserveEnd = 0x1FFFF, .readLock = 0x1FBFF, .writeLock = 0x1FBFF,
                    .codeAddrBits = 17, .xramSize = 0x10000, .xramRoute = XramRoute::ExternalInterface,
                    .pageRegister = 0xA7, .debugPage = 1, .bankSfr = 0xF5, .psctlPage = 0,
                    .bpLow = {0xCA, 0xCC, 0xD2, 0xD4}, .bpEnableSfr = 0xD6,
                    .xadrh = 0xC7, .xadrl = 0xAD, .xdata = 0x84,
                    .lockMirrorPage = 1, .lockMirrorSfr = 0xB6,
                    .savedSfrs = {{0x8F, 15, 0x2C, kKeep}, Psctl(0), Flkey(), {0xF5, kAllPages, 0x2D, kKeep}},
                    .vddMonitorGuardsFlash = true});

    // Hardware id 41: 32 KiB, automatic CRC engine over two 256-byte pages.
    rows.push_back({.hardwareId = 41, .derivatives = {{0xF0, 0xF2}, {0xF5, 0xF7}, {0xF9, 0xFB}},
                    .codeSize = 0x8000, .pageSize = 0x200, .lockSectorSize = 0x200,
                    .reserveStart = 0x8000, .reserveEnd = 0x83FF, .readLock = 0x7FFF, .writeLock = 0x7FFF,
                    .xramSize = 0x2000, .xramRoute = XramRoute::SfrRegisters,
                    .pageRegister = 0xA7, .debugPage = 1, .psctlPage = 0,
                    .bpLow = {0x85, 0xAB, 0xCE, 0xD2}, .bpEnableSfr = 0xF4,
                    .xadrh = 0xC7, .xadrl = 0xAD, .xdata = 0x84,
                    .lockMirrorPage = 1, .lockMirrorSfr = 0xB5,
                    .savedSfrs = {{0xF7, 0, 0x2B, kKeep}, Psctl(0), Flkey()},
                    .crcEngine = kCrcEngineAuto,
                    .vddMonitorGuardsFlash = true});

    // Hardware id 42: 128 KiB banked through PSBANK (0x84), 1 KiB pages, CRC-32 pages.
    rows.push_back({.hardwareId = 42,
                    .derivatives = {{0xD0, 0xD3}, {0xE0, 0xE0}, {0xE4, 0xE4}, {0xE8, 0xE8}, {0xEC, 0xEC},
                                    {0xF0, 0xF0}, {0xF4, 0xF4}, {0xF8, 0xF8}, {0xFC, 0xFC}},
                    .codeSize = 0x20000, .pageSize = 0x400, .lockSectorSize = 0x4000,
                    .reserveStart = 0x20000, .reserveEnd = 0x2FFFF, .readLock = 0x1FFFF, .writeLock = 0x1FFFF,
                    .codeAddrBits = 17, .xramSize = 0x2000, .xramRoute = XramRoute::ExternalInterface,
                    .pageRegister = 0xA7, .debugPage = 1, .bankSfr = 0x84, .psctlPage = 0,
                    .bpLow = {0x8D, 0xAB, 0xCE, 0xD2}, .bpEnableSfr = 0xF4,
                    .xadrh = 0xC7, .xadrl = 0xAD, .xdata = 0x8C,
                    .lockMirrorPage = 1, .lockMirrorSfr = 0xB5,
                    .savedSfrs = {{0xA7, kAllPages, 0x35, 0x00}, {0x84, kAllPages, 0x36, kKeep},
                                  {0xA9, kAllPages, 0x34, kKeep}, Psctl(0), {0xB6, 15, 0x38, kKeep}, Flkey()},
                    .vddMonitorGuardsFlash = true});

    // Hardware id 50: 64 KiB whose top 1 KiB below the reserved area is sixteen 64-byte blocks.
    rows.push_back({.hardwareId = 50,
                    .codeSize = 0x10000, .pageSize = 0x200, .lockSectorSize = 0x200,
                    .reserveStart = 0xFC00, .reserveEnd = 0xFFBF, .readLock = 0xFBFF, .writeLock = 0xFBBF,
                    .smallTopBlocks = true, .xramSize = 0x800, .xramRoute = XramRoute::SfrRegisters,
                    .pageRegister = 0xA7, .debugPage = 1,
                    .bpLow = {0x85, 0xAB, 0xCE, 0xD2}, .bpEnableSfr = 0xF4,
                    .xadrh = 0xC7, .xadrl = 0xAD, .xdata = 0x84,
                    .lockMirrorPage = 1, .lockMirrorSfr = 0xB5, .lockMirrorComplement = true,
                    .savedSfrs = {{0xA9, kAllPages, 0x34, kKeep}, Psctl(), Flkey()},
                    .vddMonitorGuardsFlash = true});

    // Hardware id 57: 64 KiB in 2 KiB pages.
    rows.push_back({.hardwareId = 57,
                    .codeSize = 0x10000, .pageSize = 0x800, .lockSectorSize = 0x800,
                    .reserveStart = 0xF800, .reserveEnd = 0xFFBF, .readLock = 0xF7FF, .writeLock = 0xF7FF,
                    .xramSize = 0x1000, .xramRoute = XramRoute::SfrRegisters,
                    .pageRegister = 0xA7, .debugPage = 1,
                    .bpLow = {0x85, 0xAB, 0xCE, 0xD2}, .bpEnableSfr = 0xF4,
                    .xadrh = 0xC7, .xadrl = 0xAD, .xdata = 0x84,
                    .lockMirrorPage = 1, .lockMirrorSfr = 0xB5, .lockMirrorComplement = true,
                    .savedSfrs = {{0xA9, kAllPages, 0x33, kKeep}, Psctl(), Flkey()}});
    return rows;
}

const std::vector<DeviceProfile>& Profiles()
{
    // Built on the first call, which the language makes thread-safe. As a namespace-scope object
    // the table could still be empty when static initialization in another source file asks for a
    // profile.
    static const std::vector<DeviceProfile> rows = BuildProfiles();
    return rows;
}

bool Covers(const DeviceProfile& row, uint8_t derivative)
{
    // Hardware ids 0, 50 and 57 list no ranges and depend on this line; without it they would
    // never be found.
    if (row.derivatives.empty()) return true;
    // Both ends are inclusive, so {0xE0, 0xE0} is a single derivative. On hardware id 42, 0xD5
    // lies between the ranges and is not covered.
    for (const auto& r : row.derivatives)
        if (derivative >= r.first && derivative <= r.last) return true;
    return false;
}

}  // namespace

// The style is not stored in the row but follows from its sizes, so editing pageSize or
// lockSectorSize can also change how LockedBy reads the lock byte.
LockStyle DeviceProfile::Locking() const
{
    // Hardware id 16 ends here, with 0x2000 for both sizes.
    if (lockSectorSize == codeSize) return LockStyle::WholeFlash;
    if (lockSectorSize == pageSize) return LockStyle::PageCount;
    // With 0x4000-byte sectors a 128 KiB part has exactly eight, one per bit. A lock byte of 0xFB
    // has bit 2 clear and locks 0x8000 to 0xBFFF.
    return LockStyle::SectorBits;
}

// The caller gets its own copy of the row, so changing it does not touch the shared table. A known
// hardware id with an uncovered derivative, such as 16 with 0x84, also gives nothing.
std::optional<DeviceProfile> FindDeviceProfile(uint16_t hardwareId, uint8_t derivative)
{
    // The first match wins, so a row without ranges would hide later rows of the same id. Hardware
    // id 1 with derivative 0x0E passes over the first row and gets the second, whose xramSize is
    // 0.
    for (const auto& row : Profiles())
        if (row.hardwareId == hardwareId && Covers(row, derivative)) return row;
    return std::nullopt;
}

std::vector<uint16_t> ModeledHardwareIds()
{
    std::vector<uint16_t> ids;
    // Ids 1 and 12 have two rows each, and comparing with the last id added folds them into one
    // entry. The empty test must come first, since back() on an empty vector is undefined.
    for (const auto& row : Profiles())
        if (ids.empty() || ids.back() != row.hardwareId) ids.push_back(row.hardwareId);
    return ids;
}

}  // namespace qlonsim
