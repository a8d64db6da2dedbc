// The memory spaces end to end through the exports against simulated
// adapters: the chip's RAM, save area, XRAM and scratch pad, the frames on
// the wire, and the refusals with their texts.
#include <gtest/gtest.h>

#include <numeric>

#include "BPIF.h"
#include "DeviceConfig.h"
#include "SimConnection.h"

namespace {

using namespace conntest;

// The step of 7 is odd, so the bytes repeat only after 256 positions. Two pieces of 255 bytes
// therefore never look alike, and data stored at the wrong piece or page offset fails the
// comparison unless it is off by a multiple of 256.
Bytes Pattern(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
    return b;
}

// The frames of the wire log that start with `command`.
Frames FramesOf(const Frames& frames, uint8_t command) {
    Frames out;
    // An empty frame has no command byte to look at, so its size is tested before the first byte
    // is read.
    for (const auto& f : frames)
        if (!f.empty() && f[0] == command) out.push_back(f);
    return out;
}

const SimChip kNoXramJtag{"JTAG", 1, 0x0E};
const SimChip kScratchJtag{"JTAG", 7, 0x48};

// C2 frames of the debug firmware's direct and indirect RAM accesses.
constexpr uint8_t kC2WriteDirect = 0x29;
constexpr uint8_t kC2ReadIndirect = 0x2A;
constexpr uint8_t kC2WriteIndirect = 0x2B;
constexpr uint8_t kC2ReadEmif = 0x3E;
// JTAG frames: write one direct byte, read RAM, read flash.
constexpr uint8_t kJtagWriteDirect = 3;
constexpr uint8_t kJtagReadRam = 6;
constexpr uint8_t kJtagReadFlash = 17;

// ---- internal RAM ----

TEST(MemoryRam, RegistersR0ToR2ComeFromTheSaveArea) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    CMainFrame& f = c.frame();
    // The live registers and the save area get different values, so the result shows which of them
    // a byte came from.
    for (uint8_t a = 0; a < 5; ++a) c.sim->SetIram(a, static_cast<uint8_t>(0xA0 + a));
    ASSERT_EQ(f.SetSavedRamByte(f.m_R0SaveAddr, 0x11), 0);
    ASSERT_EQ(f.SetSavedRamByte(f.m_R1SaveAddr, 0x22), 0);
    ASSERT_EQ(f.SetSavedRamByte(f.m_R2SaveAddr, 0x33), 0);

    Bytes got(3, 0);
    ASSERT_EQ(GetRAMMemory(got.data(), 0, 3), 0);
    EXPECT_EQ(got, (Bytes{0x11, 0x22, 0x33}));
    // This range starts in the save area and ends in live RAM: addresses 1 and 2 give 0x22 and
    // 0x33, while 3 and 4 come from the chip as 0xA3 and 0xA4. The lookup is therefore made per
    // address and not once for the whole request.
    got.assign(4, 0);
    ASSERT_EQ(GetRAMMemory(got.data(), 1, 4), 0);
    EXPECT_EQ(got, (Bytes{0x22, 0x33, 0xA3, 0xA4}));
}

TEST(MemoryRam, WritesGoToTheSaveAreaAndThenInPairs) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    CMainFrame& f = c.frame();
    c.sim->SetIram(1, 0xE1);
    c.sim->SetIram(2, 0xE2);
    Bytes data{0x51, 0x52, 0x53, 0x54};
    ASSERT_EQ(SetRAMMemory(data.data(), 1, 4), 0);
    EXPECT_EQ(c.sim->PrivateRam(f.m_R1SaveAddr), 0x51);
    EXPECT_EQ(c.sim->PrivateRam(f.m_R2SaveAddr), 0x52);
    EXPECT_EQ(c.sim->Iram(1), 0xE1);  // the live registers belong to the debug firmware
    EXPECT_EQ(c.sim->Iram(3), 0x53);
    EXPECT_EQ(c.sim->Iram(4), 0x54);
    // Saved registers go out one byte at a time through direct writes. The rest, addresses 3 and
    // 4, follows as a pair in one indirect write.
    EXPECT_EQ(c.HostFrames(), (Frames{{kC2WriteDirect, f.m_R1SaveAddr, 1, 0x51},
                                      {kC2WriteDirect, f.m_R2SaveAddr, 1, 0x52},
                                      {kC2WriteIndirect, 3, 2, 0x53, 0x54}}));
}

TEST(MemoryRam, AnOddWriteKeepsTheTargetsFollowingByte) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    c.sim->SetIram(0x31, 0x5A);  // the host never saw it: its image holds 0xFF
    BYTE v = 0x77;
    // Indirect RAM writes carry two bytes, so a single byte needs a partner. The partner is read
    // from the chip first; filling it from the host's image would overwrite 0x5A at 0x31 with
    // 0xFF.
    ASSERT_EQ(SetRAMMemory(&v, 0x30, 1), 0);
    EXPECT_EQ(c.sim->Iram(0x30), 0x77);
    EXPECT_EQ(c.sim->Iram(0x31), 0x5A);
    EXPECT_EQ(c.HostFrames(), (Frames{{kC2ReadIndirect, 0x31, 1}, {kC2WriteIndirect, 0x30, 2, 0x77, 0x5A}}));
}

TEST(MemoryRam, TheLastPairEndsAtTheLastRamByte) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    ASSERT_EQ(c.frame().m_pMCU->dwRamSz, 0x100u);
    Bytes data{0x61, 0x62, 0x63};
    ASSERT_EQ(SetRAMMemory(data.data(), 0xFD, 3), 0);
    // After the pair at 0xFD, only 0xFF is left and its partner would be 0x100, outside RAM. The
    // last pair therefore starts one lower, at 0xFE, and sends 0x62 a second time.
    EXPECT_EQ(c.HostFrames(), (Frames{{kC2WriteIndirect, 0xFD, 2, 0x61, 0x62}, {kC2WriteIndirect, 0xFE, 2, 0x62, 0x63}}));
    EXPECT_EQ(c.sim->Iram(0xFF), 0x63);
}

TEST(MemoryRam, ArgumentsConnectionAndRunningCore) {
    SimConnection c(kPagedC2);
    Bytes buf(4, 0xEE);
    EXPECT_EQ(GetRAMMemory(buf.data(), 0x10, 2), 112);
    EXPECT_EQ(SetRAMMemory(buf.data(), 0x10, 2), 112);
    c.ConnectQuietly();
    // The single byte at 0xFF is the last one that fits. Start 0xFFFFFFFF with length 2 wraps to 1
    // in 32-bit arithmetic, so a bounds check on the plain sum would accept it. Reads and writes
    // must agree on every row.
    struct Case {
        BYTE* buffer;
        DWORD start;
        unsigned length;
        QLON8051_STATUS status;
    } cases[] = {
        {nullptr, 0, 1, 48}, {buf.data(), 0, 0, 48},          {buf.data(), 0xFF, 1, 0},
        {buf.data(), 0xFF, 2, 48}, {buf.data(), 0xFFFFFFFF, 2, 48}, {buf.data(), 0x100, 1, 48},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "start 0x" << std::hex << k.start << " length " << std::dec << k.length);
        EXPECT_EQ(GetRAMMemory(k.buffer, k.start, k.length), k.status);
        EXPECT_EQ(SetRAMMemory(k.buffer, k.start, k.length), k.status);
    }
    // From here the core runs, and the same valid arguments now give 113 in both directions, with
    // a text on stderr for each.
    ASSERT_EQ(SetTargetGo(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetRAMMemory(buf.data(), 0x10, 2), 113);
    EXPECT_EQ(SetRAMMemory(buf.data(), 0x10, 2), 113);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not read RAM since board\nwas not in the HALT state."), std::string::npos) << err;
    EXPECT_NE(err.find("Could not write RAM since board\nwas not in the HALT state."), std::string::npos) << err;
}

// ---- XRAM ----

TEST(MemoryXram, ALongReadGoesInPiecesOf255) {
    SimConnection c(kBankedC2);
    c.ConnectQuietly();
    const Bytes data = Pattern(600, 3);
    for (unsigned i = 0; i < 600; ++i) c.sim->SetXram(static_cast<uint16_t>(0x1000 + i), data[i]);
    Bytes got(600, 0);
    ASSERT_EQ(GetXRAMMemory(got.data(), 0x1000, 600), 0);
    EXPECT_EQ(got, data);
    // Pieces of 255, 255 and 90 bytes, each cut into frames of at most 60.
    const Frames reads = FramesOf(c.HostFrames(), kC2ReadEmif);
    std::vector<unsigned> lengths;
    for (const auto& f : reads) lengths.push_back(f.back());
    // 255 = 4 x 60 + 15, which explains the short fifth and tenth frames, and the last 90 bytes
    // split into 60 and 30. The length is the last byte of each read frame.
    EXPECT_EQ(lengths, (std::vector<unsigned>{60, 60, 60, 60, 15, 60, 60, 60, 60, 15, 60, 30}));
    ASSERT_EQ(reads.size(), 12u);
    // The second piece starts at 0x1000 + 255 = 0x10FF and the third at 0x11FE, both sent low byte
    // first. Pieces follow the byte count and are not aligned to pages on this route.
    EXPECT_EQ(reads[5], (Bytes{kC2ReadEmif, 0xFF, 0x10, 60}));
    EXPECT_EQ(reads[10], (Bytes{kC2ReadEmif, 0xFE, 0x11, 60}));
}

TEST(MemoryXram, EveryRouteWritesAndReadsBack) {
    // The three chips reach XRAM by different routes, yet the host must see the same result from
    // each. The length 301 is odd and crosses a 256-byte page, which exercises both the pairing of
    // bytes and the change of page; the byte just after the range must survive.
    for (const SimChip& chip : {kPagedC2, kBankedC2, kPlainJtag}) {
        SCOPED_TRACE(testing::Message() << chip.interface << " hardware id " << chip.hardwareId);
        SimConnection c(chip);
        c.ConnectQuietly();
        c.sim->SetXram(0x0100 + 301, 0x5A);  // after the range; the host has not seen it
        const Bytes data = Pattern(301, 9);
        ASSERT_EQ(SetXRAMMemory(const_cast<BYTE*>(data.data()), 0x0100, 301), 0);
        for (unsigned i = 0; i < 301; ++i) ASSERT_EQ(c.sim->Xram(static_cast<uint16_t>(0x100 + i)), data[i]) << i;
        EXPECT_EQ(c.sim->Xram(0x0100 + 301), 0x5A);
        Bytes got(301, 0);
        ASSERT_EQ(GetXRAMMemory(got.data(), 0x0100, 301), 0);
        EXPECT_EQ(got, data);
    }
}

TEST(MemoryXram, DebugFirmwareTransfersStayInTheirPage) {
    SimConnection c(kPlainJtag);
    c.ConnectQuietly();
    CMainFrame& f = c.frame();
    const BYTE control = f.m_DSRCntl, high = f.m_ExtrnAddrHigh;
    Bytes got(255, 0);
    // 0x01F0 leaves 16 bytes in its page, so the read is split there. The other 239 bytes come
    // from page 2 in frames of 60, 60, 60 and 59, the last starting at offset 3 x 60 = 0xB4.
    ASSERT_EQ(GetXRAMMemory(got.data(), 0x01F0, 255), 0);
    const Frames frames = c.HostFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front()[2], control);
    EXPECT_EQ(frames.front()[3] & 1, 1);  // XRAM mode on
    // The high address byte is written before the RAM reads of each page, because those frames
    // carry only the low byte.
    EXPECT_TRUE(Contains(frames, {kJtagWriteDirect, 2, high, 0x01}));
    EXPECT_TRUE(Contains(frames, {kJtagReadRam, 2, 0xF0, 16}));
    EXPECT_TRUE(Contains(frames, {kJtagWriteDirect, 2, high, 0x02}));
    EXPECT_TRUE(Contains(frames, {kJtagReadRam, 2, 0x00, 60}));
    EXPECT_TRUE(Contains(frames, {kJtagReadRam, 2, 0xB4, 59}));
    EXPECT_EQ(frames.back()[2], control);
    EXPECT_EQ(c.sim->PrivateRam(control) & 1, 0);  // and off again

    // A one-byte write at a page's end pairs with the byte before it, as the target has it.
    c.sim->SetXram(0x01FE, 0x77);
    c.sim->SetXram(0x0200, 0x88);
    BYTE v = 0x42;
    // Dropping the earlier frames leaves only the write's own traffic to search.
    c.sim->ClearWireLog();
    ASSERT_EQ(SetXRAMMemory(&v, 0x01FF, 1), 0);
    EXPECT_EQ(c.sim->Xram(0x01FE), 0x77);
    EXPECT_EQ(c.sim->Xram(0x01FF), 0x42);
    // Pairing 0x01FF with the byte after it would reach into the next page, where the 8-bit
    // address would wrap to 0x00. The neighbour at 0x0200 must come through untouched.
    EXPECT_EQ(c.sim->Xram(0x0200), 0x88);
    EXPECT_TRUE(Contains(c.HostFrames(), {7, 0xFE, 2, 0x77, 0x42}));
}

TEST(MemoryXram, DebugFirmwareModeIsClearedAfterAFailedTransfer) {
    SimConnection c(kPlainJtag);
    c.ConnectQuietly();
    // The first RAM read gets no answer, after XRAM mode has been switched on.
    c.sim->InjectFault({qlonsim::FaultKind::NoAnswer, kJtagReadRam, 1});
    Bytes got(8, 0);
    testing::internal::CaptureStderr();
    EXPECT_NE(GetXRAMMemory(got.data(), 0x0040, 8), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed reading Onboard RAM."), std::string::npos) << err;
    // Bit 0 left set would keep the firmware in XRAM mode, and later internal RAM reads, which use
    // the same command, would return external data. The cleanup has to run on the error path as
    // well.
    EXPECT_EQ(c.sim->PrivateRam(c.frame().m_DSRCntl) & 1, 0);
}

TEST(MemoryXram, Refusals) {
    {
        SimConnection c(kNoXramJtag);
        c.ConnectQuietly();
        BYTE b = 0;
        // On this chip both directions answer 81, even with arguments that would be valid
        // elsewhere.
        EXPECT_EQ(GetXRAMMemory(&b, 0, 1), 81);
        EXPECT_EQ(SetXRAMMemory(&b, 0, 1), 81);
    }
    {
        // A description without the data register cannot take the SFR route.
        SimConnection c(kPagedC2);
        c.ConnectQuietly();
        c.frame().m_SFR_xdata = 0;
        BYTE b = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetXRAMMemory(&b, 0, 1), 82);
        EXPECT_EQ(SetXRAMMemory(&b, 0, 1), 82);
        testing::internal::GetCapturedStderr();
        // The missing register is noticed before the first transfer, so the refusal with 82 leaves
        // no half-finished access on the chip.
        EXPECT_TRUE(c.HostFrames().empty());
        // Without the register put back, the next read would stop at 82 again and never reach the
        // injected fault.
        c.frame().m_SFR_xdata = 0x84;

        // A refused access (acknowledge 0x03, as on a locked chip) is not reported as read.
        c.sim->InjectFault({qlonsim::FaultKind::Ack, kC2WriteDirect, -1, 3});
        Bytes got(4, 0xEE);
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetXRAMMemory(got.data(), 0, 4), 101);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Failed reading Onboard XRAM. "), std::string::npos) << err;
    }
    // Each route has its own wording, including where the line breaks fall, and the paged C2
    // part's write text has none. The texts are compared exactly, so sharing one message between
    // the routes would fail here.
    struct Case {
        SimChip chip;
        const char* readText;
        const char* writeText;
    } cases[] = {
        {kPagedC2, "Could not read RAM since board\nwas not in the HALT state.",
         "Could not write RAM since board was not in the HALT state."},
        {kBankedC2, "Could not read XRAM since board\nwas not in the HALT state.",
         "Could not write XRAM since board\nwas not in the HALT state."},
        {kPlainJtag, "Could not read RAM since board\nwas not in the HALT state.",
         "Could not write RAM since board\nwas not in the HALT state."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "hardware id " << k.chip.hardwareId);
        SimConnection c(k.chip);
        c.ConnectQuietly();
        Bytes buf(4, 0);
        // 0xFFFE + 3 = 0x10001 passes the end of the 64 KiB space, and the next line wraps past 32
        // bits. Both are refused while the core is still halted, before the run state matters.
        EXPECT_EQ(GetXRAMMemory(buf.data(), 0xFFFE, 3), 48);
        EXPECT_EQ(SetXRAMMemory(buf.data(), 0xFFFFFFFF, 2), 48);
        EXPECT_EQ(GetXRAMMemory(nullptr, 0, 1), 48);
        ASSERT_EQ(SetTargetGo(), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetXRAMMemory(buf.data(), 0, 4), 113);
        EXPECT_EQ(SetXRAMMemory(buf.data(), 0, 4), 113);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(k.readText), std::string::npos) << err;
        EXPECT_NE(err.find(k.writeText), std::string::npos) << err;
    }
}

// ---- the dispatchers ----

TEST(MemoryDispatch, PrivateRamAndTheImageBounds) {
    SimConnection c(kPagedC2);
    CMainFrame& f = c.frame();
    Bytes got(4, 0xEE);
    EXPECT_EQ(f.GetEmulatorMemory(got.data(), 0x30, 4, 3), 112);
    EXPECT_EQ(got, Bytes(4, 0));  // zeros, and said to be no answer
    c.ConnectQuietly();

    const Bytes data{0x12, 0x34};
    // FillMemorySpace takes the first and the last address, both included, whereas
    // GetEmulatorMemory takes a start and a length. The two bytes are 0x30 to 0x31 in one call and
    // 0x30 with 2 in the other.
    ASSERT_EQ(f.FillMemorySpace(3, 0x30, 0x31, data.data()), 0);
    EXPECT_EQ(c.sim->PrivateRam(0x30), 0x12);
    EXPECT_EQ(c.sim->PrivateRam(0x31), 0x34);
    got.assign(2, 0);
    ASSERT_EQ(f.GetEmulatorMemory(got.data(), 0x30, 2, 3), 0);
    EXPECT_EQ(got, data);

    // Each space has its own limits. In space 5, 0x7F lies just below the range and 0xF0 + 0x11 =
    // 0x101 runs past the top. Space 2 ends at 0xFFFF, so two bytes from there do not fit, and the
    // 32-bit wrap is tried on space 0.
    struct Case {
        int space;
        DWORD start;
        unsigned length;
    } outside[] = {{3, 0x40, 2}, {2, 0xFFFF, 2}, {4, 0, 1}, {5, 0x7F, 1}, {5, 0xF0, 0x11}, {0, 0xFFFFFFFF, 2}, {6, 0, 1}};
    Bytes buf(0x20, 0);
    for (const auto& k : outside) {
        SCOPED_TRACE(testing::Message() << "space " << k.space << " start 0x" << std::hex << k.start);
        EXPECT_EQ(f.GetEmulatorMemory(buf.data(), k.start, k.length, k.space), 48);
    }
    EXPECT_EQ(f.FillMemorySpace(3, 0x40, 0x41, data.data()), 48);
    // An end below the start is refused. Taken as a count, 0x30 - 0x31 + 1 is zero, and for larger
    // gaps the unsigned difference would become huge.
    EXPECT_EQ(f.FillMemorySpace(0, 0x31, 0x30, data.data()), 48);
    EXPECT_EQ(f.FillMemorySpace(4, 0, 0, data.data()), 97);
    EXPECT_EQ(f.ReadMemandWriteFile(0x31, 0x30, 0, buf.data()), 48);
}

// ---- code ----

TEST(MemoryCode, LockBytesAndLockedReads) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    const MCUstruct& mcu = *c.frame().m_pMCU;
    c.sim->WriteCode(mcu.dwReadLock, {0xFF});
    Bytes got(16, 0xEE);
    // The call succeeds although it fills only the first of 16 bytes. A caller must not read the
    // rest of the buffer as code after asking for the read-lock address.
    ASSERT_EQ(GetCodeMemory(got.data(), mcu.dwReadLock, 16), 0);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(Bytes(got.begin() + 1, got.end()), Bytes(15, 0xEE));  // one byte only

    // The reserved area is not written.
    BYTE b = 0;
    EXPECT_EQ(SetCodeMemory(&b, mcu.dwReserveStart, 1), 48);

    // A read that meets a locked block is not reported as read, within a page
    // or across two (read again page by page).
    const Bytes code = Pattern(32, 0x40);
    c.sim->WriteCode(0x1F0, code);
    c.sim->InjectFault({qlonsim::FaultKind::ErrorByte3, 0x2E});
    got.assign(16, 0);
    // 0x1F0 + 16 ends exactly at the page boundary 0x200, while the 32-byte read goes on to 0x20F
    // and so touches two pages.
    EXPECT_EQ(GetCodeMemory(got.data(), 0x1F0, 16), 96);
    got.assign(32, 0);
    EXPECT_EQ(GetCodeMemory(got.data(), 0x1F0, 32), 96);
    // The bytes are still delivered along with status 96, so the status, not the contents of the
    // buffer, tells a caller that the read failed.
    EXPECT_EQ(got, code);
}

// ---- scratch pad ----

TEST(MemoryScratch, AWriteKeepsTheBytesItDoesNotWriteAndPsctl) {
    SimConnection c(kScratchJtag);
    c.ConnectQuietly();
    CMainFrame& f = c.frame();
    const DWORD size = f.m_pMCU->dwScratchSz;
    ASSERT_EQ(size, 0x100u);
    // A step of 7 over 256 bytes gives every position a different value, so a lost or shifted byte
    // cannot go unnoticed.
    Bytes all = Pattern(size, 5);
    ASSERT_EQ(SetScratchPadMemory(all.data(), 0, size), 0);
    EXPECT_EQ(c.sim->ReadScratch(0, size), all);

    // The host image is forgotten, as after a new connect: the device keeps the truth.
    std::fill(f.pScratchSpaceBuffer, f.pScratchSpaceBuffer + 1024, BYTE{0});
    // PSCTL is noted before the partial write, since scratch accesses change it on the way and
    // have to leave it as they found it.
    const uint8_t psctl = c.sim->Sfr(0, 0x8F);
    Bytes four{0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(SetScratchPadMemory(four.data(), 0x10, 4), 0);
    // The expected image is the old contents with just four bytes replaced. The other 252 have to
    // be read back from the device, because the cleared host buffer would turn them into zeros.
    std::copy(four.begin(), four.end(), all.begin() + 0x10);
    EXPECT_EQ(c.sim->ReadScratch(0, size), all);
    EXPECT_EQ(c.sim->Sfr(0, 0x8F), psctl);
    Bytes got(size, 0);
    ASSERT_EQ(GetScratchPadMemory(got.data(), 0, size), 0);
    EXPECT_EQ(got, all);
    EXPECT_EQ(c.sim->Sfr(0, 0x8F), psctl);

    // When the device cannot be read first, nothing is erased, and the
    // failed read still puts PSCTL back.
    c.sim->InjectFault({qlonsim::FaultKind::NoAnswer, kJtagReadFlash, 1});
    // The write begins by reading the scratch pad, and that read now gets no answer. Going on
    // regardless would erase bytes whose contents are not known.
    EXPECT_NE(SetScratchPadMemory(four.data(), 0x40, 4), 0);
    EXPECT_EQ(c.sim->ReadScratch(0, size), all);
    EXPECT_EQ(c.sim->Sfr(0, 0x8F), psctl);
}

TEST(MemoryScratch, Refusals) {
    SimConnection c(kScratchJtag);
    Bytes buf(4, 0);
    EXPECT_EQ(GetScratchPadMemory(buf.data(), 0, 4), 112);
    EXPECT_EQ(SetScratchPadMemory(buf.data(), 0, 4), 112);
    c.ConnectQuietly();
    EXPECT_EQ(GetScratchPadMemory(nullptr, 0, 4), 48);
    EXPECT_EQ(SetScratchPadMemory(buf.data(), 0, 0), 48);
    // The scratch pad of this chip has 0x100 bytes, so 0xFF + 2 is one too many; the next line
    // tries the 32-bit wrap.
    EXPECT_EQ(SetScratchPadMemory(buf.data(), 0xFF, 2), 48);
    EXPECT_EQ(GetScratchPadMemory(buf.data(), 0xFFFFFFFF, 2), 48);
}

// ---- program counter and single SFRs ----

TEST(MemoryRegisters, ProgramCounterAndSfrBytes) {
    SimConnection c(kPagedC2);
    DWORD pc = 0;
    EXPECT_EQ(ReadPC(&pc), 112);
    EXPECT_EQ(WritePC(0x100), 112);
    c.ConnectQuietly();
    const MCUstruct& mcu = *c.frame().m_pMCU;
    ASSERT_EQ(WritePC(0x1234), 0);
    EXPECT_EQ(c.sim->Pc(), 0x1234);
    ASSERT_EQ(ReadPC(&pc), 0);
    EXPECT_EQ(pc, 0x1234u);
    EXPECT_EQ(WritePC(mcu.dwReserveStart), 48);
    // dwCodeSz is the first address past the code, so it is refused like the reserved area.
    // Neither refusal may move the program counter, which the following check confirms.
    EXPECT_EQ(WritePC(mcu.dwCodeSz), 48);
    EXPECT_EQ(c.sim->Pc(), 0x1234);

    BYTE v = 0;
    ASSERT_EQ(SetSFRByte(0x90, 0x5A), 0);
    // The write must land on the SFR page that is selected at the time, so the simulator is asked
    // for that page instead of assuming page 0.
    EXPECT_EQ(c.sim->Sfr(c.sim->SfrPage(), 0x90), 0x5A);
    ASSERT_EQ(GetSFRByte(0x90, &v), 0);
    EXPECT_EQ(v, 0x5A);
    // A different value is used for the indirect pair, so a read that returned the earlier 0x5A
    // would be caught.
    ASSERT_EQ(IndSetSFRByte(0x90, 0xA5), 0);
    ASSERT_EQ(IndGetSFRByte(0x90, &v), 0);
    EXPECT_EQ(v, 0xA5);
    EXPECT_EQ(GetSFRByte(0x90, nullptr), 48);

    // With the core running, the program counter can be neither read nor set; both calls give 113,
    // apart from the 112 seen before connecting.
    ASSERT_EQ(SetTargetGo(), 0);
    EXPECT_EQ(ReadPC(&pc), 113);
    EXPECT_EQ(WritePC(0x100), 113);
}

}  // namespace
