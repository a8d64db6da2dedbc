// C2 command frames against a scripted adapter: block frames per space,
// error bytes, banked code, SFR switches put back, OTP status, erase polling,
// page CRCs and identification.
#include <gtest/gtest.h>

#include <functional>

#include "ProtocolLink.h"

namespace {

using qlontest::Bytes;
using qlontest::Cat;
using qlontest::kC2;
using qlontest::kJtag;
using qlontest::Pattern;
using qlontest::ProtocolLink;

using ReadOp = std::function<QLON8051_STATUS(CBoardProtocol&, unsigned, DWORD, BYTE*)>;

// One block read and the frames it must send. The frames also script the adapter: the count at the
// end of each tells how many bytes its answer brings.
struct BlockReadCase {
    const char* name;
    int protocol;
    ReadOp read;
    unsigned n;
    DWORD address;
    std::vector<Bytes> frames;  // the count of each frame is its last byte
};

TEST(C2BlockFrames, ReadsSplitIntoFramesOfAtMostSixtyBytes) {
    // Addresses advance by the bytes moved: 0x80 + 60 = 0xBC, and 0x1234 + 60 = 0x1270 for EMIF,
    // while the external command repeats 0x1234 in each frame. A frame never runs past the end of
    // its address field: 32 bytes at 0xF0 become 16 up to 0xFF and 16 from 0x00. The shared
    // accesses choose 0x28 or 0x2A over C2 and commands 2 or 6 over JTAG.
    const BlockReadCase cases[] = {
        {"direct 61 at 0x80", kC2, &CBoardProtocol::C2ReadDirectBlock, 61, 0x80, {{0x28, 0x80, 60}, {0x28, 0xBC, 1}}},
        {"indirect 200", kC2, &CBoardProtocol::C2ReadIndirectBlock, 200, 0x00,
         {{0x2A, 0x00, 60}, {0x2A, 0x3C, 60}, {0x2A, 0x78, 60}, {0x2A, 0xB4, 20}}},
        {"external keeps its address", kC2, &CBoardProtocol::C2ReadExternalBlock, 100, 0x1234,
         {{0x2C, 0x34, 0x12, 60}, {0x2C, 0x34, 0x12, 40}}},
        {"EMIF advances", kC2, &CBoardProtocol::C2ReadEMIFExternalBlock, 100, 0x1234,
         {{0x3E, 0x34, 0x12, 60}, {0x3E, 0x70, 0x12, 40}}},
        {"direct split where its one-byte address wraps", kC2, &CBoardProtocol::C2ReadDirectBlock, 32, 0xF0,
         {{0x28, 0xF0, 16}, {0x28, 0x00, 16}}},
        {"EMIF split where its two-byte address wraps", kC2, &CBoardProtocol::C2ReadEMIFExternalBlock, 32, 0xFFF0,
         {{0x3E, 0xF0, 0xFF, 16}, {0x3E, 0x00, 0x00, 16}}},
        {"SFR block over C2", kC2, [](CBoardProtocol& p, unsigned n, DWORD a, BYTE* b) { return p.GetISFRBlock(n, b, a); },
         61, 0x80, {{0x28, 0x80, 60}, {0x28, 0xBC, 1}}},
        {"SFR block over JTAG", kJtag,
         [](CBoardProtocol& p, unsigned n, DWORD a, BYTE* b) { return p.GetXSFRBlock(n, b, a); }, 61, 0x80,
         {{2, 2, 0x80, 60}, {2, 2, 0xBC, 1}}},
        {"RAM over C2", kC2, [](CBoardProtocol& p, unsigned n, DWORD a, BYTE* b) { return p.GetRamBlock(n, b, a); }, 2,
         0x30, {{0x2A, 0x30, 2}}},
        {"RAM over JTAG", kJtag, [](CBoardProtocol& p, unsigned n, DWORD a, BYTE* b) { return p.GetRamBlock(n, b, a); },
         100, 0x10, {{6, 2, 0x10, 60}, {6, 2, 0x4C, 40}}},
        {"RAM over JTAG split where the address wraps", kJtag,
         [](CBoardProtocol& p, unsigned n, DWORD a, BYTE* b) { return p.GetRamBlock(n, b, a); }, 20, 0xF8,
         {{6, 2, 0xF8, 8}, {6, 2, 0x00, 12}}},
        {"one SFR", kC2, [](CBoardProtocol& p, unsigned, DWORD a, BYTE* b) { return p.GetSFRregister(a, b); }, 1, 0xE0,
         {{0x28, 0xE0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolLink link(c.protocol);
        Bytes expected;
        for (const auto& f : c.frames) {
            // Each answer continues the byte pattern where the last one ended, 1 to 60 and then
            // from 61, so a frame stored at the wrong offset shows up in the comparison.
            const Bytes answer = Pattern(f.back(), static_cast<uint8_t>(expected.size() + 1));
            // Answers are queued before the call, since the whole exchange takes place inside it.
            link.adapter->Answer(answer);
            expected = Cat(expected, answer);
        }
        Bytes got(c.n, 0);
        EXPECT_EQ(c.read(link.p(), c.n, c.address, got.data()), 0);
        EXPECT_EQ(link.Frames(), c.frames);
        EXPECT_EQ(got, expected);
    }
}

using WriteOp = std::function<QLON8051_STATUS(CBoardProtocol&, unsigned, DWORD, const BYTE*)>;

// One block write. Here a header lists just the bytes before the data; the loop below cuts the
// matching data out of the pattern and appends it.
struct BlockWriteCase {
    const char* name;
    int protocol;
    WriteOp write;
    unsigned n;
    DWORD address;
    std::vector<Bytes> headers;  // each frame's header; its data follow in the same frame
};

TEST(C2BlockFrames, WritesCarryTheirDataInFramesOfAtMostSixtyBytes) {
    // Counts add up to the block: 64 bytes of code at 0x1000 go as 60 and then 4 at 0x103C. Over
    // JTAG, 10 bytes at 0xFC are split into 4 up to 0xFF and 6 from 0x00. External writes keep
    // their address and EMIF writes advance it, just as the reads do.
    const BlockWriteCase cases[] = {
        {"indirect 100 at 0x20", kC2, &CBoardProtocol::C2WriteIndirectBlock, 100, 0x20,
         {{0x2B, 0x20, 60}, {0x2B, 0x5C, 40}}},
        {"direct", kC2, &CBoardProtocol::C2WriteDirectBlock, 3, 0x90, {{0x29, 0x90, 3}}},
        {"external keeps its address", kC2, &CBoardProtocol::C2WriteExternalBlock, 70, 0x1234,
         {{0x2D, 0x34, 0x12, 60}, {0x2D, 0x34, 0x12, 10}}},
        {"EMIF advances", kC2, &CBoardProtocol::C2WriteEMIFExternalBlock, 70, 0x1234,
         {{0x3F, 0x34, 0x12, 60}, {0x3F, 0x70, 0x12, 10}}},
        {"code on a plain part", kC2, &CBoardProtocol::C2WriteProgramBlock, 64, 0x1000,
         {{0x2F, 0x00, 0x10, 60}, {0x2F, 0x3C, 0x10, 4}}},
        {"RAM over C2", kC2, [](CBoardProtocol& p, unsigned n, DWORD a, const BYTE* d) { return p.SetRamBlock(n, a, d); },
         2, 0x40, {{0x2B, 0x40, 2}}},
        {"RAM over JTAG 100 at 0x20", kJtag,
         [](CBoardProtocol& p, unsigned n, DWORD a, const BYTE* d) { return p.SetRamBlock(n, a, d); }, 100, 0x20,
         {{7, 0x20, 60}, {7, 0x5C, 40}}},
        {"RAM over JTAG split where the address wraps", kJtag,
         [](CBoardProtocol& p, unsigned n, DWORD a, const BYTE* d) { return p.JTAGWriteRAMBuf(a, n, d); }, 10, 0xFC,
         {{7, 0xFC, 4}, {7, 0x00, 6}}},
        {"SFR byte over C2", kC2,
         [](CBoardProtocol& p, unsigned, DWORD a, const BYTE* d) { return p.SetSFRregister(a, d[0]); }, 1, 0xA7,
         {{0x29, 0xA7, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolLink link(c.protocol);
        const Bytes data = Pattern(c.n, 0x40);
        std::vector<Bytes> expected;
        size_t offset = 0;
        for (const auto& h : c.headers) {
            // One acknowledge for each frame, because a block goes on to its next frame after the
            // previous one has been accepted.
            link.Ack();
            // The last header byte is the data count, which also moves the offset on to the data
            // of the next frame.
            const size_t k = h.back();
            expected.push_back(Cat(h, Bytes(data.begin() + offset, data.begin() + offset + k)));
            offset += k;
        }
        EXPECT_EQ(c.write(link.p(), c.n, c.address, data.data()), 0);
        EXPECT_EQ(link.Frames(), expected);
    }
}

TEST(C2BlockFrames, SfrByteOverJtagIsCommandThree) {
    // Over C2 a single SFR goes out as a direct block of one byte (0x29). Over JTAG it has this
    // command of its own, with address and value in one frame.
    ProtocolLink link(kJtag);
    link.Ack();
    EXPECT_EQ(link.p().SetISFRByte(0xA7, 0x05), 0);
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{3, 2, 0xA7, 0x05}}));
}

TEST(C2BlockFrames, AFailedFrameEndsTheBlockWithItsStatus) {
    {
        ProtocolLink link;
        link.Ack(0x01);  // the first frame is refused: nothing more is sent
        const Bytes data = Pattern(100);
        // The refusal 0x01 comes back as 114. Of the two frames that 100 bytes need, the second is
        // never sent.
        EXPECT_EQ(link.p().C2WriteIndirectBlock(100, 0x20, data.data()), 114);
        EXPECT_EQ(link.Frames().size(), 1u);
    }
    {
        ProtocolLink link;
        link.adapter->Answer(Pattern(60));  // the second frame's answer never comes
        Bytes got(100, 0);
        EXPECT_EQ(link.p().C2ReadIndirectBlock(100, 0x00, got.data()), 4);
        // Data of the frames that did arrive stay in the caller's buffer although the call fails
        // with 4, so a buffer may be partly filled after an error.
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 60), Pattern(60));
        EXPECT_EQ(link.Frames().size(), 2u);
    }
}

TEST(C2Access, NothingIsSentWhileNotConnected) {
    // Shared accesses and CRC commands that have to test the connection before they build a frame.
    // The read buffers can stay uninitialised because nothing is stored in them.
    const std::function<QLON8051_STATUS(CBoardProtocol&)> ops[] = {
        [](CBoardProtocol& p) { BYTE b[4]; return p.GetISFRBlock(4, b, 0x80); },
        [](CBoardProtocol& p) { BYTE b[4]; return p.GetXSFRBlock(4, b, 0x80); },
        [](CBoardProtocol& p) { return p.SetISFRByte(0x80, 1); },
        [](CBoardProtocol& p) { BYTE b[4]; return p.GetRamBlock(4, b, 0); },
        [](CBoardProtocol& p) { BYTE b[4] = {}; return p.SetRamBlock(4, 0, b); },
        [](CBoardProtocol& p) { BYTE b; return p.GetSFRregister(0x80, &b); },
        [](CBoardProtocol& p) { return p.SetSFRregister(0x80, 1); },
        [](CBoardProtocol& p) { BYTE b[2]; return p.GetPageCRC(1, b); },
        [](CBoardProtocol& p) { return p.C2CRCFlashBlock(1, 0x1234); },
        [](CBoardProtocol& p) { return p.C2CRCFlash32Bit(1, 0x12345678); },
    };
    // Run for both interfaces, since the connection check must come before the choice between C2
    // and JTAG.
    for (int protocol : {kC2, kJtag}) {
        for (size_t i = 0; i < std::size(ops); ++i) {
            SCOPED_TRACE(testing::Message() << "operation " << i << " protocol " << protocol);
            ProtocolLink link(protocol);
            link.t->m_bConnectedState = 0;
            EXPECT_EQ(ops[i](link.p()), 112);
            // An empty report list shows that the 112 was decided in the library and was not an
            // answer of the adapter.
            EXPECT_TRUE(link.adapter->outputReports.empty());
        }
    }
}

// ---- code reads and their error byte ----

TEST(C2CodeRead, ALockedFrameMarksTheWholeBlockLocked) {
    ProtocolLink link;
    // A code read answers with the data and one error byte behind them, 61 bytes for a frame of
    // 60.
    link.adapter->Answer(Cat(Pattern(60, 1), {0}));
    link.adapter->Answer(Cat(Pattern(60, 61), {3}));
    Bytes got(120, 0);
    // Preset to a value that neither answer contains, so an error byte that was never stored would
    // be noticed.
    BYTE error = 0xAA;
    // The call answers 0 although a frame was locked. The lock shows in the error byte alone, so a
    // caller has to look at both.
    EXPECT_EQ(link.p().C2ReadProgramBlock(120, 0x0400, got.data(), &error), 0);
    EXPECT_EQ(error, 3);
    // The error bytes are taken off: the second frame's data follow the first frame's without a
    // gap.
    EXPECT_EQ(got, Pattern(120, 1));
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{0x2E, 0x00, 0x04, 60}, {0x2E, 0x3C, 0x04, 60}}));
}

TEST(C2CodeRead, TheErrorByteIsConsumedEvenWhenNobodyAsksForIt) {
    // With 8-byte reports the error byte of a 7-byte read comes in a report
    // of its own; left unread, the next command would take it as its answer.
    ProtocolLink link(kC2, 12, 8);
    link.adapter->Answer(Pattern(7, 1));
    link.adapter->Answer({0x00});  // the error byte
    link.adapter->Answer({0x5A});  // the SFR read's answer
    Bytes got(7, 0);
    // Passing no place for the error byte must not change how much is read from the adapter.
    ASSERT_EQ(link.p().C2ReadProgramBlock(7, 0x0000, got.data(), nullptr), 0);
    EXPECT_EQ(got, Pattern(7, 1));
    BYTE sfr = 0;
    ASSERT_EQ(link.p().C2ReadSFR(0xE0, &sfr), 0);
    // Had the error byte been left behind, this read would have returned its 0x00 instead of 0x5A.
    EXPECT_EQ(sfr, 0x5A);
}

TEST(C2CodeRead, PlainPartAcrossSixtyFourKiBIsSplitAtTheWrap) {
    ProtocolLink link;
    link.adapter->Answer(Cat(Pattern(16, 1), {0}));
    link.adapter->Answer(Cat(Pattern(16, 17), {0}));
    Bytes got(32, 0);
    BYTE error = 0xAA;
    // 0xFFF0 + 16 = 0x10000 does not fit the two address bytes, so the second frame starts at
    // 0x0000. This part has no bank to select, and no bank SFR frames appear.
    EXPECT_EQ(link.p().C2ReadProgramBlock(32, 0xFFF0, got.data(), &error), 0);
    // Two clear frames give 0, which also replaces the preset 0xAA.
    EXPECT_EQ(error, 0);
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{0x2E, 0xF0, 0xFF, 16}, {0x2E, 0x00, 0x00, 16}}));
}

// ---- banked code ----

// The frames of one bank selection: read the bank SFR, write the bank, read it back.
std::vector<Bytes> SelectBank(BYTE sfr, BYTE bankValue) {
    return {{0x36, sfr, 1}, {0x37, sfr, 1, bankValue}, {0x36, sfr, 1}};
}

// Scripts the three answers one selection takes: the read, the acknowledge and the read-back. Both
// reads give the old value, so the tests expect a selection to succeed without the read-back
// showing the new bank.
void AnswerBankSelection(ProtocolLink& link, BYTE current) {
    link.adapter->Answer({current});
    link.Ack();
    link.adapter->Answer({current});
}

// A linear address with what must reach the target for it: the bank SFR of the part, the value
// written there and the 16-bit address used in the code frame.
struct BankCase {
    WORD hardwareId;
    DWORD linear;
    BYTE sfr;
    BYTE bankValue;
    DWORD window;
};

TEST(C2BankedCode, ReadSelectsTheBankAndReadsThroughTheWindow) {
    // The bank is the linear address divided by 0x8000 and is written to both halves of the SFR:
    // 0x18000 is bank 3, value 0x33, window 0x8000. 0x09000 is bank 1 at 0x9000, and 0x01000 in
    // bank 0 keeps its address. Parts 32 and 42 take the same values but use different SFRs.
    const BankCase cases[] = {
        {32, 0x18000, 0xF5, 0x33, 0x8000}, {32, 0x10000, 0xF5, 0x22, 0x8000}, {32, 0x09000, 0xF5, 0x11, 0x9000},
        {32, 0x01000, 0xF5, 0x00, 0x1000}, {42, 0x18000, 0x84, 0x33, 0x8000}, {42, 0x10100, 0x84, 0x22, 0x8100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hardware id " << c.hardwareId << " linear 0x" << std::hex << c.linear);
        ProtocolLink link(kC2, c.hardwareId);
        // Differs from every bank value in the table, so the restoring write cannot be mistaken
        // for a selection.
        const BYTE saved = 0x07;
        // The bank is read once here to be put back at the end. The selection then reads the SFR
        // again for itself, which is why two answers carry the saved value.
        link.adapter->Answer({saved});
        AnswerBankSelection(link, saved);
        link.adapter->Answer(Cat(Pattern(4), {0}));
        link.Ack();
        Bytes got(4, 0);
        BYTE error = 0xAA;
        EXPECT_EQ(link.p().C2ReadProgramBlock(4, c.linear, got.data(), &error), 0);
        std::vector<Bytes> expected{{0x36, c.sfr, 1}};
        for (auto& f : SelectBank(c.sfr, c.bankValue)) expected.push_back(f);
        expected.push_back({0x2E, static_cast<BYTE>(c.window), static_cast<BYTE>(c.window >> 8), 4});
        // The last frame returns the SFR to its saved value, leaving the target in the bank it was
        // using before the read.
        expected.push_back({0x37, c.sfr, 1, saved});
        EXPECT_EQ(link.Frames(), expected);
        EXPECT_EQ(got, Pattern(4));
        EXPECT_EQ(error, 0);
    }
}

// From 0xFFF0, 16 bytes remain in bank 1 and the other 16 start bank 2 at window 0x8000. Each
// piece has its own selection, but the SFR is saved once before the first piece and restored once
// after the last.
TEST(C2BankedCode, ABlockAcrossABankBoundaryIsSplitAndEachBankSelected) {
    ProtocolLink link(kC2, 32);
    link.adapter->Answer({0x00});
    AnswerBankSelection(link, 0x00);
    link.adapter->Answer(Cat(Pattern(16, 1), {0}));
    AnswerBankSelection(link, 0x11);
    // The lock is reported in the second bank alone, and the error byte of the whole block must
    // still be 3.
    link.adapter->Answer(Cat(Pattern(16, 17), {3}));
    link.Ack();
    Bytes got(32, 0);
    BYTE error = 0;
    EXPECT_EQ(link.p().C2ReadProgramBlock(32, 0xFFF0, got.data(), &error), 0);
    std::vector<Bytes> expected{{0x36, 0xF5, 1}};
    for (auto& f : SelectBank(0xF5, 0x11)) expected.push_back(f);
    expected.push_back({0x2E, 0xF0, 0xFF, 16});
    for (auto& f : SelectBank(0xF5, 0x22)) expected.push_back(f);
    expected.push_back({0x2E, 0x00, 0x80, 16});
    // Restores 0x00, the value from before the first selection, and not 0x11 left by the first
    // piece.
    expected.push_back({0x37, 0xF5, 1, 0x00});
    EXPECT_EQ(link.Frames(), expected);
    EXPECT_EQ(got, Pattern(32, 1));
    EXPECT_EQ(error, 3);
}

TEST(C2BankedCode, TheBankIsPutBackWhenTheTransferFails) {
    {  // read: the code answer never comes
        ProtocolLink link(kC2, 32);
        link.adapter->Answer({0x07});
        AnswerBankSelection(link, 0x07);
        // The lost answer is scripted as two time-outs, so that the acknowledge queued behind them
        // is still there for the restoring write.
        link.adapter->TimeOut();
        link.adapter->TimeOut();
        link.Ack();
        Bytes got(4, 0);
        // The result is the time-out of the transfer. The successful restore after it must not
        // turn the status into 0.
        EXPECT_EQ(link.p().C2ReadProgramBlock(4, 0x18000, got.data(), nullptr), 4);
        EXPECT_EQ(link.Frames().back(), (Bytes{0x37, 0xF5, 1, 0x07}));
    }
    {  // write: the flash refuses the block
        ProtocolLink link(kC2, 42);
        link.adapter->Answer({0x07});
        AnswerBankSelection(link, 0x07);
        // The data frame is answered with 0x03, which comes back as 101. The acknowledge after it
        // belongs to the bank write that follows.
        link.Ack(0x03);
        link.Ack();
        const Bytes data = Pattern(4);
        EXPECT_EQ(link.p().C2WriteProgramBlock(4, 0x10000, data.data()), 101);
        const auto frames = link.Frames();
        // The next check counts back from the end, and an index of size - 2 would wrap around with
        // fewer than two frames.
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[frames.size() - 2], Cat({0x2F, 0x00, 0x80, 4}, data));
        EXPECT_EQ(frames.back(), (Bytes{0x37, 0x84, 1, 0x07}));
    }
}

TEST(C2BankedCode, BankOfALinearAddress) {
    struct Row {
        WORD id;
        DWORD address;
        BYTE bank;
    };
    // 0x7FFF and 0x8000 sit on either side of the first bank boundary. Part 12 is not banked and
    // gives 0 for the same address that is bank 3 on part 7.
    const Row rows[] = {{7, 0x18000, 3}, {32, 0x10000, 2}, {42, 0x8000, 1}, {42, 0x7FFF, 0}, {12, 0x18000, 0}};
    for (const auto& r : rows) {
        ProtocolLink link(kC2, r.id);
        EXPECT_EQ(link.p().CalcBankFromLinearAddr(r.address), r.bank) << r.id << " " << r.address;
    }
}

// ---- SFR switches, OTP status ----

TEST(C2SfrSwitches, PagedWriteRestoresThePageEvenWhenTheWriteFails) {
    // Runs once with the SFR write accepted and once with it refused by 0x02, which becomes 53.
    for (BYTE sfrAck : {BYTE{0x0D}, BYTE{0x02}}) {
        ProtocolLink link;
        link.adapter->Answer({0x0F});  // the page in use
        link.Ack();
        link.Ack(sfrAck);
        link.Ack();
        EXPECT_EQ(link.p().C2WriteSFROnPage(0xC6, 0x55, 0xA7, 0x02), sfrAck == 0x0D ? 0 : 53);
        // The same four frames are expected in both runs: read the page, select page 2, write the
        // SFR, return to page 0x0F. Leaving out the last one after a failure would make later
        // accesses to paged SFRs go to page 2.
        EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{0x36, 0xA7, 1},
                                                     {0x37, 0xA7, 1, 0x02},
                                                     {0x37, 0xC6, 1, 0x55},
                                                     {0x37, 0xA7, 1, 0x0F}}));
    }
}

TEST(C2SfrSwitches, UpperBoundsFlagsSelectPageOneAndRestoreWhatAFailureLeaves) {
    struct Row {
        // Lets one test body drive both setters, whose exchanges differ in nothing but the SFR.
        QLON8051_STATUS (CBoardProtocol::*set)(BYTE);
        BYTE sfr;
    };
    for (const Row& r : {Row{&CBoardProtocol::SetWriteToUpperBoundsFlag, 0xC6}, Row{&CBoardProtocol::SetUpperBoundsFlag, 0xA2}}) {
        // The acknowledge 0x57 refuses the flag write and becomes 52.
        for (BYTE flagAck : {BYTE{0x0D}, BYTE{0x57}}) {
            const bool refused = flagAck != 0x0D;
            ProtocolLink link;
            link.adapter->Answer({0x00});  // page in use
            link.Ack();
            link.adapter->Answer({0x04});  // the flag's value before
            link.Ack(flagAck);
            // A refused flag write brings one more frame, the one that puts the old flag value
            // back, and that frame needs its own acknowledge.
            if (refused) link.Ack();
            link.Ack();
            EXPECT_EQ((link.p().*r.set)(1), refused ? 52 : 0);
            std::vector<Bytes> expected{{0x36, 0xA7, 1}, {0x37, 0xA7, 1, 1}, {0x36, r.sfr, 1}, {0x37, r.sfr, 1, 1}};
            // The flag is put back while page 1 is still selected. Restoring the page first would
            // send this write to another page.
            if (refused) expected.push_back({0x37, r.sfr, 1, 0x04});
            // The page is restored in both runs. After an accepted write the flag keeps its new
            // value and this is the one thing undone.
            expected.push_back({0x37, 0xA7, 1, 0x00});
            EXPECT_EQ(link.Frames(), expected);
        }
    }
}

TEST(C2Otp, StatusBehindTheEnableSfrPutsTheEnableBack) {
    ProtocolLink link(kC2, 24);
    // The enable SFR 0xBF is read first; its old value decides whether it has to be switched on
    // and what is written back.
    link.adapter->Answer({0x00});  // enable was off
    link.Ack();
    link.adapter->Answer({0x81});
    link.Ack();
    BYTE status = 0;
    EXPECT_EQ(link.t->GetOTPStatus(&status), 0);
    EXPECT_EQ(status, 0x81);
    // Status SFR 0xB3 is read between switching the enable on and returning it to 0.
    EXPECT_EQ(link.Frames(),
              (std::vector<Bytes>{{0x36, 0xBF, 1}, {0x37, 0xBF, 1, 1}, {0x36, 0xB3, 1}, {0x37, 0xBF, 1, 0}}));
}

TEST(C2Otp, EnableAlreadyOnIsLeftAlone) {
    ProtocolLink link(kC2, 44);
    link.adapter->Answer({0x01});
    link.adapter->Answer({0x00});
    BYTE status = 0xAA;
    EXPECT_EQ(link.t->GetOTPStatus(&status), 0);
    EXPECT_EQ(status, 0);
    // With the enable already 1 there is no write at all, neither to switch it on nor to put it
    // back, so two reads make up the whole exchange.
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{0x36, 0xBF, 1}, {0x36, 0xB3, 1}}));
}

TEST(C2Otp, AFailedStatusReadStillRestoresTheEnable) {
    ProtocolLink link(kC2, 25);
    link.adapter->Answer({0x00});
    link.Ack();
    // Two time-outs stand for the lost status answer, as in the bank test, leaving the acknowledge
    // for the write that restores the enable.
    link.adapter->TimeOut();
    link.adapter->TimeOut();
    link.Ack();
    BYTE status = 0;
    // The failed read decides the result even though the restore after it succeeds.
    EXPECT_EQ(link.t->GetOTPStatus(&status), 4);
    EXPECT_EQ(link.Frames().back(), (Bytes{0x37, 0xBF, 1, 0x00}));
}

TEST(C2Otp, OtherPartsReadTheirStatusSfr) {
    ProtocolLink link(kC2, 16);
    link.adapter->Answer({0x02});
    BYTE status = 0;
    EXPECT_EQ(link.t->GetOTPStatus(&status), 0);
    EXPECT_EQ(status, 0x02);
    // Part 16 has its status in 0xB7 and needs no enable, so one read is enough.
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{0x36, 0xB7, 1}}));
}

TEST(C2Otp, ProgramWriteUsesTheOtpCommandAndChecksTheStatus) {
    for (BYTE otpStatus : {BYTE{0x00}, BYTE{0x01}}) {
        ProtocolLink link(kC2, 16);
        // Marks the device as one-time programmable, which switches the code write from command
        // 0x2F to 0x33 and adds a status read after the frame.
        link.t->m_bOTPDevice = 1;
        link.Ack();
        link.adapter->Answer({otpStatus});
        const Bytes data = Pattern(3);
        // The acknowledge alone does not count as success: a status of 0x01 read afterwards turns
        // the accepted write into 101.
        EXPECT_EQ(link.p().C2WriteProgramBlock(3, 0x0200, data.data()), otpStatus ? 101 : 0);
        EXPECT_EQ(link.Frames(), (std::vector<Bytes>{Cat({0x33, 0x00, 0x02, 3}, data), {0x36, 0xB7, 1}}));
    }
}

// ---- identification, run control, registers ----

TEST(C2Identify, HardwareIdsAboveSixtyAreNoDevice) {
    // Tries both sides of the limit: 60 is the last id accepted, and 61 answers 112.
    for (BYTE id : {BYTE{60}, BYTE{61}}) {
        ProtocolLink link;
        link.adapter->Answer({id, 0x02});
        WORD hardwareId = 0;
        BYTE revision = 0;
        EXPECT_EQ(link.p().C2GetHardwareID(&hardwareId, &revision), id == 60 ? 0 : 112);
        // Id and revision are filled in even when the id is rejected, so a caller must go by the
        // status and not by the values.
        EXPECT_EQ(hardwareId, id);
        EXPECT_EQ(revision, 2);
        EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{0x22}}));
    }
}

TEST(C2Identify, TargetInfoReadsTheDebugFirmwareOnlyWhenItRuns) {
    for (BYTE dsr : {BYTE{1}, BYTE{0}}) {
        ProtocolLink link;
        link.t->m_bDSR = dsr;
        link.t->m_bDSRDerivative = 0x44;
        link.adapter->Answer({12, 3});
        // Queued in both runs. With m_bDSR at 0 command 0x23 is not sent and this answer stays
        // unread.
        link.adapter->Answer({0x05, 0x67});
        WORD id = 0;
        BYTE revision = 0, dsrRevision = 0xAA, derivative = 0, adapter = 0;
        EXPECT_EQ(link.t->GetTargetInfo(&id, &revision, &dsrRevision, &derivative, &adapter, kC2), 0);
        EXPECT_EQ(id, 12);
        EXPECT_EQ(revision, 3);
        // Without the debug firmware the caller's revision is not touched, which the preset 0xAA
        // shows, while the derivative is filled from the value stored in the transport.
        EXPECT_EQ(dsrRevision, dsr ? 0x05 : 0xAA);
        EXPECT_EQ(derivative, dsr ? 0x67 : 0x44);
        EXPECT_EQ(link.Frames(), dsr ? (std::vector<Bytes>{{0x22}, {0x23}}) : (std::vector<Bytes>{{0x22}}));
        // The identification must leave the read time-out at the 1500 ms that commands use,
        // whatever it sets for its own reads.
        EXPECT_EQ(link.adapter->getTimeoutMs, 1500u);
    }
}

TEST(C2Identify, TargetInfoFailuresComeBackWithTheCommandTimeoutRestored) {
    {
        ProtocolLink link;
        // The check comes before any output, so the results can stay uninitialised here.
        link.t->m_bConnectedState = 0;
        WORD id;
        BYTE a, b, c, d;
        EXPECT_EQ(link.t->GetTargetInfo(&id, &a, &b, &c, &d, kC2), 112);
        EXPECT_TRUE(link.adapter->outputReports.empty());
    }
    {
        ProtocolLink link;
        // 0x3D is 61, one above the highest accepted id.
        link.adapter->Answer({0x3D, 0});
        WORD id;
        BYTE a, b, c, d;
        EXPECT_EQ(link.t->GetTargetInfo(&id, &a, &b, &c, &d, kC2), 112);
        // The early return on a rejected id also has to put the time-out back, or later commands
        // would run with the wrong one.
        EXPECT_EQ(link.adapter->getTimeoutMs, 1500u);
        EXPECT_EQ(link.Frames().size(), 1u);
    }
}

// One command with its scripted answers, expected frames and status. An empty answer list stands
// for an adapter that stays silent.
struct ExchangeCase {
    const char* name;
    std::function<QLON8051_STATUS(ProtocolLink&)> run;
    std::vector<Bytes> answers;
    std::vector<Bytes> frames;
    QLON8051_STATUS status;
};

TEST(C2Commands, SimpleCommandsSendTheirFrameAndMapTheAnswer) {
    // The acknowledge decides the status: 0x0D is 0, 0x01 is 114 and the unknown 0x0E is 49. The
    // stream command sends its 16-bit value low byte first, so 0xFE0C goes out as 0x0C, 0xFE.
    const ExchangeCase cases[] = {
        {"go", [](ProtocolLink& l) { return l.p().C2_GO_Command(); }, {{0x0D}}, {{0x24}}, 0},
        {"halt refused", [](ProtocolLink& l) { return l.p().C2_Halt_Command(); }, {{0x01}}, {{0x25}}, 114},
        {"step", [](ProtocolLink& l) { return l.p().C2_Step_Command(); }, {{0x0D}}, {{0x26}}, 0},
        {"disconnect, odd answer", [](ProtocolLink& l) { return l.p().C2_Disconnect_Cmd(); }, {{0x0E}}, {{0x21}}, 49},
        {"halt poll",
         [](ProtocolLink& l) {
             BYTE h = 0;
             QLON8051_STATUS s = l.p().C2_HaltPoll_Command(&h);
             // A failed exchange passes its own status on. A good exchange with the wrong value
             // becomes -1, which no row expects, so one status column checks both. The register
             // reads below do the same.
             return s ? s : (h == 1 ? 0 : -1);
         },
         {{0x01}}, {{0x27}}, 0},
        {"page erase", [](ProtocolLink& l) { return l.p().C2ProgramPageErase(0x12); }, {{0x0D}}, {{0x30, 0x12}}, 0},
        {"make OTP", [](ProtocolLink& l) { return l.p().C2MakeOTP(); }, {{0x0D}}, {{0x3D}}, 0},
        {"address register write", [](ProtocolLink& l) { return l.p().C2WriteAddrReg(0xB4); }, {{0x0D}},
         {{0x38, 0xB4}}, 0},
        {"data register write", [](ProtocolLink& l) { return l.p().C2WriteDataReg(0x99); }, {{0x0D}},
         {{0x3A, 0x99}}, 0},
        {"address register read",
         [](ProtocolLink& l) {
             BYTE v = 0;
             QLON8051_STATUS s = l.p().C2ReadAddrReg(&v);
             return s ? s : (v == 0xB4 ? 0 : -1);
         },
         {{0xB4}}, {{0x39}}, 0},
        {"data register read",
         [](ProtocolLink& l) {
             BYTE v = 0;
             QLON8051_STATUS s = l.p().C2ReadDataReg(&v);
             return s ? s : (v == 0x42 ? 0 : -1);
         },
         {{0x42}}, {{0x3B}}, 0},
        {"SFR write", [](ProtocolLink& l) { return l.p().C2WriteSFR(0xA7, 3); }, {{0x0D}}, {{0x37, 0xA7, 1, 3}}, 0},
        {"power", [](ProtocolLink& l) { return l.t->SendUSBPowerCommand(8); }, {{0x0D}}, {{0xFE, 8}}, 0},
        {"clock strobe", [](ProtocolLink& l) { return l.t->SendC2ClockStrobeCommand(5); }, {{0x0D}}, {{0x40, 5}}, 0},
        {"stream", [](ProtocolLink& l) { return l.t->SendC2StreamCommand(0xFE0C); }, {{0x0D}},
         {{0x44, 0x0C, 0xFE}}, 0},
        // Nothing answered in time: the read's time-out, not an invalid response.
        {"stream without answer", [](ProtocolLink& l) { return l.t->SendC2StreamCommand(1); }, {}, {{0x44, 1, 0}}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh link for each row keeps unread answers and recorded frames from reaching the
        // next one.
        ProtocolLink link;
        for (const auto& a : c.answers) link.adapter->Answer(a);
        EXPECT_EQ(c.run(link), c.status);
        EXPECT_EQ(link.Frames(), c.frames);
    }
}

// ---- device erase ----

TEST(C2Erase, WaitsForTheAcknowledgeUpToThePartsEraseTime) {
    struct Row {
        WORD id;
        uint64_t limitMs;
    };
    // Parts 28, 32 and 42 get 15 seconds for a full erase and part 12 gets 2.5. No answer is
    // queued, so the wait has to run out.
    for (const Row& r : {Row{28, 15000}, Row{32, 15000}, Row{42, 15000}, Row{12, 2500}}) {
        SCOPED_TRACE(r.id);
        ProtocolLink link(kC2, r.id);
        // Time is taken from the library's clock through the link, the same clock that measures
        // the limit.
        const uint64_t start = link.t.clock.NowMs();
        EXPECT_EQ(link.p().C2UserSpaceErase(), 104);  // the erase did not finish in time
        const uint64_t waited = link.t.clock.NowMs() - start;
        EXPECT_GE(waited, r.limitMs);
        // The limit is tested between reads, so a read begun just before it may finish after it.
        // The margin allows for that and still catches a wait that takes a second full limit.
        EXPECT_LT(waited, r.limitMs + 1000);  // one read timeout at most beyond
        EXPECT_EQ(link.Frames().front(), (Bytes{0x3C}));
    }
}

TEST(C2Erase, TheAcknowledgeEndsTheWait) {
    ProtocolLink link(kC2, 28);
    for (int i = 0; i < 12; ++i) link.adapter->TimeOut();  // twelve polls of silence
    link.Ack();
    EXPECT_EQ(link.p().C2UserSpaceErase(), 0);
    // The acknowledge has been consumed and cannot be taken for the answer to a later command.
    EXPECT_TRUE(link.adapter->inputReports.empty());
}

TEST(C2Erase, AnAcknowledgeOtherThanSuccessIsTheResult) {
    ProtocolLink link(kC2, 12);
    link.Ack(0x0E);  // noise: keep waiting
    link.Ack(0x03);
    // The unknown byte 0x0E does not end the wait, although the disconnect command reports the
    // same byte as 49. The known refusal 0x03 ends it at once with 101, well before the time
    // limit.
    EXPECT_EQ(link.p().C2UserSpaceErase(), 101);
}

// ---- page CRCs ----

TEST(C2Crc, PageCrcIsComparedHighByteFirst) {
    struct Row {
        const char* name;
        std::function<QLON8051_STATUS(CBoardProtocol&)> check;
        Bytes answer;
        Bytes frame;
        QLON8051_STATUS status;
        const char* message;
    };
    // 0x1234 must arrive as 0x12, 0x34; the swapped bytes are a mismatch with status 102. The
    // 32-bit check compares four bytes but its message prints the first two, so a difference in
    // the last byte shows A1B2 on both lines. A lost answer has its own message and keeps the
    // read's status 4.
    const Row rows[] = {
        {"16-bit match", [](CBoardProtocol& p) { return p.C2CRCFlashBlock(5, 0x1234); }, {0x12, 0x34}, {0x31, 5}, 0, ""},
        {"16-bit mismatch", [](CBoardProtocol& p) { return p.C2CRCFlashBlock(5, 0x1234); }, {0x34, 0x12}, {0x31, 5},
         102, "CRC Comparison failed on Page 5.\nCalculated CRC = 1234\nReturned CRC = 3412\n"},
        {"32-bit match", [](CBoardProtocol& p) { return p.C2CRCFlash32Bit(7, 0xA1B2C3D4); },
         {0xA1, 0xB2, 0xC3, 0xD4}, {0x41, 7}, 0, ""},
        {"32-bit mismatch in the low bytes", [](CBoardProtocol& p) { return p.C2CRCFlash32Bit(7, 0xA1B2C3D4); },
         {0xA1, 0xB2, 0xC3, 0xD5}, {0x41, 7}, 102,
         "CRC Comparison failed on Page 7.\nCalculated CRC = A1B2\nReturned CRC = A1B2\n"},
        {"16-bit answer lost", [](CBoardProtocol& p) { return p.C2CRCFlashBlock(5, 0x1234); }, {}, {0x31, 5}, 4,
         "Firmware CRC Command failed.\n"},
        {"JTAG mismatch", [](CBoardProtocol& p) { return p.CRCFlashBlock(9, 0xBEEF); }, {0xBE, 0xEE}, {8, 0, 9}, 102,
         "CRC Comparison failed on Page 9.\nCalculated CRC = BEEF\nReturned CRC = BEEE\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ProtocolLink link;
        // A row without an answer queues nothing, which makes the read time out. Queuing an empty
        // report would be a different case.
        if (!r.answer.empty()) link.adapter->Answer(r.answer);
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.check(link.p()), r.status);
        // Compares the whole output, so a matching CRC must print nothing at all.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
        EXPECT_EQ(link.Frames(), (std::vector<Bytes>{r.frame}));
    }
}

TEST(C2Crc, PageCrcBytesComeAsTheyAre) {
    ProtocolLink link;
    link.adapter->Answer({0xCA, 0xFE});
    BYTE crc[2] = {};
    // GetPageCRC hands over both bytes in the order they arrived, high byte first as the
    // comparisons expect. A caller who wants a number has to combine them: 0xCA, 0xFE is 0xCAFE.
    EXPECT_EQ(link.p().GetPageCRC(3, crc), 0);
    EXPECT_EQ(crc[0], 0xCA);
    EXPECT_EQ(crc[1], 0xFE);
}

}  // namespace
