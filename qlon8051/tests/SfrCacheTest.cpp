// The SFR cache end to end: the exports and the cache against the simulated
// adapter (frames on its wire log, the chip's registers and save area), and
// the failure paths against a scripted adapter.
#include <gtest/gtest.h>

#include <functional>

#include "ProtocolLink.h"
#include "SfrSimLink.h"

namespace {

using namespace sfrtest;

constexpr Chip kUnpagedC2{"C2", 1, 0x08};
constexpr Chip kPaged12{"C2", 12, 0x67};
constexpr Chip kPaged57{"C2", 57, 0x10};
constexpr Chip kPaged42{"C2", 42, 0xD0};

// Reads 0x80 to 0xFF through the export, so an SFR's index is its address minus 0x80. The 0xEE
// fill makes a byte the export did not write stand out from a 0.
Bytes ReadAll(QLON8051_STATUS expected = 0) {
    Bytes b(128, 0xEE);
    EXPECT_EQ(GetSFRMemory(b.data(), 0x80, 128), expected);
    return b;
}

// Tells whether a frame starts with the given command byte. Empty frames are skipped because they
// have no first byte to look at.
bool Writes(const Frames& frames, uint8_t command) {
    for (const Bytes& f : frames)
        if (!f.empty() && f[0] == command) return true;
    return false;
}

// The SFR range goes out in pieces of at most 0x3C bytes: 0x80 + 0x3C = 0xBC, 0xBC + 0x3C = 0xF8,
// and the last 8 bytes end at 0xFF. The fourth frame reads 32 bytes from 0x20, below the SFRs, for
// the registers saved at the halt.
const Frames kUnpagedPageRead{{0x28, 0x80, 0x3C}, {0x28, 0xBC, 0x3C}, {0x28, 0xF8, 0x08}, {0x28, 0x20, 0x20}};

// ---- reading ----

TEST(SfrCacheRead, AnUnpagedDeviceIsReadOncePerHaltWithTheSavedRegisters) {
    SfrSimLink link(kUnpagedC2);
    CMainFrame& f = *link.frame;
    // These four writes play the halt's part and put the user's ACC, PSW and DPTR in the save
    // area. DPTR takes two bytes, low byte first, so DPH sits one address above DPL.
    ASSERT_EQ(link.p().SetISFRByte(f.m_ACCSaveAddr, 0x5A), 0);
    ASSERT_EQ(link.p().SetISFRByte(f.m_PSWSaveAddr, 0x18), 0);
    ASSERT_EQ(link.p().SetISFRByte(f.m_DPSaveAddr, 0x34), 0);
    ASSERT_EQ(link.p().SetISFRByte(static_cast<BYTE>(f.m_DPSaveAddr + 1), 0x12), 0);
    link.sim->SetSfr(0, 0x90, 0xA5);  // P1, read live
    link.sim->SetSfr(0, 0x84, 0x77);  // reserved on this device
    link.sim->ClearWireLog();

    const Bytes first = ReadAll();
    EXPECT_EQ(link.HostFrames(), kUnpagedPageRead);
    EXPECT_EQ(first[0xE0 - 0x80], 0x5A);
    EXPECT_EQ(first[0xD0 - 0x80], 0x18);
    EXPECT_EQ(first[0x82 - 0x80], 0x34);
    EXPECT_EQ(first[0x83 - 0x80], 0x12);
    EXPECT_EQ(first[0x90 - 0x80], 0xA5);
    // The chip holds 0x77 here, yet a reserved address shows 0 in the image.
    EXPECT_EQ(first[0x84 - 0x80], 0x00);

    link.sim->ClearWireLog();
    // The second read is answered from the cache: same bytes, no frames.
    EXPECT_EQ(ReadAll(), first);
    EXPECT_TRUE(link.HostFrames().empty());

    // A halt makes the image stale: the next read goes to the target again.
    link.sfr().InvalidateSFRData();
    // The port changes behind the cache, so seeing 0x3C proves a new read and not the old 0xA5.
    link.sim->SetSfr(0, 0x90, 0x3C);
    EXPECT_EQ(ReadAll()[0x90 - 0x80], 0x3C);
    EXPECT_EQ(link.HostFrames(), kUnpagedPageRead);
}

TEST(SfrCacheRead, AFailedPageReadIsReadAgainNextTime) {
    SfrSimLink link(kUnpagedC2);
    link.sim->InjectFault({qlonsim::FaultKind::NoAnswer, 0x28, 1});
    Bytes b(128, 0);
    EXPECT_NE(GetSFRMemory(b.data(), 0x80, 128), 0);
    // The unpaged device keeps its valid flag at index 256, outside the 0 to 255 that a page
    // number can take. A failed read must leave it false, or the next read would return an
    // incomplete image.
    EXPECT_FALSE(link.sfr().m_bSFRDataValid[256]);
    link.sim->ClearWireLog();
    link.sim->SetSfr(0, 0x90, 0x42);
    EXPECT_EQ(ReadAll()[0x90 - 0x80], 0x42);
    // The retry sends the whole sequence again, not just the piece that failed.
    EXPECT_EQ(link.HostFrames(), kUnpagedPageRead);
}

TEST(SfrCacheRead, APageSwitchAnsweredWithAcknowledge3DoesNotFailTheRead) {
    SfrSimLink link(kPaged12);
    link.sim->SetSfr(2, 0xC1, 0x6E);
    // The first 0x29 write of the update is the switch to page 2, so that is the one answered with
    // 3. If it counted as a failure, page 2 would not be marked valid.
    link.sim->InjectFault({qlonsim::FaultKind::Ack, 0x29, 1, 0x03});
    EXPECT_EQ(link.sfr().UpdateSFRPage(2), 0);
    EXPECT_TRUE(link.sfr().m_bSFRDataValid[2]);
    EXPECT_EQ(link.sfr().m_pSFR->SFRData[2][0xC1 - 0x80], 0x6E);
    EXPECT_EQ(link.sim->SfrPage(), 0u);  // switched back
}

TEST(SfrCacheRead, ThePagedDeviceReadsTheCurrentPage) {
    SfrSimLink link(kPaged57);
    link.sim->SetSfr(0, 0xC1, 0x11);
    // The same address holds a different value on each of the two pages, so the byte read tells
    // which page was used.
    link.sim->SetSfr(3, 0xC1, 0x33);
    uint8_t page = 3;
    ASSERT_EQ(SetSFRMemory(&page, 0xA7, 1), 0);
    EXPECT_EQ(link.sim->SfrPage(), 3u);
    EXPECT_EQ(ReadAll()[0xC1 - 0x80], 0x33);
}

// Once the page is known and the core has not run, neither a read nor a
// write asks the target for its page again.
TEST(SfrCacheRead, ASecondReadOrAWriteWithoutAHaltSendsNoPageRead) {
    for (const Chip& chip : {kUnpagedC2, kPaged42}) {
        SCOPED_TRACE(testing::Message() << "hardware id " << chip.hardwareId);
        SfrSimLink link(chip);
        link.sim->SetSfr(0, 0x90, 0x10);
        const Bytes first = ReadAll();
        EXPECT_EQ(first[0x90 - 0x80], 0x10);

        link.sim->ClearWireLog();
        EXPECT_EQ(ReadAll(), first);
        EXPECT_EQ(link.HostFrames(), Frames{});

        uint8_t value = 0x20;
        ASSERT_EQ(SetSFRMemory(&value, 0x90, 1), 0);
        EXPECT_EQ(link.HostFrames(), (Frames{{0x29, 0x90, 0x01, 0x20}}));
        EXPECT_EQ(link.sim->Sfr(0, 0x90), 0x20);
        link.sim->ClearWireLog();
        EXPECT_EQ(ReadAll()[0x90 - 0x80], 0x20);
        EXPECT_EQ(link.HostFrames(), Frames{});

        // After a halt the page is asked for again.
        link.sfr().InvalidateSFRData();
        EXPECT_EQ(ReadAll()[0x90 - 0x80], 0x20);
        const Frames frames = link.HostFrames();
        ASSERT_FALSE(frames.empty());
        if (chip.hardwareId == 42) {
            EXPECT_EQ(frames.front(), (Bytes{0x28, 0xA7, 0x01}));
        } else {
            EXPECT_EQ(frames, kUnpagedPageRead);
        }
    }
}

struct DirectWriteCase {
    const char* what;
    uint8_t sfr;
    bool savedByFirmware;  // the image shows the user's value from the save area, not the live one
};

// A direct write goes past the image; the next read through the image
// shows what the chip holds, not what the image held before the write.
TEST(SfrCacheRead, ADirectWriteIsSeenByTheNextRead) {
    const std::function<QLON8051_STATUS(DWORD, BYTE)> writes[] = {SetSFRByte, IndSetSFRByte};
    for (const Chip& chip : {kUnpagedC2, kPaged42}) {
        for (const auto& write : writes) {
            for (const DirectWriteCase& c : {DirectWriteCase{"P1", 0x90, false}, DirectWriteCase{"ACC", 0xE0, true}}) {
                SCOPED_TRACE(testing::Message() << "hardware id " << chip.hardwareId << ", " << c.what);
                SfrSimLink link(chip);
                const Bytes before = ReadAll();
                const uint8_t value = static_cast<uint8_t>(before[c.sfr - 0x80] ^ 0x5A);
                ASSERT_EQ(write(c.sfr, value), 0);
                EXPECT_EQ(link.sim->Sfr(0, c.sfr), value);
                const uint8_t shown = ReadAll()[c.sfr - 0x80];
                if (c.savedByFirmware)
                    EXPECT_EQ(shown, link.sim->PrivateRam(link.frame->m_ACCSaveAddr));
                else
                    EXPECT_EQ(shown, value);
            }
        }
    }
}

// A direct write of the page register moves the image to that page.
TEST(SfrCacheRead, ADirectPageRegisterWriteSelectsThePageTheNextReadShows) {
    const std::function<QLON8051_STATUS(DWORD, BYTE)> writes[] = {SetSFRByte, IndSetSFRByte};
    for (const auto& write : writes) {
        SfrSimLink link(kPaged42);
        link.sim->SetSfr(0, 0xC1, 0x11);
        link.sim->SetSfr(2, 0xC1, 0x22);
        link.sim->SetSfr(3, 0xC1, 0x33);
        EXPECT_EQ(ReadAll()[0xC1 - 0x80], 0x11);
        ASSERT_EQ(write(0xA7, 2), 0);
        EXPECT_EQ(ReadAll()[0xC1 - 0x80], 0x22);
        ASSERT_EQ(write(0xA7, 3), 0);
        EXPECT_EQ(ReadAll()[0xC1 - 0x80], 0x33);
        ASSERT_EQ(write(0xA7, 0), 0);
        EXPECT_EQ(ReadAll()[0xC1 - 0x80], 0x11);
        EXPECT_EQ(link.sim->SfrPage(), 0u);
    }
}

struct PagedAccessCase {
    const char* what;
    std::function<QLON8051_STATUS(CSFRIF&)> access;
};

// Every page switch of an access on another page fails in turn, lost or
// answered with 3; whatever the chip was left on, the cache's page is the
// chip's, and what a read then shows is that page's.
TEST(SfrPaging, AfterAFailedSwitchThePageTheCacheKnowsIsTheChips) {
    const PagedAccessCase accesses[] = {
        {"page read", [](CSFRIF& s) { return s.UpdateSFRPage(2); }},
        {"paged write", [](CSFRIF& s) { return s.SetSFRregister(0xC1, 0x5A, 2); }},
        {"paged read", [](CSFRIF& s) { BYTE v = 0; return s.GetSFRregister(0xC1, &v, 2); }},
    };
    const qlonsim::Fault faults[] = {{qlonsim::FaultKind::NoAnswer, 0x29, 1}, {qlonsim::FaultKind::Ack, 0x29, 1, 0x03}};
    for (const PagedAccessCase& a : accesses) {
        for (qlonsim::Fault fault : faults) {
            for (unsigned skip = 0; skip < 3; ++skip) {
                SCOPED_TRACE(testing::Message() << a.what << ", fault " << static_cast<int>(fault.kind) << ", skip " << skip);
                SfrSimLink link(kPaged42);
                link.sim->SetSfr(0, 0xC1, 0x11);
                link.sim->SetSfr(2, 0xC1, 0x22);
                ReadAll();  // page 0 known
                fault.skip = skip;
                link.sim->InjectFault(fault);
                a.access(link.sfr());
                link.sim->ClearFaults();
                int page = -1;
                EXPECT_EQ(link.sfr().GetSFRPage(&page), 0);
                EXPECT_EQ(page, static_cast<int>(link.sim->SfrPage()));
                EXPECT_EQ(ReadAll()[0xC1 - 0x80], link.sim->Sfr(link.sim->SfrPage(), 0xC1));
            }
        }
    }
}

struct SavedRegisterCase {
    Chip chip;
    uint8_t pageRegister;
    // With 0 here the page checks are skipped.
    uint8_t userPage;  // kept in the save area on devices whose firmware switches pages
    std::vector<std::pair<uint8_t, uint8_t>> userValues;  // SFRs of page 0 and the user's values
};

// The debug firmware runs with its own page, PSCTL, CLKSEL and FLKEY; the
// image shows the user's values it saved at the halt.
TEST(SfrCacheRead, RegistersTheDebugFirmwareUsesReadAsTheUserLeftThem) {
    const SavedRegisterCase cases[] = {
        {{"C2", 42, 0xD0}, 0xA7, 3, {{0x8F, 0x05}}},
        {kPaged12, 0xA7, 0, {{0x8F, 0x01}, {0xB7, 0xA5}}},
        {{"JTAG", 7, 0x48}, 0x84, 3, {{0x8F, 0x04}}},
    };
    for (const SavedRegisterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "hardware id " << c.chip.hardwareId);
        SfrSimLink link(c.chip);
        CBoardProtocol& p = link.p();
        const bool c2 = link.frame->m_nPXprotocol == 1;
        // The order matters: the core has to run while the user's values are put in place, so that
        // the halt that follows finds them and saves them. On JTAG the resume also needs ExitDSR.
        ASSERT_EQ(c2 ? p.C2_GO_Command() : p.SetState(0, 0), 0);
        if (!c2) {
            ASSERT_EQ(p.ExitDSR(), 0);
        }
        for (const auto& [sfr, value] : c.userValues) link.sim->SetSfr(0, sfr, value);
        ASSERT_EQ(c2 ? p.C2WriteSFR(c.pageRegister, c.userPage) : p.SetSFRregister(c.pageRegister, c.userPage), 0);
        ASSERT_EQ(c2 ? p.C2_Halt_Command() : p.SetState(1, 0), 0);
        // Run and halt went straight to the protocol here, past the exports, so the cache has to
        // be told that its image is stale.
        link.sfr().InvalidateSFRData();
        const Bytes image = ReadAll();
        if (c.userPage != 0) {
            EXPECT_NE(link.sim->SfrPage(), c.userPage);
            EXPECT_EQ(image[c.pageRegister - 0x80], c.userPage);
        }
        for (const auto& [sfr, value] : c.userValues) {
            // The live register must differ from the user's value; otherwise the image check below
            // would also pass on a plain read of the chip.
            EXPECT_NE(link.sim->Sfr(0, sfr), value) << "the halted chip runs its own 0x" << std::hex << int{sfr};
            EXPECT_EQ(image[sfr - 0x80], value) << "SFR 0x" << std::hex << int{sfr};
        }
    }
}

struct PortCase {
    bool locked;
    uint8_t p2;
};

// Id 12 reads P2 of page 0 through the C2 interface's view of the port; a
// locked device shows 0 instead.
TEST(SfrCacheRead, PortTwoComesFromTheC2InterfaceUnlessFlashIsLocked) {
    for (const PortCase& c : {PortCase{false, 0x5C}, PortCase{true, 0x00}}) {
        SCOPED_TRACE(c.locked ? "locked" : "unlocked");
        SfrSimLink link(kPaged12);
        // A zero byte at the read lock address makes the flash count as locked.
        if (c.locked) link.sim->WriteCode(link.frame->m_pMCU->dwReadLock, {0x00});
        link.sim->SetSfr(0, 0xE0, 0x5C);  // what the C2 port read answers
        link.sim->SetSfr(0, 0xA0, 0x77);  // what the debug firmware's read sees
        // The three possible sources give different bytes: 0x5C from the C2 port read, 0x77 from
        // the debug firmware and 0 for a locked device.
        EXPECT_EQ(ReadAll()[0xA0 - 0x80], c.p2);
    }
}

// ---- writing ----

struct PswCase {
    // The saved byte is the written one with bit 0 replaced by the live parity: 0x81 with parity 0
    // gives 0x80, 0x80 with parity 1 gives 0x81, and 0x19 with parity 1 stays 0x19.
    uint8_t liveParity;  // what PSW's bit 0 reads while halted
    uint8_t written;
    uint8_t saved;
};

TEST(SfrCacheWrite, PswKeepsTheLiveParityBit) {
    for (const PswCase& c : {PswCase{0x00, 0x81, 0x80}, PswCase{0x01, 0x80, 0x81}, PswCase{0x01, 0x19, 0x19}}) {
        SCOPED_TRACE(testing::Message() << "write 0x" << std::hex << int{c.written});
        SfrSimLink link(kUnpagedC2);
        const BYTE pswSave = link.frame->m_PSWSaveAddr;
        ReadAll();
        // The parity changes after the image was filled, so the right result needs a fresh read of
        // PSW and not the cached byte.
        link.sim->SetSfr(0, 0xD0, c.liveParity);
        link.sim->ClearWireLog();
        uint8_t value = c.written;
        ASSERT_EQ(SetSFRMemory(&value, 0xD0, 1), 0);
        // The write goes to the save area, not to 0xD0, since the user's PSW is kept there while
        // the core is halted.
        EXPECT_EQ(link.HostFrames(), (Frames{{0x28, 0xD0, 0x01}, {0x29, pswSave, 0x01, c.saved}}));
        EXPECT_EQ(link.sim->PrivateRam(pswSave), c.saved);
    }
}

TEST(SfrCacheWrite, OnlyChangedBytesAreSentAndReservedOnesNever) {
    SfrSimLink link(kUnpagedC2);
    link.sim->SetSfr(0, 0x90, 0x10);
    Bytes image = ReadAll();
    link.sim->ClearWireLog();
    // Unchanged, and reserved on this device (0x84-0x86): nothing goes out.
    image[0x84 - 0x80] = 0x55;
    // Of the 128 bytes written back only 0x84 differs from the image, and as a reserved address it
    // is dropped.
    ASSERT_EQ(SetSFRMemory(image.data(), 0x80, 128), 0);
    EXPECT_TRUE(link.HostFrames().empty());
    EXPECT_EQ(ReadAll()[0x84 - 0x80], 0x00);
    EXPECT_EQ(link.sim->Sfr(0, 0x84), 0x00);

    image[0x90 - 0x80] = 0x20;
    image[0xB0 - 0x80] = 0x5A;
    // The range of 0x21 bytes runs from 0x90 to 0xB0 inclusive. Its two ends changed, so two
    // single-byte writes go out and the 31 bytes between them are skipped.
    ASSERT_EQ(SetSFRMemory(&image[0x90 - 0x80], 0x90, 0x21), 0);
    EXPECT_EQ(link.HostFrames(), (Frames{{0x29, 0x90, 0x01, 0x20}, {0x29, 0xB0, 0x01, 0x5A}}));
    EXPECT_EQ(link.sim->Sfr(0, 0x90), 0x20);
    EXPECT_EQ(link.sim->Sfr(0, 0xB0), 0x5A);
    EXPECT_EQ(link.sfr().m_bSFRModified, 0);
}

TEST(SfrCacheWrite, AWriteBeforeAnyReadIsSentEvenWhenItMatchesTheEmptyImage) {
    SfrSimLink link(kUnpagedC2);
    link.sim->SetSfr(0, 0x90, 0x77);
    uint8_t zero = 0;
    // The image is still empty, so a comparison alone would find 0 equal to 0 and send nothing,
    // leaving 0x77 on the chip. Bytes of a page that was not read yet have to be sent regardless.
    ASSERT_EQ(SetSFRMemory(&zero, 0x90, 1), 0);
    EXPECT_EQ(link.sim->Sfr(0, 0x90), 0x00);
}

struct PageWriteCase {
    Chip chip;
    unsigned pageAfter;
};

// Id 57 stays on the page written to its page register; on id 12 the write
// is undone at the end of the write-back.
TEST(SfrCacheWrite, APageRegisterWriteLeavesThePageByDevice) {
    for (const PageWriteCase& c : {PageWriteCase{kPaged57, 2}, PageWriteCase{kPaged12, 0}}) {
        SCOPED_TRACE(testing::Message() << "hardware id " << c.chip.hardwareId);
        SfrSimLink link(c.chip);
        // Page 2 is loaded first so that its valid flag starts out true; the check after the write
        // then shows whether the write cleared it.
        ASSERT_EQ(link.sfr().UpdateSFRPage(2), 0);
        ReadAll();
        // Changed behind the cache: a later read shows 0x2C only if page 2 is fetched again.
        link.sim->SetSfr(2, 0xC1, 0x2C);
        uint8_t page = 2;
        ASSERT_EQ(SetSFRMemory(&page, 0xA7, 1), 0);
        EXPECT_EQ(link.sim->SfrPage(), c.pageAfter);
        // Where the device stays on page 2, the cached copy must be dropped. Where the page goes
        // back to 0, the copy remains valid.
        EXPECT_EQ(link.sfr().m_bSFRDataValid[2], c.pageAfter != 2);
        if (c.pageAfter == 2) {
            EXPECT_EQ(ReadAll()[0xC1 - 0x80], 0x2C);  // page 2 read anew
        }
    }
}

TEST(SfrCacheWrite, AWriteBackThatFailsKeepsTheUserValueForTheNextOne) {
    SfrSimLink link(kUnpagedC2);
    link.sim->SetSfr(0, 0x90, 0x10);
    ReadAll();
    // A running core refuses the debug firmware's writes; its reads still answer.
    ASSERT_EQ(link.p().C2_GO_Command(), 0);
    uint8_t value = 0x99;
    // The write is refused, but the byte remains marked as modified in the cache, which is what
    // lets a later write-back deliver it.
    EXPECT_EQ(SetSFRMemory(&value, 0x90, 1), 114);
    link.sfr().InvalidateSFRData();  // a state poll in between
    // The write-back before the read fails again; the image keeps the user's byte.
    EXPECT_EQ(ReadAll()[0x90 - 0x80], 0x99);
    EXPECT_EQ(link.sim->Sfr(0, 0x90), 0x10);
    ASSERT_EQ(link.p().C2_Halt_Command(), 0);
    // Once the core is halted, the pending 0x99 goes out without the user setting it again.
    EXPECT_EQ(link.sfr().ProgramSFRs(), 0);
    EXPECT_EQ(link.sim->Sfr(0, 0x90), 0x99);
}

// ---- export checks ----

struct RangeCase {
    DWORD start;
    unsigned length;
    QLON8051_STATUS status;
};

TEST(SfrExports, RangesOutsideTheSfrsAreRefused) {
    SfrSimLink link(kUnpagedC2);
    Bytes b(256, 0);
    // 0xF0 + 0x10 ends exactly at 0x100 and is the longest range allowed from there; one byte more
    // is refused. In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, so a check of the end alone would
    // let it pass.
    for (const RangeCase& c : {RangeCase{0xF0, 0x10, 0}, RangeCase{0xF0, 0x11, 48}, RangeCase{0x7F, 1, 48},
                               RangeCase{0x80, 0, 48}, RangeCase{0xFFFFFFF0u, 0x20, 48}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << " + " << c.length);
        EXPECT_EQ(GetSFRMemory(b.data(), c.start, c.length), c.status);
        EXPECT_EQ(SetSFRMemory(b.data(), c.start, c.length), c.status);
    }
    EXPECT_EQ(GetSFRMemory(nullptr, 0x80, 1), 48);
    EXPECT_EQ(SetSFRMemory(nullptr, 0x80, 1), 48);
    // Clearing the flag is enough to make the exports act as disconnected, although the simulated
    // adapter is still there. The empty log below shows that they return before sending.
    link.frame->m_bConnectedState = 0;
    link.sim->ClearWireLog();
    EXPECT_EQ(GetSFRMemory(b.data(), 0x80, 1), 112);
    EXPECT_EQ(SetSFRMemory(b.data(), 0x80, 1), 112);
    EXPECT_EQ(GetSFRMemory(b.data(), 0x7F, 1), 112);  // the connection is checked before the range
    EXPECT_TRUE(link.HostFrames().empty());
}

// ---- paged single SFRs and failure paths (scripted adapter) ----

using qlontest::ProtocolLink;

// Gives the link its device description directly, without a connect, so the scripted answers of a
// test start with the call under test.
void Describe(ProtocolLink& link, WORD hardwareId, BYTE derivative) {
    ASSERT_EQ(link.t->SetTargetDependencies(0x10, derivative, hardwareId, 0, 0, link.t->m_pMCU), 0);
}

TEST(SfrPaging, ASwitchedPageGoesBackAlsoAfterAFailedRead) {
    // Both ways to read a single SFR on page 1, the register call and the block call, must send
    // the same frames.
    const std::function<QLON8051_STATUS(CMainFrame&, BYTE*)> reads[] = {
        [](CMainFrame& f, BYTE* v) { return f.pSFRIF->GetSFRregister(0xB5, v, 1); },
        [](CMainFrame& f, BYTE* v) { return f.GetXSFRBlock(1, v, 0xB5, 1); },
    };
    for (const auto& read : reads) {
        ProtocolLink link(qlontest::kC2, 12);
        Describe(link, 12, 0x67);
        link.adapter->Answer({0x00});  // the current page
        link.Ack();                    // switched to page 1
        // The first timeout fails the read. The second ends the dropping of queued reports before
        // the next command; without it the acknowledge for the switch back would be thrown away.
        link.adapter->TimeOut();       // the read never answers
        link.adapter->TimeOut();
        link.Ack();  // switched back
        BYTE value = 0;
        EXPECT_NE(read(*link.t, &value), 0);
        // The last frame writes 0x00, the page read at the start, so the page in use before the
        // call is restored even though the read failed.
        EXPECT_EQ(link.Frames(), (Frames{{0x28, 0xA7, 0x01}, {0x29, 0xA7, 0x01, 0x01}, {0x28, 0xB5, 0x01},
                                         {0x29, 0xA7, 0x01, 0x00}}));
    }
}

struct SwitchFailure {
    const char* what;
    std::function<void(ProtocolLink&)> answer;
};

// A page switch that failed may or may not have moved the page: the next
// access asks the target for its page instead of trusting either value.
TEST(SfrPaging, AFailedPageSwitchMakesTheNextAccessAskForThePage) {
    const SwitchFailure failures[] = {
        {"answer lost", [](ProtocolLink& l) { l.adapter->TimeOut(); l.adapter->TimeOut(); }},
        {"acknowledge 3", [](ProtocolLink& l) { l.Ack(0x03); }},
    };
    for (const SwitchFailure& failure : failures) {
        SCOPED_TRACE(failure.what);
        ProtocolLink link(qlontest::kC2, 12);
        Describe(link, 12, 0x67);
        link.t->m_DUTState = 1;
        link.adapter->Answer({0x00});  // the current page
        failure.answer(link);          // the switch to page 1
        BYTE value = 0;
        EXPECT_NE(link.t->pSFRIF->GetSFRregister(0xB5, &value, 1), 0);
        link.adapter->outputReports.clear();
        link.adapter->readMarks.clear();

        link.adapter->Answer({0x01});  // the switch had landed
        link.adapter->Answer({0x5A});
        EXPECT_EQ(link.t->pSFRIF->GetSFRregister(0xB5, &value, 1), 0);
        EXPECT_EQ(value, 0x5A);
        EXPECT_EQ(link.Frames(), (Frames{{0x28, 0xA7, 0x01}, {0x28, 0xB5, 0x01}}));
    }
}

TEST(SfrPaging, APagedWriteAnsweredWithAcknowledge3IsDone) {
    ProtocolLink link(qlontest::kC2, 12);
    Describe(link, 12, 0x67);
    // The answers in order: current page 0, switch to page 0xFF, the data write acknowledged with
    // 3, and the switch back. A 3 on the data write must neither fail the call nor prevent the
    // switch back.
    link.adapter->Answer({0x00});
    link.Ack();
    link.Ack(0x03);
    link.Ack();
    EXPECT_EQ(link.t->pSFRIF->SetSFRregister(0xC5, 0x7B, 0xFF), 0);
    EXPECT_EQ(link.Frames(), (Frames{{0x28, 0xA7, 0x01}, {0x29, 0xA7, 0x01, 0xFF}, {0x29, 0xC5, 0x01, 0x7B},
                                     {0x29, 0xA7, 0x01, 0x00}}));
}

TEST(SfrPaging, APageRegisterWriteOnId5IsDropped) {
    ProtocolLink link(qlontest::kJtag, 5);
    Describe(link, 5, 0x30);
    for (int i = 0; i < 3; ++i) link.adapter->Answer({0x00});  // the page register, each time asked
    const BYTE value = 3;
    EXPECT_EQ(link.t->pSFRIF->WriteSFRsToEmulator(&value, 0x84, 1), 0);
    // Each frame is a read of the page register at 0x84; a write would differ from it and fail
    // here.
    for (const Bytes& f : link.Frames()) EXPECT_EQ(f, (Bytes{0x02, 0x02, 0x84, 0x01}));
    // The dropped byte must not stay marked as modified, or it would be tried again at later
    // write-backs.
    EXPECT_EQ(link.t->pSFRIF->m_pSFR->Flags[0][0x84 - 0x80], 0);
    EXPECT_EQ(link.t->pSFRIF->m_bSFRModified, 0);
}

// ---- USB core registers ----

TEST(SfrUsb, AStoppedUsbClockIsNotedOnceAndFailsTheCheck) {
    ProtocolLink link(qlontest::kC2, 9);
    Describe(link, 9, 0x00);
    // One check takes three answers: CLKSEL reads 0x03, the write of 0x03 with bit 7 set (0x83) is
    // acknowledged, and the read back still shows bit 7. Two rounds are queued for the two calls.
    for (int i = 0; i < 2; ++i) {
        link.adapter->Answer({0x03});  // CLKSEL
        link.Ack();
        link.adapter->Answer({0x83});  // bit 7 stays set: no USB clock
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(link.t->pSFRIF->ConfirmUSBClock(), 82);
    EXPECT_EQ(link.t->pSFRIF->ConfirmUSBClock(), 82);
    // Both calls fail with 82, but the note appears once in the output, so the second call has to
    // remember that it was printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Note: USB address and data registers will not be valid\nuntil USB clock is running.");
    EXPECT_EQ(Bytes(link.Frames()[1]), (Bytes{0x37, 0xA9, 0x01, 0x83}));
}

TEST(SfrUsb, TheUsbRegistersAreSavedAndRestoredInTheirOrder) {
    ProtocolLink link(qlontest::kC2, 9);
    Describe(link, 9, 0x00);
    CSFRIF& sfr = *link.t->pSFRIF;
    link.adapter->Answer({0x21});  // address register
    link.Ack();
    link.adapter->Answer({0x42});  // value
    link.Ack();
    // The index is read by writing 0x8E, which is 0x0E with bit 7 set, to the address register and
    // polling until bit 7 is clear. The answer 0x0E ends the wait at the first poll, and the data
    // register then gives 0x63.
    link.adapter->Answer({0x0E});  // not busy
    link.adapter->Answer({0x63});  // index
    ASSERT_EQ(sfr.SaveUSB_SFRs(), 0);
    EXPECT_EQ(sfr.m_bSaveUSBAddr, 0x21);
    EXPECT_EQ(sfr.m_bSaveUSBValue, 0x42);
    EXPECT_EQ(sfr.m_bSaveUSBIndex, 0x63);
    // The restore is five writes: index, then value, each after its address, and the user's
    // address 0x21 at the end. It has to come last because the steps before it overwrite the
    // address register.
    for (int i = 0; i < 5; ++i) link.Ack();
    ASSERT_EQ(sfr.RestoreUSB_SFRs(), 0);
    EXPECT_EQ(link.Frames(), (Frames{{0x36, 0x96, 0x01},
                                     {0x37, 0x96, 0x01, 0x00},
                                     {0x36, 0x97, 0x01},
                                     {0x37, 0x96, 0x01, 0x8E},
                                     {0x36, 0x96, 0x01},
                                     {0x36, 0x97, 0x01},
                                     {0x37, 0x96, 0x01, 0x0E},
                                     {0x37, 0x97, 0x01, 0x63},
                                     {0x37, 0x96, 0x01, 0x1F},
                                     {0x37, 0x97, 0x01, 0x42},
                                     {0x37, 0x96, 0x01, 0x21}}));
}

TEST(SfrUsb, ABusyBitThatNeverClearsEndsTheWait) {
    SfrSimLink link(kPaged12);  // the simulated chip has no USB core: the busy bit stays as written
    EXPECT_EQ(link.sfr().WriteUSB_Address(0x0E), 52);
    const Frames frames = link.HostFrames();
    // One write of the address, then the full number of polls, after which the call gives up with
    // 52.
    ASSERT_EQ(frames.size(), 1u + CSFRIF::kMaxUSBBusyPolls);
    EXPECT_EQ(frames.front(), (Bytes{0x37, 0x96, 0x01, 0x8E}));
    EXPECT_EQ(frames.back(), (Bytes{0x36, 0x96, 0x01}));
    // Past the first frame there are just reads: the wait does not write the address again.
    EXPECT_FALSE(Writes(Frames(frames.begin() + 1, frames.end()), 0x37));
}

}  // namespace
