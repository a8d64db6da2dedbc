// Adapter firmware update: the page checksum, the image files, and both
// update procedures end to end against the simulated adapter's bootloader.
#include "BoardIF.h"
#include "SimConnection.h"
#include "TestFrame.h"
#include "boardprotocol.h"

namespace conntest {
namespace {

// The address is 6143, or 0x17FF, the same two bytes that the read frame {0x05, 0x17, 0xFF}
// carries further down. Page 11 lies inside the range the 19-page image covers (pages 2 to 20), so
// the byte keeps its value over an update only if the update reads it first and puts it into the
// page it writes.
constexpr uint32_t kPowerByte = 11 * 512 + 511;  // the debug adapter's power page, last byte

TEST(PageChecksum, KnownValues) {
    Bytes page(512, 0);
    // An all-zero page must sum to zero, so the calculation starts from zero and adds no final
    // constant.
    EXPECT_EQ(CMainFrame::CalculateCS(page.data()), 0x0000);
    page[511] = 0x01;
    // The single set bit sits in the last byte, after 511 zeros, so the result shows the effect of
    // one byte alone: 0x2042 is 0x1021 shifted left once.
    EXPECT_EQ(CMainFrame::CalculateCS(page.data()), 0x2042);  // a bit-15-first CRC would give 0x1021
    page.assign(512, 0xFF);
    EXPECT_EQ(CMainFrame::CalculateCS(page.data()), 0x3776);
}

TEST(PageScrambler, IsItsOwnInverse) {
    Bytes page(512);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
    const Bytes plain = page;
    CMainFrame::EncryptPageData(page.data());
    // Without this check a scrambler that changed nothing would pass the round trip below.
    EXPECT_NE(page, plain);
    CMainFrame::EncryptPageData(page.data());
    EXPECT_EQ(page, plain);
}

// One way to spoil a sound image: damage edits the page list before it is written to disk, and why
// is a fragment that the loader's message must contain, so a rejection for a different reason
// fails the test.
struct BadImage {
    const char* name;
    std::function<void(std::vector<FWStruct>&)> damage;
    const char* why;
};

class ImageFile : public ::testing::TestWithParam<BadImage> {};

// Only the loader runs here, with no connect; the link is needed just for its firmware directory.
// The path has to name the file that WriteImage creates for FirmwareImage::DebugAdapter.
TEST_P(ImageFile, DamageIsFoundBeforeAnythingIsProgrammed) {
    SimConnection c(kPagedC2);
    auto image = MakeImage(19, 2, 0x28);
    GetParam().damage(image);
    const std::string path = c.FirmwareDir() + "/debug-adapter.fw";
    WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapter, image);
    std::vector<FWStruct> loaded;
    std::string why;
    EXPECT_FALSE(qlonfw::LoadImageFile(path, 19, &loaded, &why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// OnePageShort changes the length of the file. The other cases keep all 19 pages, so the length
// check cannot catch them and each must reach the check its fragment names. The last two flip a
// bit on either side of the same comparison, once in the stored checksum and once in the data.
INSTANTIATE_TEST_SUITE_P(
    Damage, ImageFile,
    ::testing::Values(BadImage{"OnePageShort", [](auto& im) { im.pop_back(); }, "bytes"},
                      BadImage{"PageTwice", [](auto& im) { im[3].bPage = im[2].bPage; }, "twice"},
                      BadImage{"PageBeyondTheAdapter", [](auto& im) { im[0].bPage = 200; }, "outside"},
                      BadImage{"WrongChecksum", [](auto& im) { im[5].bLOcrc ^= 1; }, "checksum"},
                      BadImage{"DataChanged", [](auto& im) { im[7].data[100] ^= 0x40; }, "checksum"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ImageFile, AbsentFileIsReported) {
    std::vector<FWStruct> loaded;
    std::string why;
    EXPECT_FALSE(qlonfw::LoadImageFile("/nonexistent/debug-adapter.fw", 19, &loaded, &why));
    EXPECT_TRUE(loaded.empty());
}

// Version 39 is 0x27, one below the 0x28 that a connect accepts without an update, so Connect
// itself has to run the whole procedure.
TEST(FirmwareUpdate, AnOldFirmwareIsReprogrammedAndThePowerByteSurvives) {
    SimConnection c(kPagedC2, "\"firmwareVersion\": 39");
    WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapter, MakeImage(19, 2, 0x28));
    // Set before the connect, because the update reads the byte while connecting. 0x5C is then
    // what must be found again at the end.
    c.sim->SetAdapterFlashByte(kPowerByte, 0x5C);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(c.Connect(), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PX firmware update in progress."), std::string::npos);

    EXPECT_EQ(Connected(), 1);
    EXPECT_EQ(c.frame().m_bPXversion, 0x28);
    EXPECT_EQ(c.sim->AdapterFlashByte(kPowerByte), 0x5C);
    // Samples the first page, the one after the power page and the last one (2 + 19 - 1 = 20),
    // comparing the adapter's flash with the unscrambled page contents.
    for (BYTE page : {2, 12, 20}) {
        const Bytes plain = PlainPage(page, 0x28);
        for (unsigned i : {0u, 1u, 300u}) EXPECT_EQ(c.sim->AdapterFlashByte(page * 512 + i), plain[i]) << int{page};
    }
    const Frames frames = c.HostFrames();
    EXPECT_EQ(Count(frames, {0x03, 0x02, 0x00}), 19u);  // every page written
    EXPECT_EQ(Count(frames, {0x05, 0x17, 0xFF}), 1u);    // the power byte read first
    EXPECT_TRUE(c.sim->Halted());
    EXPECT_EQ(c.sim->Mode(), "firmware");
}

// An update the cable cut anywhere, then connected again: the adapter ends
// up with the new firmware and its own power setting, not the erased byte
// the cut update left where the setting was.
TEST(FirmwareUpdate, AnUpdateCutAnywhereAndRunAgainKeepsThePowerSetting) {
    unsigned reports = 0;
    {
        SimConnection c(kPagedC2, "\"firmwareVersion\": 39");
        WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapter, MakeImage(19, 2, 0x28));
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(c.Connect(), 0);
        ::testing::internal::GetCapturedStderr();
        reports = c.sim->Reports();
    }
    bool cut = false;
    for (unsigned k = 0; k < reports; ++k) {
        SCOPED_TRACE(testing::Message() << "cable pulled after " << k << " reports");
        SimConnection c(kPagedC2, "\"firmwareVersion\": 39");
        WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapter, MakeImage(19, 2, 0x28));
        c.sim->SetAdapterFlashByte(kPowerByte, 0x5C);
        c.sim->InjectFault({.kind = qlonsim::FaultKind::PullCable, .amount = k});
        ::testing::internal::CaptureStderr();
        const QLON8051_STATUS first = c.Connect();
        c.sim->ClearFaults();
        if (first == 0) {
            ASSERT_EQ(DisconnectUSB(false), 0);
        }
        cut = cut || first != 0;
        const QLON8051_STATUS again = c.Connect();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(again, 0) << "first attempt " << first << "\n" << err;
        EXPECT_EQ(c.frame().m_bPXversion, 0x28);
        EXPECT_EQ(c.sim->AdapterFlashByte(kPowerByte), 0x5C) << "first attempt " << first;
        const Bytes plain = PlainPage(12, 0x28);
        EXPECT_EQ(c.sim->AdapterFlashByte(12 * 512 + 300), plain[300]);
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(cut) << "the cable never cut an update";
}

// One adapter kind with the version it starts from, the image it needs and the place of its power
// byte, which differs between kinds.
struct KindCase {
    const char* name;
    const char* kind;
    BYTE oldVersion, newVersion;
    FirmwareImage image;
    unsigned pages;
    unsigned powerPage;
    bool powerKept;  // the second-generation stick's image is not patched
};

class UpdateOfKind : public ::testing::TestWithParam<KindCase> {};

// The first connect must update the adapter, and the second must find nothing to do.
TEST_P(UpdateOfKind, ProgramsItsImageAndConnects) {
    const KindCase& k = GetParam();
    SimConnection c(kPagedC2, std::string("\"kind\": \"") + k.kind + "\", \"firmwareVersion\": " +
                                  std::to_string(k.oldVersion));
    WriteImage(c.FirmwareDir(), k.image, MakeImage(k.pages, 2, k.newVersion));
    // For power page 10 this gives 10 * 512 + 511 = 5631; for page 11 it equals kPowerByte.
    const uint32_t power = k.powerPage * 512 + 511;
    c.sim->SetAdapterFlashByte(power, 0x5C);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(c.Connect(), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.frame().m_bPXversion, k.newVersion);
    EXPECT_EQ(Count(c.HostFrames(), {0x03, 0x02, 0x00}), k.pages);
    // Where the byte is not kept, the flash must hold the image's own last byte of that page.
    // PlainPage is given version 0 although the image carries newVersion, so this comparison
    // relies on that byte not depending on the version.
    EXPECT_EQ(c.sim->AdapterFlashByte(power), k.powerKept ? 0x5C : PlainPage(static_cast<BYTE>(k.powerPage), 0)[511]);
    EXPECT_EQ(c.sim->Mode(), "firmware");
    EXPECT_TRUE(c.sim->Halted());
    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(c.Connect(), 0);  // now current: no second update
    // The frames of both connects are counted together, so an unchanged total proves that the
    // second one wrote no page.
    EXPECT_EQ(Count(c.HostFrames(), {0x03, 0x02, 0x00}), k.pages);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UpdateOfKind,
    ::testing::Values(KindCase{"DebugAdapter", "debug-adapter", 0x27, 0x28, FirmwareImage::DebugAdapter, 19, 11, true},
                      KindCase{"StickV2", "stick-v2", 4, 5, FirmwareImage::StickV2, 17, 10, false},
                      KindCase{"Stick", "stick", 19, 20, FirmwareImage::Pinbar, 20, 10, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Two downloads in one session with different power bytes. A value remembered from the first would
// put 0x11 back in the second, and the last check would fail.
TEST(FirmwareUpdate, ASecondUpdateReadsThePowerByteAnew) {
    SimConnection c(kPagedC2);
    WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapter, MakeImage(19, 2, 0x28));
    ASSERT_EQ(c.Connect(), 0);  // the expected firmware: no update
    EXPECT_EQ(Count(c.HostFrames(), {0x03, 0x02, 0x00}), 0u);
    ::testing::internal::CaptureStderr();
    c.sim->SetAdapterFlashByte(kPowerByte, 0x11);
    // Each download is preceded by a reset of the adapter, here and again before the second one.
    ASSERT_TRUE(c.frame().ResetThePX());
    ASSERT_EQ(c.frame().DownLoadPXfirmware(), 0);
    EXPECT_EQ(c.sim->AdapterFlashByte(kPowerByte), 0x11);
    ASSERT_TRUE(c.frame().ResetThePX());
    // Changed after the reset this time, so the download itself has to read the byte.
    c.sim->SetAdapterFlashByte(kPowerByte, 0x22);
    ASSERT_EQ(c.frame().DownLoadPXfirmware(), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.sim->AdapterFlashByte(kPowerByte), 0x22);
}

// The loader is told a page count but no version, so it cannot reject this sound image. The result
// is therefore 177 with the port closed, not the 35 that an unusable image gives.
TEST(FirmwareUpdate, AnImageCarryingTheWrongVersionFailsTheConnect) {
    SimConnection c(kPagedC2, "\"firmwareVersion\": 39");
    WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapter, MakeImage(19, 2, 0x26));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.Connect(), 177);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Incorrect Firmware version download!"), std::string::npos) << err;
    EXPECT_EQ(Connected(), 0);
    EXPECT_FALSE(c.PortOpen());
}

// The state of the firmware directory before a connect that needs an image. damageFirmware has an
// effect only together with writeFirmware, since otherwise the image is never written.
struct MissingCase {
    const char* name;
    std::string extra;      // adapter description
    bool writeFirmware;     // debug-adapter.fw present and sound
    bool damageFirmware;
};

class UpdateWithoutImage : public ::testing::TestWithParam<MissingCase> {};

TEST_P(UpdateWithoutImage, StopsBeforeTheAdapterIsErasedWithStatus35) {
    const MissingCase& mc = GetParam();
    SimConnection c(kPagedC2, mc.extra);
    auto image = MakeImage(19, 2, 0x28);
    // One flipped checksum bit keeps the length and page numbers valid, so the file is there but
    // unusable.
    if (mc.damageFirmware) image[4].bHIcrc ^= 0x80;
    if (mc.writeFirmware) WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapter, image);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.Connect(), 35);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The message must name both the setting and the directory that was searched, so that a user
    // can tell where the image was expected.
    EXPECT_NE(err.find("QLON_FIRMWARE_DIR"), std::string::npos) << err;
    EXPECT_NE(err.find(c.FirmwareDir()), std::string::npos) << err;
    EXPECT_EQ(Connected(), 0);
    EXPECT_FALSE(c.PortOpen());
    // Resets travel as feature reports starting with 0x40, not as host frames, so they are counted
    // from the raw wire log.
    size_t resets = 0;
    for (const auto& f : c.sim->WireLog())
        resets += f.channel == qlonsim::WireChannel::Feature && f.bytes.size() >= 2 && f.bytes[0] == 0x40;
    EXPECT_EQ(resets, 1u) << "only the reset that starts the bootloader";
    for (const auto& f : c.HostFrames()) {
        EXPECT_NE(f, (Bytes{0x02, 0, 0})) << "a page was erased";
        EXPECT_NE(f, (Bytes{0x03, 0x02, 0x00})) << "a page was written";
    }
}

// In the last case debug-adapter.fw is sound and just the bootloader's own image is absent. The
// connect must stop all the same, before the usable firmware is programmed.
INSTANTIATE_TEST_SUITE_P(
    Images, UpdateWithoutImage,
    ::testing::Values(MissingCase{"FirmwareAbsent", "\"firmwareVersion\": 39", false, false},
                      MissingCase{"FirmwareDamaged", "\"firmwareVersion\": 39", true, true},
                      MissingCase{"BootloaderUpdateAbsent", "\"bootloaderUpdate\": true", true, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Two images are programmed in one connect. The update program takes 14 pages from page 30 (30 to
// 43) and the firmware takes pages 2 to 20, so they do not overlap and page 30 can still be
// checked after both are written.
TEST(BootloaderUpdate, RunsTheUpdateProgramThenTheFirmwareAndConnects) {
    SimConnection c(kPagedC2, "\"bootloaderUpdate\": true, \"bootloaderVersion\": 3");
    WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapterBootloaderUpdate, MakeImage(14, 30, 0));
    WriteImage(c.FirmwareDir(), FirmwareImage::DebugAdapter, MakeImage(19, 2, 0x28));
    c.sim->SetAdapterFlashByte(kPowerByte, 0x5C);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(c.Connect(), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("OSX firmware update in progress."), std::string::npos);
    EXPECT_EQ(Connected(), 1);
    EXPECT_FALSE(c.sim->BootloaderUpdatePending());
    EXPECT_EQ(c.sim->AdapterFlashByte(kPowerByte), 0x5C);
    EXPECT_EQ(c.sim->AdapterFlashByte(30 * 512 + 1), PlainPage(30, 0)[1]);  // update program written
    const Frames frames = c.HostFrames();
    EXPECT_EQ(Count(frames, {0x03, 0x02, 0x00}), 14u + 19u);
    // The next test requires this frame to be absent when the go command starts something other
    // than the update program.
    EXPECT_TRUE(Contains(frames, {0xFB}));
    EXPECT_EQ(c.frame().m_bPXversion, 0x28);
    EXPECT_TRUE(c.sim->Halted());
}

// Scripted bootloader answers: each page accepted with its own checksum,
// then a go that starts a debug firmware instead of the update program.
TEST(BootloaderUpdate, AGoAnsweringAFirmwareVersionEndsItWith177AndNo0xFB) {
    qlontest::TestFrame t;
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = fs::temp_directory_path() / ("qlon-blupdate-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("QLON_FIRMWARE_DIR", dir.c_str(), 1);
    const auto image = MakeImage(14, 30, 0);
    WriteImage(dir.string(), FirmwareImage::DebugAdapterBootloaderUpdate, image);
    WriteImage(dir.string(), FirmwareImage::DebugAdapter, MakeImage(19, 2, 0x28));
    const auto ids = qlon::settings::UsbIds();
    auto adapter = t.hid.Add(ids[0].vid, ids[0].pid, "SN1");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    // Answers are queued before the call and used in order: five for each page, 70 for the 14
    // pages, then two for the go. A changed command order in the update needs the same change
    // here.
    for (const auto& page : image) {
        for (int i = 0; i < 4; ++i) adapter->Answer({0});  // set page, erase, write header, data
        // The high byte comes first. Sending back the image's own checksum makes each page count
        // as correctly written.
        adapter->Answer({page.bHIcrc, page.bLOcrc});
    }
    adapter->Answer({0});     // set page 12
    adapter->Answer({0x28});  // go: a debug firmware, not the update program
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(t->UpdateWrenbootLoadfirmware(), 177);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Bootload Run Command failure: status:00, FWresponse:28."), std::string::npos) << err;
    const Frames frames = adapter->SentFrames();
    // All 14 pages were accepted, so the failure comes from the answer to the go and not from
    // programming.
    EXPECT_EQ(Count(frames, {0x03, 0x02, 0x00}), 14u);
    EXPECT_FALSE(Contains(frames, {0xFB}));
    ::unsetenv("QLON_FIRMWARE_DIR");
    // The variable is removed first, so later tests in this process are not pointed at a deleted
    // directory.
    fs::remove_all(dir);
}

// The refusal must come before anything is sent: the port is open, yet no output report may reach
// the adapter.
TEST(BootloaderUpdate, ASecondGenerationStickIsRefused) {
    qlontest::TestFrame t;
    const auto ids = qlon::settings::UsbIds();
    auto adapter = t.hid.Add(ids[1].vid, ids[1].pid, "SN2");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(t->UpdateWrenbootLoadfirmware(), 176);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(adapter->outputReports.empty());
}

}  // namespace
}  // namespace conntest
