// Flash rules of the chip: lock bytes, page erase, bit-clearing programming,
// one-time-programmable parts, the scratch pad and the page checksums.
#include <algorithm>

#include "Chip.h"
#include "Crc.h"

namespace qlonsim {

bool Chip::LockedBy(uint8_t lock, uint32_t linear) const
{
    if (lock == 0xFF) return false;
    switch (profile_.Locking()) {
    case LockStyle::WholeFlash:
        return lock < 0xF0;
    case LockStyle::PageCount: {
        uint32_t lastLocked = static_cast<uint32_t>(lock) * profile_.pageSize - 1u;  // lock 0: everything
        if (linear <= lastLocked) return true;
        return linear >= profile_.reserveStart - profile_.LockByteSectorSize() && linear < profile_.readLock;
    }
    case LockStyle::SectorBits: {
        uint32_t sector = (linear / profile_.lockSectorSize) % 32;
        return sector >= 8 || !(lock & (1u << sector));
    }
    }
    return false;
}

// The chips that need it keep flash writes out unless the VDD monitor is on
// and may reset the chip, so a brown-out cannot corrupt a write.
bool Chip::C2FlashWritesAllowed() const
{
    if (!requireBracket_ || !profile_.vddMonitorGuardsFlash) return true;
    return (SfrOnPage(0, 0xFF) & 0x80) && (SfrOnPage(0, 0xEF) & 0x02);
}

bool Chip::ReadLocked(uint32_t linear) const { return LockedBy(flash_[profile_.readLock], linear); }

bool Chip::WriteLocked(uint32_t linear) const { return LockedBy(flash_[profile_.writeLock], linear); }

bool Chip::ScratchSelected() const
{
    unsigned page = profile_.psctlPage < 0 ? 0 : static_cast<unsigned>(profile_.psctlPage);
    return (SfrOnPage(page, 0x8F) & 0x04) != 0;
}

uint8_t Chip::ReadFlash(uint32_t address, bool scratch, bool* locked) const
{
    if (scratch) return address < profile_.scratchSize ? scratch_[address] : 0xFF;
    if (address >= kCodeFlashBytes) return 0xFF;
    if (ReadLocked(address)) {
        if (locked) *locked = true;
        return 0x00;
    }
    return flash_[address];
}

FlashResult Chip::ProgramFlash(uint32_t address, uint8_t value, bool scratch)
{
    if (scratch) {
        if (address >= profile_.scratchSize) return FlashResult::Refused;
        scratch_[address] &= value;
        MarkNvChanged(kCodeFlashBytes + address, 1);
        return FlashResult::Ok;
    }
    if (address >= profile_.codeSize || address >= kCodeFlashBytes) return FlashResult::Refused;
    bool lockByte = address == profile_.readLock || address == profile_.writeLock;
    // Lock bytes can always take more lock bits; everything else obeys them.
    if (!lockByte && (address >= profile_.reserveStart && address <= profile_.reserveEnd)) return FlashResult::Locked;
    if (!lockByte && WriteLocked(address)) return FlashResult::Locked;
    LogFlashWrite(address, value);
    uint8_t old = flash_[address];
    if (profile_.otp && (old & value) != value) {
        // A programmed OTP bit cannot come back: the OTP status reports it.
        SetSfrOnPage(0, profile_.otpStatusSfr, static_cast<uint8_t>(SfrOnPage(0, profile_.otpStatusSfr) | 0x01));
    }
    flash_[address] = old & value;
    MarkNvChanged(address, 1);
    return FlashResult::Ok;
}

FlashResult Chip::EraseRange(uint32_t start, uint32_t size)
{
    uint32_t end = std::min<uint32_t>(start + size, kCodeFlashBytes);
    if (start >= end) return FlashResult::Ok;
    std::fill(flash_.begin() + start, flash_.begin() + end, 0xFF);
    MarkNvChanged(start, end - start);
    return FlashResult::Ok;
}

FlashResult Chip::ErasePageAt(uint32_t address, bool scratch)
{
    if (profile_.otp) return FlashResult::Refused;
    if (scratch) {
        if (profile_.scratchSize == 0) return FlashResult::Refused;
        std::fill(scratch_.begin(), scratch_.begin() + profile_.scratchSize, 0xFF);
        MarkNvChanged(kCodeFlashBytes, profile_.scratchSize);
        return FlashResult::Ok;
    }
    if (address >= profile_.codeSize) return FlashResult::Refused;
    uint32_t start = address - address % profile_.pageSize;
    uint32_t size = profile_.pageSize;
    if (profile_.smallTopBlocks && address >= 0xF800 && address < 0xFC00) {
        start = address & ~0x3Fu;
        size = 64;
    }
    if (start >= profile_.reserveStart && start <= profile_.reserveEnd) return FlashResult::Locked;
    if (WriteLocked(start) || WriteLocked(start + size - 1)) return FlashResult::Locked;
    return EraseRange(start, size);
}

// The page byte of the C2 erase command: a page of the 16-bit window (the
// bank register maps it), or on parts with small top blocks, address / 16.
FlashResult Chip::ErasePageNumber(uint8_t number, bool scratch)
{
    if (scratch) return ErasePageAt(0, true);
    uint32_t window = static_cast<uint32_t>(number) * profile_.pageSize;
    if (profile_.smallTopBlocks && number >= 0x7C) {
        if (number < 0x80 || number > 0xBF) return FlashResult::Refused;
        window = 0xF000u + number * 16u;
    }
    return ErasePageAt(LinearCodeAddress(window, false), false);
}

// Erases all user flash below the reserved area, lock bytes included: the
// only way a locked part becomes writable again.
FlashResult Chip::EraseUserSpace()
{
    if (profile_.otp) return FlashResult::Refused;
    EraseRange(0, std::min(profile_.reserveStart, profile_.codeSize));
    if (profile_.readLock >= profile_.reserveStart) EraseRange(profile_.readLock, 1);
    if (profile_.writeLock >= profile_.reserveStart) EraseRange(profile_.writeLock, 1);
    return FlashResult::Ok;
}

uint16_t Chip::PageCrc16(uint8_t page) const
{
    std::vector<uint8_t> bytes(256);
    for (unsigned i = 0; i < 256; ++i) bytes[i] = CodeByte(LinearCodeAddress(page * 256u + i, false));
    return Crc16(bytes.data(), bytes.size());
}

uint32_t Chip::PageCrc32(uint8_t page) const
{
    std::vector<uint8_t> bytes(1024);
    for (unsigned i = 0; i < 1024; ++i) bytes[i] = CodeByte(LinearCodeAddress(page * 1024u + i, false));
    return Crc32(bytes.data(), bytes.size());
}

}  // namespace qlonsim
