// JTAG command frames against a scripted adapter: indirect registers, the
// operations that do nothing over C2, chain scans, XSFR access, flash
// transfers, identification and the chain position.
#include <gtest/gtest.h>

#include <functional>

#include "DeviceConfig.h"
#include "ProtocolLink.h"

namespace {

using qlontest::Bytes;
using qlontest::Cat;
using qlontest::kC2;
using qlontest::kJtag;
using qlontest::Pattern;
using qlontest::ProtocolLink;

TEST(JtagIndirect, ReadTakesTheLeftAlignedValue) {
    // Answers arrive low byte first with the register's bits at the top of 24. 40 12 34 reads as
    // 0x341240, and an 18-bit register leaves 24 - 18 = 6 padding bits to shift out, giving
    // 0xD049.
    ProtocolLink link(kJtag);
    link.adapter->Answer({0x40, 0x12, 0x34});
    DWORD value = 0;
    EXPECT_EQ(link.p().GetJTAGIndirectRegister(0x80, 18, &value), 0);
    EXPECT_EQ((value >> 10) & 0xFF, 0x34u);
    EXPECT_EQ((value >> 2) & 0xFF, 0x12u);
    EXPECT_EQ(value, 0x341240u >> 6);
    // A frame is the command, the count of payload bytes and the payload, here the register and
    // its width in bits.
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{12, 2, 0x80, 18}}));
}

TEST(JtagIndirect, WritesSendTheValueRightAlignedLowByteFirst) {
    // Each write travels as command 13 with five payload bytes: register, width and three value
    // bytes. Narrow registers still send all three, so 8-bit values end in two zero bytes.
    struct Row {
        const char* name;
        std::function<QLON8051_STATUS(CBoardProtocol&)> write;
        Bytes frame;
    };
    const Row rows[] = {
        {"flash control with the scratch pad selected",
         [](CBoardProtocol& p) {
             // The selection is only stored here, as the single frame shows, and is merged into
             // the next flash control write: 0x80 with 0x01 goes out as 0x81.
             p.SetJtagFlashSelInfo(0x80);
             return p.SetFlashControl(0x01);
         },
         {13, 5, 0x82, 8, 0x81, 0, 0}},
        {"flash address of a 128 KiB part", [](CBoardProtocol& p) { return p.SetFlashAddress(0x12345, 17); },
         {13, 5, 0x84, 17, 0x45, 0x23, 0x01}},
        {"flash scale", [](CBoardProtocol& p) { return p.SetFlashScale(0x5A); }, {13, 5, 0x85, 8, 0x5A, 0, 0}},
        {"debug-firmware port", [](CBoardProtocol& p) { return p.SendDSRPortCommand(0x2ABCD); },
         {13, 5, 0x80, 18, 0xCD, 0xAB, 0x02}},
        {"breakpoint mask", [](CBoardProtocol& p) { return p.SetJTAGIndirectRegister(0x86, 16, 0x00FF); },
         {13, 5, 0x86, 16, 0xFF, 0, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ProtocolLink link(kJtag);
        link.Ack();
        EXPECT_EQ(r.write(link.p()), 0);
        EXPECT_EQ(link.Frames(), (std::vector<Bytes>{r.frame}));
    }
}

TEST(JtagIndirect, WidthsOverTwentyFourBitsAreRefused) {
    ProtocolLink link(kJtag);
    DWORD value = 7;
    // A value has three bytes on the wire, so 24 bits is the widest register. The refusal comes
    // before anything is sent and leaves the caller's variable alone.
    EXPECT_EQ(link.p().GetJTAGIndirectRegister(0x84, 25, &value), 48);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(link.p().SetJTAGIndirectRegister(0x84, 32, 0), 48);
    EXPECT_TRUE(link.adapter->outputReports.empty());
}

TEST(JtagIndirect, FlashControlReadsBack) {
    ProtocolLink link(kJtag);
    // An 8-bit register has 16 padding bits below it, so its value is the third byte of the
    // answer.
    link.adapter->Answer({0, 0, 0x9C});
    BYTE control = 0;
    EXPECT_EQ(link.p().GetFlashControl(&control), 0);
    EXPECT_EQ(control, 0x9C);
}

TEST(JtagOverC2, FlashSequenceOperationsSendNothing) {
    // These report success over C2, so code shared by both interfaces can run the flash sequence
    // without asking which one is in use.
    const std::function<QLON8051_STATUS(CBoardProtocol&)> ops[] = {
        [](CBoardProtocol& p) { return p.SetFlashAddress(0x1000, 16); },
        [](CBoardProtocol& p) { return p.SetFlashControl(1); },
        [](CBoardProtocol& p) { return p.SetFlashScale(1); },
        [](CBoardProtocol& p) { return p.SendDSRPortCommand(1); },
        [](CBoardProtocol& p) { return p.SetState(1, 2); },
        [](CBoardProtocol& p) { return p.SetJTAGIndirectRegister(0x86, 16, 1); },
    };
    for (size_t i = 0; i < std::size(ops); ++i) {
        ProtocolLink link(kC2);
        EXPECT_EQ(ops[i](link.p()), 0) << i;
        EXPECT_TRUE(link.adapter->outputReports.empty()) << i;
    }
    ProtocolLink link(kC2);
    // The reads also return 0 over C2 but do not touch their outputs. A caller must therefore not
    // take status 0 as proof that the variable was filled, and should set it beforehand.
    DWORD value = 0x1234;
    BYTE control = 0x77;
    EXPECT_EQ(link.p().GetJTAGIndirectRegister(0x80, 18, &value), 0);
    EXPECT_EQ(link.p().GetFlashControl(&control), 0);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(control, 0x77);
    EXPECT_TRUE(link.adapter->outputReports.empty());
}

TEST(JtagConnection, OperationsThatNeedAConnectionRefuseWithout) {
    const std::function<QLON8051_STATUS(CBoardProtocol&)> ops[] = {
        [](CBoardProtocol& p) { return p.ExitDSR(); },
        [](CBoardProtocol& p) { int b; return p.GetDSROutReadyBit(&b); },
        [](CBoardProtocol& p) { DWORD v; return p.GetJTAGIndirectRegister(0x80, 18, &v); },
        [](CBoardProtocol& p) { return p.SetFlashControl(1); },
        [](CBoardProtocol& p) { BYTE v; return p.ReadFlash(&v); },
        [](CBoardProtocol& p) { return p.WriteFlash(1); },
        [](CBoardProtocol& p) { BYTE b[4]; return p.ReadFlashBlock(4, b, 0, nullptr); },
        [](CBoardProtocol& p) { BYTE b[4] = {}; return p.WriteFlashBlock(4, b); },
        [](CBoardProtocol& p) { return p.CRCFlashBlock(1, 0); },
    };
    for (size_t i = 0; i < std::size(ops); ++i) {
        ProtocolLink link(kJtag);
        // Only the connection flag is cleared; the adapter itself is still there. This shows that
        // the operations test the flag before sending, rather than failing on a missing answer.
        link.t->m_bConnectedState = 0;
        EXPECT_EQ(ops[i](link.p()), 112) << i;
        EXPECT_TRUE(link.adapter->outputReports.empty()) << i;
    }
    ProtocolLink link(kJtag);
    link.t->m_bConnectedState = 0;
    // All four outputs start nonzero because GetVersionIDBytes clears them even when it refuses.
    // The OR below is zero only if each one was cleared.
    WORD manufacturer = 1, part = 1;
    BYTE version = 1, adapter = 1;
    EXPECT_EQ(link.p().GetVersionIDBytes(&manufacturer, &part, &version, &adapter), 112);
    EXPECT_EQ(manufacturer | part | version | adapter, 0);
}

TEST(JtagCommands, SimpleCommandsSendTheirFrame) {
    // The answers are queued before the run and consumed in order, so a row needs one for each
    // frame it expects. Rows that also check a result return -1 on a mismatch, which fails the
    // same comparison with 0 as a real error status.
    struct Row {
        const char* name;
        std::function<QLON8051_STATUS(CBoardProtocol&)> run;
        std::vector<Bytes> answers;
        std::vector<Bytes> frames;
    };
    const Row rows[] = {
        {"leave the debug firmware", [](CBoardProtocol& p) { return p.ExitDSR(); }, {{0x0D}}, {{9, 0}}},
        {"run state",
         [](CBoardProtocol& p) {
             // The top bit of the state is not sent: 0x83 goes out as 0x03. The stored copy is
             // shifted up by four bits to 0x30, the position that the IR scan's control byte uses,
             // while the clock value is kept unshifted.
             QLON8051_STATUS s = p.SetState(0x83, 0x05);
             return s ? s : (p.m_bJtagStateCntl == 0x30 && p.m_bJtagClockCntl == 0x05 ? 0 : -1);
         },
         {{0x0D}}, {{11, 2, 0x03, 0x05}}},
        {"out-ready bit",
         [](CBoardProtocol& p) {
             // The answer 0x03 must be reduced to 1; handing back the raw byte would fail here.
             int bit = 0;
             QLON8051_STATUS s = p.GetDSROutReadyBit(&bit);
             return s ? s : (bit == 1 ? 0 : -1);
         },
         {{0x03}}, {{19, 0}}},
        {"flash byte read",
         [](CBoardProtocol& p) {
             BYTE v = 0;
             QLON8051_STATUS s = p.ReadFlash(&v);
             return s ? s : (v == 0xA5 ? 0 : -1);
         },
         {{0xA5}}, {{14, 0}}},
        {"flash byte write", [](CBoardProtocol& p) { return p.WriteFlash(0x3C); }, {{0x0D}}, {{15, 1, 0x3C}}},
        {"chain position", [](CBoardProtocol& p) { return p.SetJTAGDevice(1, 2, 8, 0x110); }, {{0x0D}},
         {{26, 6, 1, 2, 8, 0, 0x10, 0x01}}},
        {"IR scan with the control byte",
         [](CBoardProtocol& p) {
             // The stored clock and state values are joined into the second byte of the scan, 0x04
             // | 0x20 = 0x24. Of 0x1C1 only the low byte C1 is sent. The setup frame before it
             // announces 16 bits.
             p.SetJtagClockControl(0x04);
             p.SetJtagStateControl(0x20);
             return p.IRScan(0x1C1);
         },
         {{0x00}, {0x00, 0x00}}, {{20, 2, 16, 0}, {22, 2, 0xC1, 0x24}}},
        {"flash block write in frames",
         [](CBoardProtocol& p) {
             // At most 60 data bytes go in one frame, so 70 become 60 and 10. Each frame is
             // acknowledged separately and carries its own length, with no address in it.
             const Bytes data = Pattern(70);
             return p.WriteFlashBlock(70, data.data());
         },
         {{0x0D}, {0x0D}}, {Cat({18, 2, 60, 0}, Pattern(60)), Cat({18, 2, 10, 0}, Pattern(10, 61))}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ProtocolLink link(kJtag);
        for (const auto& a : r.answers) link.adapter->Answer(a);
        EXPECT_EQ(r.run(link.p()), 0);
        EXPECT_EQ(link.Frames(), r.frames);
    }
}

TEST(JtagFlash, BlockReadSetsTheFlashAddressBeforeEachFrame) {
    ProtocolLink link(kJtag);
    const BYTE bits = 17;  // the device record's flash address width
    // The width comes from the device record rather than from a constant, and it has to appear in
    // both address frames below.
    link.t->m_pMCU->bCodeAddrBits = bits;
    link.Ack();
    link.adapter->Answer(Pattern(60, 1));
    link.Ack();
    link.adapter->Answer(Pattern(40, 61));
    Bytes got(100, 0);
    BYTE error = 0xAA;
    // The read is cut at 60 bytes, and the address is sent again before the second frame: 0x1000 +
    // 60 = 0x103C, low byte first as 3C 10. The queued answers alternate between acknowledge and
    // data for that reason.
    EXPECT_EQ(link.p().ReadFlashBlock(100, got.data(), 0x1000, &error), 0);
    EXPECT_EQ(got, Pattern(100, 1));
    EXPECT_EQ(error, 0xAA);  // JTAG reads have no error byte
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{13, 5, 0x84, bits, 0x00, 0x10, 0},
                                                 {17, 2, 60, 0},
                                                 {13, 5, 0x84, bits, 0x3C, 0x10, 0},
                                                 {17, 2, 40, 0}}));
}

TEST(JtagFlash, BlockReadOverC2IsACodeRead) {
    ProtocolLink link(kC2);
    // Over C2 the four data bytes are followed by an error byte. It goes to the caller's error
    // variable while the status stays 0, so a caller who looks only at the status misses it.
    link.adapter->Answer(Cat(Pattern(4), {3}));
    Bytes got(4, 0);
    BYTE error = 0;
    EXPECT_EQ(link.p().ReadFlashBlock(4, got.data(), 0x2000, &error), 0);
    EXPECT_EQ(error, 3);
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{0x2E, 0x00, 0x20, 4}}));
}

// ---- DR scans ----

struct ScanCase {
    const char* name;
    int bits;
    Bytes in;
    // The adapter's reply to the setup frame: the most scan bytes it takes in one data frame.
    BYTE largest;
    std::vector<Bytes> dataFrames;
};

TEST(JtagScan, DataIsLeftAlignedAndSentInTheAdaptersChunks) {
    // Data is shifted up until its last bit fills the top of the last byte. For 19 bits that is 24
    // - 19 = 5 places: 0x045500 << 5 = 0x8AA000, sent as 00 A0 8A. Six bits move by two, 0x38 to
    // 0xE0, and 32 bits do not move. Chunking comes after alignment, so a smaller limit splits the
    // same bytes differently.
    const ScanCase cases[] = {
        {"19 bits", 19, {0x00, 0x55, 0x04}, 3, {{22, 3, 0x00, 0xA0, 0x8A}}},
        {"6 bits", 6, {0x38}, 4, {{22, 1, 0xE0}}},
        {"19 bits in chunks of 2", 19, {0x00, 0x55, 0x04}, 2, {{22, 2, 0x00, 0xA0}, {22, 1, 0x8A}}},
        {"32 bits", 32, {0x78, 0x56, 0x34, 0x12}, 4, {{22, 4, 0x78, 0x56, 0x34, 0x12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolLink link(kJtag);
        link.adapter->Answer({c.largest});
        Bytes shiftedOut;
        for (const auto& f : c.dataFrames) {
            // The fill value continues from the bytes already answered, so a chunk stored at the
            // wrong offset in the output would be noticed.
            const Bytes answer = Pattern(f[1], static_cast<uint8_t>(0x90 + shiftedOut.size()));
            link.adapter->Answer(answer);
            shiftedOut = Cat(shiftedOut, answer);
        }
        Bytes out(4, 0);
        EXPECT_EQ(link.p().DRScan(c.bits, c.in.data(), out.data()), 0);
        // The setup frame announces whole bytes, not the exact bit count: 19 becomes 24, 6 becomes
        // 8 and 32 stays 32.
        std::vector<Bytes> frames{{21, 2, static_cast<BYTE>((c.bits + 7) / 8 * 8), 0}};
        frames.insert(frames.end(), c.dataFrames.begin(), c.dataFrames.end());
        EXPECT_EQ(link.Frames(), frames);
        // The bytes shifted out are stored as received, with no alignment undone. Code that wants
        // a value from them has to allow for the padding itself.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + shiftedOut.size()), shiftedOut);
    }
}

TEST(JtagScan, ImpossibleScansAreRefused) {
    // Zero bits leave nothing to shift and 33 would need a fifth byte. Both are refused before the
    // setup frame is sent.
    for (int bits : {0, 33}) {
        ProtocolLink link(kJtag);
        BYTE in[5] = {}, out[5] = {};
        EXPECT_EQ(link.p().DRScan(bits, in, out), 48) << bits;
        EXPECT_TRUE(link.adapter->outputReports.empty());
    }
    ProtocolLink link(kJtag);
    // With a chunk size of zero the scan could never advance, so it stops with 49 after the setup
    // frame instead of looping.
    link.adapter->Answer({0});  // the adapter takes no scan bytes at all
    BYTE in[3] = {1, 2, 3}, out[3] = {};
    EXPECT_EQ(link.p().DRScan(19, in, out), 49);
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{21, 2, 24, 0}}));
}

// ---- XSFR access through the debug logic ----

// Answers one 19-bit DR scan: setup (chunk 3), then the bytes shifted out.
void AnswerScan(ProtocolLink& link, const Bytes& out = {0, 0, 0}) {
    link.adapter->Answer({3});
    link.adapter->Answer(out);
}

void AnswerIRScan(ProtocolLink& link) {
    // The IR scan does not use the setup reply as a chunk limit: it goes on to send its two bytes
    // after a 0 that would stop a DR scan.
    link.adapter->Answer({0});
    link.adapter->Answer({0, 0});
}

TEST(JtagXsfr, WriteShiftsValueAddressAndStrobe) {
    ProtocolLink link(kJtag);
    AnswerIRScan(link);
    // Three DR scans at two frames each follow the two IR frames, which makes eight. The odd
    // indices checked below are the data frames, the even ones their setups.
    for (int i = 0; i < 3; ++i) AnswerScan(link);
    EXPECT_EQ(link.p().JtagXSFRWrite(0x97, 0x5A), 0);
    // [5A 97 cmd] left-aligned by 5 bits: 40 EB 12 (cmd 0) and 40 EB D2 (cmd 6).
    const std::vector<Bytes> frames = link.Frames();
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[1], (Bytes{22, 2, 0xC1, 0}));
    // 0x00975A << 5 = 0x12EB40 and, with command 6 in the third byte, 0x06975A << 5 = 0xD2EB40.
    // Value and address stay the same in all three scans; only the command rises to 6 and falls
    // back to 0, forming the strobe.
    EXPECT_EQ(frames[3], (Bytes{22, 3, 0x40, 0xEB, 0x12}));
    EXPECT_EQ(frames[5], (Bytes{22, 3, 0x40, 0xEB, 0xD2}));
    EXPECT_EQ(frames[7], (Bytes{22, 3, 0x40, 0xEB, 0x12}));
}

TEST(JtagXsfr, WriteReturnsTheFirstFailingScan) {
    ProtocolLink link(kJtag);
    AnswerIRScan(link);
    AnswerScan(link);
    link.adapter->Answer({3});
    link.adapter->TimeOut();  // the strobe scan's answer is lost
    link.adapter->TimeOut();
    // Answers for a further scan are ready, so if the write carried on after the lost strobe it
    // would get them. The count of six frames shows that it stopped: two for the IR scan and two
    // for each DR scan tried.
    AnswerScan(link);
    EXPECT_EQ(link.p().JtagXSFRWrite(0x97, 0x5A), 4);
    EXPECT_EQ(link.Frames().size(), 6u);  // nothing after the failed strobe
}

TEST(JtagXsfr, ReadPollsWhileBusyAndAssemblesTheValue) {
    ProtocolLink link(kJtag);
    AnswerIRScan(link);
    AnswerScan(link);                    // the read request
    AnswerScan(link, {0x01, 0x00, 0});   // busy
    // Bit 0 of the shifted-out data is the busy flag and the value sits just above it, across two
    // bytes: 0x016A >> 1 = 0xB5. The first poll's 0x01 has the flag set, so its data is ignored
    // and another scan is made.
    AnswerScan(link, {0x6A, 0x01, 0});   // done
    BYTE value = 0;
    EXPECT_EQ(link.p().JtagXSFRRead(0xB6, &value), 0);
    EXPECT_EQ(value, 0xB5);
    const std::vector<Bytes> frames = link.Frames();
    ASSERT_EQ(frames.size(), 8u);
    // [00 B6 04] left-aligned by 5 bits.
    EXPECT_EQ(frames[3], (Bytes{22, 3, 0x00, 0xC0, 0x96}));
    // The poll scans shift in zeros, so they fetch the result without starting another request.
    EXPECT_EQ(frames[5], (Bytes{22, 3, 0, 0, 0}));
}

TEST(JtagXsfr, ReadFailuresGiveFF) {
    {
        ProtocolLink link(kJtag);
        AnswerIRScan(link);
        AnswerScan(link);
        // The setup reply arrives but no data follows. The link status 4 is passed on, and the
        // value is forced to FF over its earlier 0.
        link.adapter->Answer({3});  // the poll's data never comes back
        BYTE value = 0;
        EXPECT_EQ(link.p().JtagXSFRRead(0xB6, &value), 4);
        EXPECT_EQ(value, 0xFF);
    }
    {  // busy for good: the poll gives up
        ProtocolLink link(kJtag);
        AnswerIRScan(link);
        AnswerScan(link);
        // More busy answers are queued than the poll may use. Those left over at the end prove
        // that it stopped at its own limit with 52, not because the adapter fell silent, which
        // would have given 4.
        for (int i = 0; i < 1000; ++i) AnswerScan(link, {0x01, 0, 0});
        BYTE value = 0;
        EXPECT_EQ(link.p().JtagXSFRRead(0xB6, &value), 52);
        EXPECT_EQ(value, 0xFF);
        EXPECT_FALSE(link.adapter->inputReports.empty());
    }
}

// ---- identification ----

TEST(JtagIdentify, TargetInfoTakesIdsFromTheIdCodeAndTheFirmwarePort) {
    ProtocolLink link(kJtag);
    const WORD maker = qlon::settings::JtagManufacturer();
    // The identification answer holds the manufacturer low byte first, then the part number in the
    // same order, the revision and the adapter version.
    link.adapter->Answer({static_cast<BYTE>(maker), static_cast<BYTE>(maker >> 8), 42, 0, 0x03, 0x21});
    link.adapter->Answer({0x99});  // provisional firmware revision
    // The firmware port read supplies both the derivative 0x34 and the final firmware revision
    // 0x12, which replaces the provisional 0x99 from the frame before.
    link.adapter->Answer({0x40, 0x12, 0x34});
    WORD id = 0;
    BYTE revision = 0, dsrRevision = 0, derivative = 0, adapter = 0;
    EXPECT_EQ(link.t->GetTargetInfo(&id, &revision, &dsrRevision, &derivative, &adapter, kJtag), 0);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(revision, 3);
    EXPECT_EQ(adapter, 0x21);
    EXPECT_EQ(derivative, 0x34);
    EXPECT_EQ(dsrRevision, 0x12);
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{10, 0}, {16, 0}, {12, 2, 0x80, 18}}));
    // The adapter's receive timeout has to stand at 1500 ms when identification is over; the
    // refused case below checks the same value, so an early return must not skip it.
    EXPECT_EQ(link.adapter->getTimeoutMs, 1500u);
}

TEST(JtagIdentify, AForeignManufacturerIsRefused) {
    ProtocolLink link(kJtag);
    // Only one bit of the high byte differs, so comparing low bytes alone would accept this maker.
    const WORD foreign = static_cast<WORD>(qlon::settings::JtagManufacturer() ^ 0x0100);
    link.adapter->Answer({static_cast<BYTE>(foreign), static_cast<BYTE>(foreign >> 8), 42, 0, 3, 1});
    WORD id = 0;
    BYTE revision = 0, dsrRevision = 0, derivative = 0, adapter = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(link.t->GetTargetInfo(&id, &revision, &dsrRevision, &derivative, &adapter, kJtag), 53);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid ID code returned from device. Confirm hardware power connection.\n");
    // Identification ends at the ID code. The firmware revision and the indirect port are not
    // asked for once the manufacturer is wrong.
    EXPECT_EQ(link.Frames().size(), 1u);
    EXPECT_EQ(link.adapter->getTimeoutMs, 1500u);
}

}  // namespace
