// The adapter command protocol: the frames that drive the debug adapter, the
// target accesses that choose between C2 and JTAG, and the C2 and JTAG command
// layers. One class; the frames and shared accesses live in boardprotocol.cpp,
// the C2 commands in C2Support.cpp and the JTAG commands in JTAGSupport.cpp.
#pragma once

#include "LiveSfrPage.h"
#include "TransportStatus.h"

#include <functional>

#include "QLON8051.h"

class CMainFrame;
struct FWStruct;

class CBoardProtocol {
public:
    // Data bytes one command frame carries at most.
    static constexpr unsigned kMaxFrameData = 60;
    // How long a page erase may take, and what a wait for it that runs out says.
    static constexpr uint64_t kPageEraseLimitMs = 2500;
    static constexpr QLON8051_STATUS kFlashTimedOut = qlon::kFlashEraseTimedOut;
    // The read time-out of each poll while such a wait lasts.
    static constexpr DWORD kAnswerPollMs = 100;
    // Bytes of a little-endian value.
    static constexpr BYTE Lo(DWORD v) { return static_cast<BYTE>(v & 0xFF); }
    static constexpr BYTE Hi(DWORD v) { return static_cast<BYTE>((v >> 8) & 0xFF); }

    explicit CBoardProtocol(CMainFrame* frame) : m_pMainFrame(frame) {}
    virtual ~CBoardProtocol() = default;
    CBoardProtocol(const CBoardProtocol&) = delete;
    CBoardProtocol& operator=(const CBoardProtocol&) = delete;

    // ---- frame shapes ----
    // Any frame: sent whole, then `answerLength` bytes read (none: nothing is read).
    QLON8051_STATUS QueryFrame(const BYTE* frame, DWORD length, BYTE* answer, DWORD answerLength);
    // Any frame: sent whole, then its acknowledge byte read.
    QLON8051_STATUS SendFrame(const BYTE* frame, DWORD length);
    QLON8051_STATUS SendCommand(BYTE cmd);
    // cmd, value: power, clock strobe, page erase and C2 register writes.
    QLON8051_STATUS SendCommandValue(BYTE cmd, BYTE value);
    QLON8051_STATUS SendAByte(BYTE cmd, BYTE data);
    QLON8051_STATUS SendTwoBytes(BYTE cmd, BYTE d1, BYTE d2);
    QLON8051_STATUS ReceiveAByte(BYTE cmd, BYTE* value);
    // Short block read (cmd, 2, address, k) per frame; the one-byte address advances.
    QLON8051_STATUS ReceiveABlock(BYTE cmd, unsigned n, BYTE* buffer, DWORD address);
    // Long block read (cmd, 2, k low, k high) per frame, each preceded by
    // setting the flash address of the frame.
    QLON8051_STATUS ReceiveFlashBlock(BYTE cmd, unsigned n, BYTE* buffer, DWORD address);
    // Long block write: header (cmd, 2, k low, k high), then the k data bytes, then the acknowledge.
    QLON8051_STATUS SendABlock(BYTE cmd, unsigned n, const BYTE* data);
    // C2 block frames: cmd, address low, [address high], k [, k data bytes].
    // With `errorByte` the answer's trailing error byte is reported (3 when any frame was locked).
    QLON8051_STATUS C2ReadBlockCommand(BYTE cmd, unsigned n, DWORD address, BYTE* buffer, bool withHighAddress,
                                       BYTE* errorByte, bool advance);
    QLON8051_STATUS C2WriteBlockCommand(BYTE cmd, unsigned n, DWORD address, const BYTE* data,
                                        bool withHighAddress, bool advance);

    // ---- target access over either interface (112 when not connected) ----
    QLON8051_STATUS GetISFRBlock(unsigned n, BYTE* buffer, DWORD address);
    QLON8051_STATUS GetXSFRBlock(unsigned n, BYTE* buffer, DWORD address);
    QLON8051_STATUS SetISFRByte(DWORD address, BYTE value);
    QLON8051_STATUS GetRamBlock(unsigned n, BYTE* buffer, DWORD address);
    QLON8051_STATUS SetRamBlock(unsigned n, DWORD address, const BYTE* data);
    QLON8051_STATUS GetSFRregister(DWORD address, BYTE* value);
    QLON8051_STATUS SetSFRregister(DWORD address, BYTE value);

    // ---- C2 commands ----
    QLON8051_STATUS C2ReadDirectBlock(unsigned n, DWORD address, BYTE* buffer);
    QLON8051_STATUS C2WriteDirectBlock(unsigned n, DWORD address, const BYTE* data);
    QLON8051_STATUS C2ReadIndirectBlock(unsigned n, DWORD address, BYTE* buffer);
    QLON8051_STATUS C2WriteIndirectBlock(unsigned n, DWORD address, const BYTE* data);
    QLON8051_STATUS C2ReadExternalBlock(unsigned n, DWORD address, BYTE* buffer);
    QLON8051_STATUS C2WriteExternalBlock(unsigned n, DWORD address, const BYTE* data);
    QLON8051_STATUS C2ReadEMIFExternalBlock(unsigned n, DWORD address, BYTE* buffer);
    QLON8051_STATUS C2WriteEMIFExternalBlock(unsigned n, DWORD address, const BYTE* data);
    // `address` is linear; banked parts get their bank selected per 32 KiB bank.
    QLON8051_STATUS C2ReadProgramBlock(unsigned n, DWORD address, BYTE* buffer, BYTE* errorByte);
    QLON8051_STATUS C2WriteProgramBlock(unsigned n, DWORD address, const BYTE* data);
    QLON8051_STATUS C2ReadSFR(BYTE address, BYTE* value);
    QLON8051_STATUS C2WriteSFR(BYTE address, BYTE value);
    QLON8051_STATUS C2ReadAddrReg(BYTE* value);
    QLON8051_STATUS C2WriteAddrReg(BYTE value);
    QLON8051_STATUS C2ReadDataReg(BYTE* value);
    QLON8051_STATUS C2WriteDataReg(BYTE value);
    QLON8051_STATUS C2_GO_Command();
    QLON8051_STATUS C2_Halt_Command();
    QLON8051_STATUS C2_Step_Command();
    QLON8051_STATUS C2_Disconnect_Cmd();
    QLON8051_STATUS C2_HaltPoll_Command(BYTE* halted);
    QLON8051_STATUS C2GetHardwareID(WORD* hardwareId, BYTE* revision);
    QLON8051_STATUS C2ProgramPageErase(BYTE page);
    QLON8051_STATUS C2UserSpaceErase();
    QLON8051_STATUS C2MakeOTP();
    QLON8051_STATUS GetPageCRC(BYTE page, BYTE crc[2]);
    QLON8051_STATUS C2CRCFlashBlock(BYTE page, WORD expected);
    QLON8051_STATUS C2CRCFlash32Bit(BYTE page, DWORD expected);
    QLON8051_STATUS C2WriteSFROnPage(BYTE sfr, BYTE value, BYTE pageSfr, BYTE page);
    QLON8051_STATUS SetWriteToUpperBoundsFlag(BYTE value);
    QLON8051_STATUS SetUpperBoundsFlag(BYTE value);
    // Selects the bank of the linear *address and replaces it by its 16-bit window address.
    QLON8051_STATUS C2SetCodeBank(BYTE bankSfr, DWORD* address);
    BYTE CalcBankFromLinearAddr(DWORD address) const;

    // ---- breakpoint registers ----
    // Makes exactly the slots of the mask active on the target.
    QLON8051_STATUS SetBreakPointEnable(WORD mask);
    // JTAG only: the address register of a slot; 0 on C2.
    QLON8051_STATUS SetBreakPointTarget(BYTE slot, BYTE addressBits, DWORD address);
    // One C2 breakpoint address register; 50 for a slot the device does not have.
    QLON8051_STATUS C2ProgramBP(DWORD address, BYTE slot, WORD enabled, BYTE pageSfr, int page);

    // ---- JTAG commands ----
    QLON8051_STATUS JTAGWriteSFRByte(DWORD address, BYTE value);
    QLON8051_STATUS JTAGWriteRAMBuf(DWORD address, unsigned n, const BYTE* data);
    QLON8051_STATUS ExitDSR();
    QLON8051_STATUS GetVersionIDBytes(WORD* manufacturer, WORD* part, BYTE* jtagVersion, BYTE* adapterVersion);
    QLON8051_STATUS SetState(BYTE state, BYTE clockBits);
    QLON8051_STATUS GetDSROutReadyBit(int* bit);
    QLON8051_STATUS GetJTAGIndirectRegister(BYTE reg, BYTE width, DWORD* value);
    QLON8051_STATUS SetJTAGIndirectRegister(BYTE reg, BYTE width, DWORD value);
    QLON8051_STATUS SendDSRPortCommand(DWORD command);
    QLON8051_STATUS SetFlashAddress(DWORD address, BYTE bits);
    QLON8051_STATUS SetFlashControl(BYTE control);
    QLON8051_STATUS GetFlashControl(BYTE* control);
    QLON8051_STATUS SetFlashScale(BYTE scale);
    QLON8051_STATUS ReadFlash(BYTE* value);
    // ReadFlash right after an erase: the flash answers once the erase has
    // finished, which may take several transactions (104 when it never does).
    QLON8051_STATUS ReadFlashAfterErase(BYTE* value);
    QLON8051_STATUS WriteFlash(BYTE value);
    QLON8051_STATUS ReadFlashBlock(unsigned n, BYTE* buffer, DWORD address, BYTE* errorByte);
    QLON8051_STATUS WriteFlashBlock(unsigned n, const BYTE* data);
    QLON8051_STATUS CRCFlashBlock(BYTE page, WORD expected);
    QLON8051_STATUS IRScan(int instruction);
    // `dataOut` needs room for the scan's bytes (at least one).
    QLON8051_STATUS DRScan(int bits, const BYTE* dataIn, BYTE* dataOut);
    QLON8051_STATUS JtagXSFRRead(BYTE address, BYTE* value);
    QLON8051_STATUS JtagXSFRWrite(BYTE address, BYTE value);
    void SetJtagClockControl(BYTE value) { m_bJtagClockCntl = value; }
    void SetJtagStateControl(BYTE value) { m_bJtagStateCntl = value; }
    void SetJtagFlashSelInfo(BYTE value) { m_bFlashSelInfo = value; }
    QLON8051_STATUS SetJTAGDevice(BYTE before, BYTE after, WORD irBitsBefore, WORD irBitsAfter);

    // ---- adapter bootloader (3-byte frames, raw answers; a failed send answers 1) ----
    QLON8051_STATUS SendBLCommand(BYTE cmd, BYTE p1, BYTE p2);
    QLON8051_STATUS BL_GetVersion(BYTE* version);
    QLON8051_STATUS BL_SetPage(BYTE page, BYTE* answer);
    QLON8051_STATUS BL_ErasePage(BYTE* answer);
    QLON8051_STATUS BL_WritePage(unsigned count, const FWStruct* page, BYTE* answer);
    // Compares the page checksum the bootloader reports with the record's (102 on a mismatch).
    QLON8051_STATUS BL_CRCPage(const FWStruct* page);
    QLON8051_STATUS BL_ReadByte(WORD address, BYTE* value);
    QLON8051_STATUS BL_GoCommand(BYTE* version, unsigned delayMs);
    QLON8051_STATUS BL_GetOSXFlag(BYTE* flag);
    QLON8051_STATUS BL_ProgramPage(const FWStruct* page);
    QLON8051_STATUS RunWrenBootloaderUpdateFirmware();

    LiveSfrPage m_livePage;     // the page register as last read or written here
    BYTE m_bFlashSelInfo = 0;   // flash-area select bits ORed into every flash-control write
    BYTE m_bJtagClockCntl = 0;  // clock-control bits of IR scans
    BYTE m_bJtagStateCntl = 0;  // state-control bits (state << 4) of IR scans

private:
    bool StickAdapter() const;
    QLON8051_STATUS BLQuery(BYTE cmd, BYTE p1, BYTE p2, BYTE* answer);
    bool Connected() const;
    bool OverC2() const;
    WORD HardwareId() const;
    BYTE CodeAddrBits() const;
    bool IsBankedPart() const;
    BYTE BankSfr() const;
    // Moves bytes [done, done + k) of a banked block through the window address.
    using BankPiece = std::function<QLON8051_STATUS(unsigned done, unsigned k, DWORD window)>;
    // Runs `transfer` once per bank the block touches, that bank selected, and
    // puts the bank register back afterwards whatever happened.
    QLON8051_STATUS InEachBank(unsigned n, DWORD address, const BankPiece& transfer);
    // Restores an SFR that an operation switched; the operation's first failure wins.
    QLON8051_STATUS RestoreSFR(BYTE address, BYTE saved, QLON8051_STATUS status);
    QLON8051_STATUS UpperBoundsFlag(BYTE sfr, BYTE value);
    // Sends a command frame whose one-byte reply comes when the chip has finished
    // (`answer`, or the acknowledge byte when null), reading again while
    // nothing arrives (and, with `noise`, while an unknown byte does) for up
    // to `limitMs` since the send, in the library's clock; a wait that runs
    // out is 104.
    QLON8051_STATUS SendAwaitingAnswer(const BYTE* command, DWORD length, BYTE* answer, uint64_t limitMs, bool noise);
    // Compares most significant byte first; a mismatch is reported on stderr and is 102.
    QLON8051_STATUS CompareCRC(BYTE page, const BYTE* expected, const BYTE* returned, unsigned length) const;

    CMainFrame* m_pMainFrame;
};
