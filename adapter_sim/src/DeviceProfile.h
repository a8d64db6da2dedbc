// What the simulated chip is: identity, flash geometry, SFR layout and what
// its debug firmware keeps in the save area. One row per device family and
// derivative group; the rows are data in DeviceProfiles.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace qlonsim {

enum class DebugInterface { C2, Jtag };

// How a lock byte protects flash.
enum class LockStyle {
    WholeFlash,  // one lock for all of flash: locked when the byte is below 0xF0
    PageCount,   // locks the first (byte) pages; the lock-byte sector is locked too
    SectorBits,  // bit n clear locks sector n (sectors of lockSectorSize bytes)
};

// How the on-chip XRAM is reached from the adapter.
enum class XramRoute { None, SfrRegisters, ExternalInterface, DebugFirmware };

// One register the debug firmware saves at halt and restores on go or step.
struct SavedSfr {
    uint8_t sfr;
    int16_t page;      // SFR page it lives on, -1 for every page
    uint8_t saveAddr;  // private-RAM address of the user's value
    int16_t dsrValue;  // the value the debug firmware runs with, -1 keeps the user's
};

// The chip's CRC engine: the host starts it through SFRs and reads the CRC-16
// of count x 256 bytes back.
struct CrcEngine {
    uint8_t controlSfr, controlPage;
    uint8_t resultSfr, resultPage;
    uint8_t countSfr, countPage;
    uint8_t pageSfr, pagePage;
    uint8_t doneBit;       // set in the polled register once the CRC is ready
    uint8_t polledSfr, polledPage;
    bool pageBit7IsStart;  // the page byte carries a start flag in bit 7
};

// An SFR whose reset value is not 0.
struct SfrValue {
    uint8_t page, sfr, value;
};

// The CRC unit of a one-time-programmable part: the host writes an address's
// high byte to the first register and reads the CRC-16 of those 256 bytes
// back, low byte there, high byte in the second register.
struct OtpCrcUnit {
    uint8_t page, firstSfr, secondSfr;
};

struct DerivativeRange {
    uint8_t first, last;
};

struct DeviceProfile {
    uint16_t hardwareId = 0;
    std::vector<DerivativeRange> derivatives = {};  // empty: every derivative
    DebugInterface defaultInterface = DebugInterface::C2;
    bool otp = false;

    // Flash geometry.
    uint32_t codeSize = 0, scratchSize = 0, pageSize = 0x200, lockSectorSize = 0;
    uint32_t reserveStart = 0, reserveEnd = 0, readLock = 0, writeLock = 0;
    uint8_t codeAddrBits = 16;
    bool smallTopBlocks = false;  // 64-byte blocks from 0xF800 to 0xFBFF (erase number = address / 16)

    // Memories and SFR layout.
    uint32_t xramSize = 0;
    XramRoute xramRoute = XramRoute::None;
    int16_t pageRegister = -1;  // SFR address of the page register, -1 unpaged
    int16_t debugPage = -1;     // page of the debug registers, -1 none
    uint8_t bankSfr = 0;        // code bank register, 0 when code is not banked
    int16_t psctlPage = -1;     // page of PSCTL (0x8F), -1 every page
    uint8_t otpStatusSfr = 0xB7;

    // C2 breakpoint registers on the debug page.
    uint8_t bpLow[4] = {0, 0, 0, 0};
    int16_t bpEnableSfr = -1;  // -1: bit 7 of each address high byte enables

    // XRAM address and data registers (SFR route), on the debug page.
    uint8_t xadrh = 0, xadrl = 0, xdata = 0;

    // Lock-byte mirror SFR a read-locked chip offers (page, address, complemented).
    int16_t lockMirrorPage = -1;
    uint8_t lockMirrorSfr = 0;
    bool lockMirrorComplement = false;

    // Debug firmware: revision and save area.
    uint8_t dsrRevision = 0x10;
    uint8_t pcSave = 0x20, accSave = 0x22, pswSave = 0x23, r0Save = 0x24, r1Save = 0x25, r2Save = 0x26,
            dptrSave = 0x27, dsrControl = 0x2D, xramHighSave = 0x32;
    std::vector<SavedSfr> savedSfrs = {};
    uint8_t dsrFlagSfr = 0x97;

    std::optional<CrcEngine> crcEngine = std::nullopt;
    std::vector<SfrValue> resetSfrs = {};
    std::optional<OtpCrcUnit> otpCrc = std::nullopt;
    // Flash takes erase and programming only while the VDD monitor is on
    // (VDM0CN 0xFF bit 7) and a reset source (RSTSRC 0xEF bit 1), page 0.
    bool vddMonitorGuardsFlash = false;

    // Derived from the geometry.
    LockStyle Locking() const;
    // PageCount style: the bytes below the reserved area that a set lock also protects.
    uint32_t LockByteSectorSize() const { return smallTopBlocks ? 64 : lockSectorSize; }
};

// The profile of this hardware id and derivative, or nothing when the
// simulator has no such device.
std::optional<DeviceProfile> FindDeviceProfile(uint16_t hardwareId, uint8_t derivative);
// Hardware ids the simulator models (for error texts and the tool).
std::vector<uint16_t> ModeledHardwareIds();

}  // namespace qlonsim
