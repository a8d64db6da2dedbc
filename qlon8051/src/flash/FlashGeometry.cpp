// Program-block geometry of the connected device and the CRCs computed on the
// host. Hardware id 50 ends its flash below the reserved area in sixteen
// 64-byte blocks instead of full pages.
#include <array>

#include "DeviceConfig.h"
#include "DeviceTables.h"
#include "MainFrame.h"
#include "StatusCodes.h"

namespace {

constexpr WORD kSmallTopBlocksId = 50;
constexpr DWORD kSmallBlocksStart = 0xF800;
constexpr DWORD kSmallBlockSize = 64;
constexpr DWORD kSmallTopBlockCount = 140;  // 124 full pages, then sixteen small blocks
constexpr DWORD kCodeImageSize = 0x20000;
constexpr DWORD kMaxBlocks = 256;  // the block map holds one more slot, for a partial block

}  // namespace

QLON8051_STATUS CMainFrame::CheckFlashGeometry() const {
    const MCUstruct* mcu = m_pMCU;
    if (!mcu || mcu->dwPageSize == 0 || mcu->dwCodeSz > kCodeImageSize) return qlon::kMissingDeviceData;
    if (mcu->hardwareId != kSmallTopBlocksId && mcu->dwCodeSz / mcu->dwPageSize > kMaxBlocks) return qlon::kMissingDeviceData;
    return 0;
}

void CMainFrame::GetFlashProgramBlockCount(DWORD* count, DWORD* excess) const {
    *count = 0;
    *excess = 0;
    if (CheckFlashGeometry() != 0) return;  // no block can be addressed safely
    if (m_pMCU->hardwareId == kSmallTopBlocksId) {
        *count = kSmallTopBlockCount;
        return;
    }
    *count = m_pMCU->dwCodeSz / m_pMCU->dwPageSize;
    *excess = m_pMCU->dwCodeSz % m_pMCU->dwPageSize;
}

DWORD CMainFrame::GetFlashProgramBlockAddress(DWORD block) const {
    if (m_pMCU->hardwareId == kSmallTopBlocksId && block > 124) return (block + 868) * kSmallBlockSize;
    return block * m_pMCU->dwPageSize;
}

DWORD CMainFrame::GetFlashProgramBlockSize(DWORD block) const {
    if (m_pMCU->hardwareId == kSmallTopBlocksId && block > 123) return kSmallBlockSize;
    return m_pMCU->dwPageSize;
}

DWORD CMainFrame::GetFlashAddressPage(DWORD address) const {
    const DWORD page = m_pMCU->dwPageSize;
    if (page == 0) return 0;
    if (m_pMCU->hardwareId == kSmallTopBlocksId && address > kSmallBlocksStart - 1)
        return kSmallBlocksStart / page + (address - kSmallBlocksStart) / kSmallBlockSize;
    return address / page;
}

DWORD CMainFrame::GetFlashReservePage() const {
    if (m_pMCU->hardwareId == kSmallTopBlocksId) return kSmallTopBlockCount;
    return m_pMCU->dwPageSize ? m_pMCU->dwReserveStart / m_pMCU->dwPageSize : 0;
}

BYTE CMainFrame::GetPageEraseNumber(DWORD address) const {
    const DWORD page = m_pMCU->dwPageSize;
    if (page == 0 || address < page) return 0;
    if (m_pMCU->hardwareId == kSmallTopBlocksId && address > kSmallBlocksStart - 1)
        return static_cast<BYTE>((address / 16) % 256);
    return static_cast<BYTE>((address / page) % 256);
}

DWORD CMainFrame::GetFlashLockedToAddress(DWORD n) const { return (n % 256) * m_pMCU->dwPageSize - 1; }

DWORD CMainFrame::GetCRCBlockSize() const {
    if (m_nPXprotocol != 1) return 256;
    switch (m_pMCU->hardwareId) {
        case 30: case 35: case 37: case 41: case 46: return 512;
        case 42: return 1024;
        default: return 256;
    }
}

bool CMainFrame::CodeAddressProgrammed(DWORD address) const {
    if (CheckFlashGeometry() != 0 || address >= m_pMCU->dwCodeSz) return false;
    DWORD count = 0, excess = 0;
    GetFlashProgramBlockCount(&count, &excess);
    const DWORD block = GetFlashAddressPage(address);
    if (block == GetFlashReservePage() || block > count || (block == count && excess == 0)) return false;
    const DWORD start = GetFlashProgramBlockAddress(block);
    const DWORD size = block == count ? excess : GetFlashProgramBlockSize(block);
    return address >= start && address - start < size;
}

bool CMainFrame::IsLockByteAddress(DWORD address) const {
    return address == m_pMCU->dwReadLock || address == m_pMCU->dwWriteLock;
}

bool CMainFrame::DownloadProgramsByte(DWORD address) const {
    return CodeAddressProgrammed(address) || IsLockByteAddress(address);
}

bool CMainFrame::IsReservedAddress(DWORD address) const {
    return address >= m_pMCU->dwReserveStart && address <= m_pMCU->dwReserveEnd;
}

bool CMainFrame::IsBankedCode() const {
    const devtables::CodeBankingRow* banking = devtables::FindCodeBankingRow(m_pMCU->hardwareId);
    return banking && banking->bankedOverC2;
}

namespace {
// The CRC-16 of each value of the register's top byte, shifted through eight
// steps of the polynomial: one lookup a byte instead of eight steps.
constexpr std::array<WORD, 256> kCrc16Table = [] {
    std::array<WORD, 256> table{};
    for (unsigned top = 0; top < 256; ++top) {
        unsigned crc = top << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[top] = static_cast<WORD>(crc);
    }
    return table;
}();
}  // namespace

// CRC-16/XMODEM: what the adapter and the chips' CRC engines compute.
WORD CMainFrame::CheckSumPage(const BYTE* data, DWORD size) {
    WORD crc = 0;
    for (DWORD i = 0; i < size; ++i) crc = static_cast<WORD>(crc << 8 ^ kCrc16Table[(crc >> 8 ^ data[i]) & 0xFF]);
    return crc;
}

// Reflected CRC-32 without the usual initial and final inversion.
DWORD CMainFrame::CheckSumPage32Bit(const BYTE* data, DWORD size) {
    DWORD crc = 0;
    for (DWORD i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}
