// Every export's own checks, in their order (arguments 48, connection 112,
// halted core 113), and one call of each on a simulated adapter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "SimConnection.h"

namespace {

using conntest::Bytes;
using conntest::SimConnection;
namespace fs = std::filesystem;

// A hex file of its own for a test.
class HexFile {
public:
    // The pid keeps names apart between test processes running at once, and the counter between
    // files within one process. The stream is a temporary that dies at the end of its statement,
    // so the text is flushed and closed before a test hands the path to an export.
    explicit HexFile(const std::string& text) {
        path_ = (fs::temp_directory_path() / ("qlon-exports-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(next_++) + ".hex"))
                    .string();
        std::ofstream(path_) << text;
    }
    // Removes the file by name, so the object has to outlive the calls that read it. A failed
    // unlink is ignored.
    ~HexFile() { ::unlink(path_.c_str()); }
    // A copy would hold the same path, and whichever object died first would delete the file under
    // the other.
    HexFile(const HexFile&) = delete;
    HexFile& operator=(const HexFile&) = delete;
    // Points into path_, so the pointer is good only as long as the HexFile lives.
    char* path() { return path_.data(); }

private:
    std::string path_;
    static inline int next_ = 0;
};

// Four bytes 01 02 03 04 at 0x1000.
const char* const kSmallHex = ":0410000001020304E2\n:00000001FF\n";

// One export call with the status it has to return. The lambdas capture the test's locals by
// reference, so a table must not outlive the buffers and variables it names.
struct CheckRow {
    const char* name;
    std::function<QLON8051_STATUS()> call;
    QLON8051_STATUS status;
};

// Runs the rows in table order against whatever connection the test has set up. State is not reset
// between rows, so what one row leaves behind is there for the next. A wrong status is reported
// under the row's name and the rest still run.
void RunRows(const std::vector<CheckRow>& rows) {
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        // What the call prints is captured and thrown away to keep the test output short.
        // GoogleTest allows one stderr capture at a time, so each has to be ended before the next
        // row starts its own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.call(), row.status);
        testing::internal::GetCapturedStderr();
    }
}

// ---- not connected: the argument checks come first, then 112 ----

TEST(ExportChecks, NotConnectedArgumentsFirstThenConnection) {
    SimConnection link(conntest::kPagedC2);  // 256 bytes of RAM, code 0x8000, reserved 0x7E00-0x7FFF
    ASSERT_EQ(link.Connect(), 0);
    ASSERT_EQ(DisconnectUSB(false), 0);  // the device record stays described
    link.sim->ClearWireLog();
    HexFile hex(kSmallHex);
    BYTE buf[32] = {};
    BYTE b = 0;
    WORD w = 0;
    DWORD d = 0;
    int i = 0;
    BOOL release = 0;
    const char* text = nullptr;
    const DWORD kWraps = 0xFFFFFFFFu;
    link.frame().pCodeSpaceBuffer[0x1234] = 0x5A;

    const std::vector<CheckRow> rows = {
        {"USBDebugDevices null", [&] { return USBDebugDevices(nullptr); }, 32},
        {"GetUSBDeviceSN null", [&] { return GetUSBDeviceSN(0, nullptr); }, 32},
        {"GetUSBDeviceSN beyond list", [&] { return GetUSBDeviceSN(99, &text); }, 32},
        {"GetProductName null", [&] { return GetProductName(0, nullptr); }, 32},
        {"SetUSBDevice null", [&] { return SetUSBDevice(nullptr); }, 32},
        {"SetUSBDevice unknown", [&] { return SetUSBDevice("NOSUCH"); }, 32},
        {"GetUSBDevice null", [&] { return GetUSBDevice(nullptr); }, 48},
        {"GetUSBDLLVersion null", [&] { return GetUSBDLLVersion(nullptr); }, 48},
        {"IsUSBConnected", [&] { return IsUSBConnected(nullptr); }, 0},
        {"Connected", [&] { return Connected(); }, 0},
        {"ConnectUSB null serial", [&] { return ConnectUSB(nullptr, 1, 1, true); }, 48},
        {"ConnectUSB interface 2", [&] { return ConnectUSB(SimConnection::kSerial, 2, 1, true); }, 48},
        {"SetJTAGDeviceAndConnectUSB null serial", [&] { return SetJTAGDeviceAndConnectUSB(nullptr, 1, 0, 0, 0, 0); }, 48},
        {"DisconnectUSB", [&] { return DisconnectUSB(false); }, 112},
        {"SetC2ClockStrobe 0", [&] { return SetC2ClockStrobe(0); }, 48},
        {"SetC2ClockStrobe 40", [&] { return SetC2ClockStrobe(40); }, 48},
        {"SetDSRPresent", [&] { return SetDSRPresent(1); }, 0},
        {"SetDSRDerivativeValue", [&] { return SetDSRDerivativeValue(0); }, 0},
        {"GetHardwareID null", [&] { return GetHardwareID(nullptr); }, 48},
        {"GetHardwareID", [&] { return GetHardwareID(&w); }, 112},
        {"GetHardwareRev null", [&] { return GetHardwareRev(nullptr); }, 48},
        {"GetHardwareRev", [&] { return GetHardwareRev(&b); }, 112},
        {"GetDerivativeID null", [&] { return GetDerivativeID(nullptr); }, 48},
        {"GetDerivativeID", [&] { return GetDerivativeID(&b); }, 112},
        {"GetDerivativeRev null", [&] { return GetDerivativeRev(nullptr); }, 48},
        {"GetDerivativeRev", [&] { return GetDerivativeRev(&b); }, 112},
        {"GetDeviceName null", [&] { return GetDeviceName(nullptr); }, 48},
        {"GetDeviceName", [&] { return GetDeviceName(&text); }, 112},
        {"ISupportBanking null", [&] { return ISupportBanking(nullptr); }, 48},
        {"ISupportBanking", [&] { return ISupportBanking(&i); }, 112},
        {"SetTargetGo", [&] { return SetTargetGo(); }, 112},
        {"SetTargetHalt does nothing", [&] { return SetTargetHalt(); }, 0},
        {"TargetStep", [&] { return TargetStep(); }, 112},
        {"TargetReset", [&] { return TargetReset(); }, 112},
        {"GetTargetStatus null", [&] { return GetTargetStatus(nullptr); }, 48},
        {"GetTargetStatus", [&] { return GetTargetStatus(&i); }, 112},
        {"ReadPC null", [&] { return ReadPC(nullptr); }, 48},
        {"ReadPC", [&] { return ReadPC(&d); }, 112},
        {"WritePC", [&] { return WritePC(0x100); }, 112},
        {"GetRAMMemory null", [&] { return GetRAMMemory(nullptr, 0, 1); }, 48},
        {"GetRAMMemory length 0", [&] { return GetRAMMemory(buf, 0, 0); }, 48},
        {"GetRAMMemory past RAM", [&] { return GetRAMMemory(buf, 0xFF, 2); }, 48},
        {"GetRAMMemory wraps", [&] { return GetRAMMemory(buf, kWraps, 2); }, 48},
        {"GetRAMMemory", [&] { return GetRAMMemory(buf, 0xFF, 1); }, 112},
        {"SetRAMMemory null", [&] { return SetRAMMemory(nullptr, 0, 1); }, 48},
        {"SetRAMMemory wraps", [&] { return SetRAMMemory(buf, kWraps, 2); }, 48},
        {"SetRAMMemory", [&] { return SetRAMMemory(buf, 0, 1); }, 112},
        {"GetXRAMMemory null", [&] { return GetXRAMMemory(nullptr, 0, 1); }, 48},
        {"GetXRAMMemory length 0", [&] { return GetXRAMMemory(buf, 0, 0); }, 48},
        {"GetXRAMMemory wraps", [&] { return GetXRAMMemory(buf, kWraps, 2); }, 48},
        {"GetXRAMMemory", [&] { return GetXRAMMemory(buf, 0, 1); }, 112},
        {"SetXRAMMemory wraps", [&] { return SetXRAMMemory(buf, kWraps, 2); }, 48},
        {"SetXRAMMemory", [&] { return SetXRAMMemory(buf, 0, 1); }, 112},
        {"GetCodeMemory null", [&] { return GetCodeMemory(nullptr, 0, 1); }, 48},
        {"GetCodeMemory wraps", [&] { return GetCodeMemory(buf, kWraps - 15, 32); }, 48},
        {"GetCodeMemory", [&] { return GetCodeMemory(buf, 0, 1); }, 112},
        {"SetCodeMemory length 0", [&] { return SetCodeMemory(buf, 0, 0); }, 48},
        {"SetCodeMemory wraps", [&] { return SetCodeMemory(buf, kWraps - 15, 32); }, 48},
        {"SetCodeMemory", [&] { return SetCodeMemory(buf, 0, 1); }, 112},
        {"GetScratchPadMemory null", [&] { return GetScratchPadMemory(nullptr, 0, 1); }, 48},
        {"GetScratchPadMemory", [&] { return GetScratchPadMemory(buf, kWraps, 2); }, 112},  // range: its size once connected
        {"SetScratchPadMemory null", [&] { return SetScratchPadMemory(nullptr, 0, 1); }, 48},
        {"SetScratchPadMemory", [&] { return SetScratchPadMemory(buf, 0, 1); }, 112},
        {"GetSFRMemory null", [&] { return GetSFRMemory(nullptr, 0xF0, 1); }, 48},
        {"GetSFRMemory length 0", [&] { return GetSFRMemory(buf, 0xF0, 0); }, 48},
        {"GetSFRMemory", [&] { return GetSFRMemory(buf, 0xF0, 0x10); }, 112},
        {"SetSFRMemory null", [&] { return SetSFRMemory(nullptr, 0xF0, 1); }, 48},
        {"SetSFRMemory", [&] { return SetSFRMemory(buf, 0xF0, 1); }, 112},
        {"GetSFRByte null", [&] { return GetSFRByte(0x80, nullptr); }, 48},
        {"GetSFRByte", [&] { return GetSFRByte(0x80, &b); }, 112},
        {"SetSFRByte", [&] { return SetSFRByte(0x80, 1); }, 112},
        {"IndGetSFRByte null", [&] { return IndGetSFRByte(0x80, nullptr); }, 48},
        {"NoDSR_GetSFRregister null", [&] { return NoDSR_GetSFRregister(0x80, nullptr); }, 48},
        {"SetClrBP in reserved area", [&] { return SetClrBP(1, 0x7E00); }, 129},
        {"SetClrBP beyond code", [&] { return SetClrBP(1, 0x9000); }, 130},
        {"SetClrBP", [&] { return SetClrBP(1, 0x100); }, 112},
        {"Download null file", [&] { return Download(nullptr, nullptr, nullptr, 0, 0, -1, 0, 0, 0); }, 48},
        {"Download bank 0", [&] { return Download(hex.path(), nullptr, nullptr, 0, 0, 0, 0, 0, 0); }, 48},
        {"Download erase 2", [&] { return Download(hex.path(), nullptr, nullptr, 2, 0, -1, 0, 0, 0); }, 48},
        {"Download", [&] { return Download(hex.path(), nullptr, nullptr, 0, 0, -1, 0, 0, 0); }, 112},
        {"VerifyFlashDownload null file", [&] { return VerifyFlashDownload(nullptr, -1); }, 48},
        {"VerifyFlashDownload", [&] { return VerifyFlashDownload(hex.path(), -1); }, 112},
        {"UserSpaceErase", [&] { return UserSpaceErase(); }, 112},
        {"GetPageCRC null", [&] { return GetPageCRC(0, nullptr); }, 48},
        {"GetPageCRC", [&] { return GetPageCRC(0, buf); }, 112},
        {"DownloadDSR null file", [&] { return DownloadDSR(SimConnection::kSerial, nullptr, 12, 0x67, 1); }, 48},
        {"StartStreaming rate 0", [&] { return StartStreaming(0); }, 48},
        {"ReadStream null", [&] { return ReadStream(4, nullptr); }, 48},
        {"GetQLON8051Version null", [&] { return GetQLON8051Version(nullptr, &b, &release); }, 40},
        {"GetQLON8051Version", [&] { return GetQLON8051Version(&b, &b, &release); }, 0},
        {"GetUSBFirmwareVersion", [&] { return GetUSBFirmwareVersion(); }, 40},
        {"SetAppName null", [&] { SetAppName(nullptr); return 0; }, 0},
    };
    RunRows(rows);
    EXPECT_TRUE(link.HostFrames().empty());
    EXPECT_FALSE(link.PortOpen());
    EXPECT_EQ(link.frame().pCodeSpaceBuffer[0x1234], 0x5A);  // the refused erase kept the image
    EXPECT_STREQ(GetErrorMsg(40), "No place was given for the version.");
    EXPECT_STREQ(GetDLLVersion(), "4.10.01");
}

// ---- never connected, or disconnected: no adapter port is open ----

// Every export that reaches the adapter answers "not connected" before the
// first connect and after a disconnect, also those without a connection check
// of their own, instead of what the closed port's transfer would say.
// Nothing reaches the adapter.
TEST(ExportChecks, WithoutAnOpenAdapterEveryExportThatNeedsItIs112) {
    for (bool connectedBefore : {false, true}) {
        SCOPED_TRACE(connectedBefore ? "after a disconnect" : "before any connect");
        SimConnection link(conntest::kPagedC2);
        if (connectedBefore) {
            ASSERT_EQ(link.Connect(), 0);
            ASSERT_EQ(DisconnectUSB(false), 0);
            link.sim->ClearWireLog();
        }
        HexFile hex(kSmallHex);
        BYTE buf[32] = {};
        BYTE b = 0;
        bool locked = true;
        const std::vector<CheckRow> rows = {
            {"FlashLocked", [&] { return FlashLocked(locked); }, 112},
            {"LockFlash", [&] { return LockFlash(); }, 112},
            {"UserSpaceErase", [&] { return UserSpaceErase(); }, 112},
            {"C2MakeOTP", [&] { return C2MakeOTP(); }, 112},
            {"SendByteCommand", [&] { return SendByteCommand(0x24); }, 112},
            {"IndGetSFRByte", [&] { return IndGetSFRByte(0x80, &b); }, 112},
            {"IndSetSFRByte", [&] { return IndSetSFRByte(0x80, 1); }, 112},
            {"NoDSR_GetSFRregister", [&] { return NoDSR_GetSFRregister(0x80, &b); }, 112},
            {"NoDSR_SetSFRregister", [&] { return NoDSR_SetSFRregister(0x80, 1); }, 112},
            {"StartStreaming", [&] { return StartStreaming(4); }, 112},
            {"ReadStream", [&] { return ReadStream(4, buf); }, 112},
            {"StopStreaming", [&] { return StopStreaming(); }, 112},
            {"GetPageCRC", [&] { return GetPageCRC(0, buf); }, 112},
            {"GetCodeMemory", [&] { return GetCodeMemory(buf, 0, 1); }, 112},
            {"SetCodeMemory", [&] { return SetCodeMemory(buf, 0, 1); }, 112},
            {"GetScratchPadMemory", [&] { return GetScratchPadMemory(buf, 0, 1); }, 112},
            {"SetScratchPadMemory", [&] { return SetScratchPadMemory(buf, 0, 1); }, 112},
            {"GetSFRByte", [&] { return GetSFRByte(0x80, &b); }, 112},
            {"SetSFRByte", [&] { return SetSFRByte(0x80, 1); }, 112},
            {"SetTargetGo", [&] { return SetTargetGo(); }, 112},
            {"TargetStep", [&] { return TargetStep(); }, 112},
            {"TargetReset", [&] { return TargetReset(); }, 112},
            {"DisconnectUSB", [&] { return DisconnectUSB(false); }, 112},
            {"Download", [&] { return Download(hex.path(), nullptr, nullptr, 1, 0, -1, 1, 0, 0); }, 112},
            {"VerifyFlashDownload", [&] { return VerifyFlashDownload(hex.path(), -1); }, 112},
        };
        RunRows(rows);
        EXPECT_TRUE(locked) << "a failed FlashLocked gives no answer";
        EXPECT_TRUE(link.HostFrames().empty());
        EXPECT_FALSE(link.PortOpen());
    }
}

// ---- connected: range checks against the device, then the halted core ----

TEST(ExportChecks, ConnectedRangesAndTheHaltedCore) {
    SimConnection link(conntest::kPagedC2);
    link.ConnectQuietly();
    BYTE buf[32] = {};
    DWORD d = 0;
    // Written straight into the simulated chip, past the exports. 0x7DFF is the last address below
    // the reserved area, which starts at 0x7E00.
    link.sim->WriteCode(0x7DFF, {0xA5});  // the lock byte
    std::memset(buf, 0xEE, sizeof buf);
    // These rows need the core halted. SFR addresses run from 0x80 to 0xFF, so 0xF0 + 0x10 = 0x100
    // just fits, 0x11 bytes are one too many, and 0x7F lies below the start. 0xFFFFFFF0 + 0x20
    // would wrap to 0x10 and must still be refused. An existing connection is noticed before the
    // interface number is checked: interface 2 gives 161 here but 48 when disconnected. ReadPC has
    // to stay behind the accepted WritePC, because its result is compared after the run.
    const std::vector<CheckRow> halted = {
        {"ConnectUSB while connected", [&] { return ConnectUSB(SimConnection::kSerial, 1, 1, true); }, 161},
        {"ConnectUSB interface 2 while connected", [&] { return ConnectUSB(SimConnection::kSerial, 2, 1, true); }, 161},
        {"SetC2ClockStrobe 39", [&] { return SetC2ClockStrobe(39); }, 0},
        {"GetSFRMemory 0xF0 + 0x10", [&] { return GetSFRMemory(buf, 0xF0, 0x10); }, 0},
        {"GetSFRMemory 0xF0 + 0x11", [&] { return GetSFRMemory(buf, 0xF0, 0x11); }, 48},
        {"GetSFRMemory 0x7F", [&] { return GetSFRMemory(buf, 0x7F, 1); }, 48},
        {"GetSFRMemory wraps", [&] { return GetSFRMemory(buf, 0xFFFFFFF0u, 0x20); }, 48},
        {"GetRAMMemory last byte", [&] { return GetRAMMemory(buf, 0xFF, 1); }, 0},
        {"GetRAMMemory past RAM", [&] { return GetRAMMemory(buf, 0xFF, 2); }, 48},
        {"WritePC in reserved area", [&] { return WritePC(0x7E00); }, 48},
        {"WritePC beyond code", [&] { return WritePC(0x8000); }, 48},
        {"WritePC", [&] { return WritePC(0x0123); }, 0},
        {"ReadPC", [&] { return ReadPC(&d); }, 0},
    };
    RunRows(halted);
    // The value that the last row read back, as set by the accepted WritePC just before it.
    EXPECT_EQ(d, 0x0123u);

    // The SFR and RAM rows have written into buf, so it is filled again. A byte that still reads
    // 0xEE after the next call was not written by it.
    std::memset(buf, 0xEE, sizeof buf);
    // Sixteen bytes are asked for, but only 0x7DFF lies below the reserved area at 0x7E00. The
    // read is cut short there and still returns 0, so a caller cannot tell from the status that
    // fewer bytes came back.
    EXPECT_EQ(GetCodeMemory(buf, 0x7DFF, 16), 0);  // the lock byte alone
    EXPECT_EQ(buf[0], 0xA5);
    EXPECT_EQ(buf[1], 0xEE);

    // From here on the core runs, so calls that need it halted are expected to give 113.
    ASSERT_EQ(SetTargetGo(), 0);
    // The order of the checks differs between exports. GetRAMMemory looks at its arguments first,
    // so null still gives 48. WritePC looks at the core first, so 0x8000 gives 113 here although
    // it gave 48 while halted.
    const std::vector<CheckRow> running = {
        {"ReadPC", [&] { return ReadPC(&d); }, 113},
        {"WritePC", [&] { return WritePC(0x100); }, 113},
        {"SetClrBP", [&] { return SetClrBP(1, 0x100); }, 113},
        {"GetRAMMemory", [&] { return GetRAMMemory(buf, 0, 1); }, 113},
        {"SetRAMMemory", [&] { return SetRAMMemory(buf, 0, 1); }, 113},
        {"GetXRAMMemory", [&] { return GetXRAMMemory(buf, 0, 1); }, 113},
        {"SetXRAMMemory", [&] { return SetXRAMMemory(buf, 0, 1); }, 113},
        {"GetRAMMemory arguments first", [&] { return GetRAMMemory(nullptr, 0, 1); }, 48},
        {"WritePC beyond code", [&] { return WritePC(0x8000); }, 113},
    };
    RunRows(running);
    // The refused calls must not have stopped the core in order to do their work.
    EXPECT_FALSE(link.sim->Halted());
}

// ---- one call of each on a connected, halted target ----

struct CallRow {
    // One scenario for a freshly connected target. The name goes into the failure trace.
    const char* name;
    // The simulated part to connect to. It is not owned, and it is dereferenced without a check,
    // so it must not be null.
    const conntest::SimChip* chip;
    // Has to return void because ASSERT_ macros leave the function they stand in. A failed ASSERT_
    // therefore ends its own row only, and the loop goes on with the next.
    std::function<void(SimConnection&)> call;  // asserts the status and what the call did
};

TEST(ExportCalls, EachExportOnASimulatedAdapter) {
    const conntest::SimChip* c2 = &conntest::kPagedC2;
    const conntest::SimChip* jtag = &conntest::kBankedJtag;  // has a scratch pad
    const conntest::SimChip* banked = &conntest::kBankedC2;
    const std::vector<CallRow> rows = {
        {"USBDebugDevices", c2, [](SimConnection&) {
             DWORD n = 0;
             EXPECT_EQ(USBDebugDevices(&n), 0);
             // A lower bound, not an exact count, so further adapters in the list do not fail the
             // row.
             EXPECT_GE(n, 1u);
         }},
        {"GetUSBDeviceSN and GetProductName", c2, [](SimConnection&) {
             DWORD n = 0;
             ASSERT_EQ(USBDebugDevices(&n), 0);
             bool found = false;
             // Searches for the simulated adapter by serial instead of expecting it at a fixed
             // index. The same index has to give both its serial and a product name that is not
             // empty.
             for (DWORD k = 0; k < n; ++k) {
                 const char* serial = nullptr;
                 const char* product = nullptr;
                 ASSERT_EQ(GetUSBDeviceSN(k, &serial), 0);
                 ASSERT_EQ(GetProductName(k, &product), 0);
                 found = found || (std::string(serial) == SimConnection::kSerial && *product);
             }
             EXPECT_TRUE(found);
         }},
        {"SetUSBDevice and GetUSBDevice", c2, [](SimConnection&) {
             // The selected name comes back in the spelling it was given, lower case included.
             EXPECT_EQ(SetUSBDevice("simc1"), 0);
             const char* selected = nullptr;
             EXPECT_EQ(GetUSBDevice(&selected), 0);
             EXPECT_STREQ(selected, "simc1");
         }},
        {"GetUSBDLLVersion", c2, [](SimConnection&) {
             const char* version = nullptr;
             EXPECT_EQ(GetUSBDLLVersion(&version), 0);
             EXPECT_TRUE(version && *version);
         }},
        {"Connected and IsUSBConnected", c2, [](SimConnection&) {
             // These two return yes or no instead of a status, so 1 is the good answer here, and
             // the disconnected test expects 0. IsUSBConnected says yes to a serial that is
             // plainly made up, so its answer does not depend on the argument.
             EXPECT_EQ(Connected(), 1);
             EXPECT_EQ(IsUSBConnected("any serial"), 1);
         }},
        {"DisconnectUSB", c2, [](SimConnection& link) {
             EXPECT_EQ(DisconnectUSB(true), 0);
             EXPECT_EQ(Connected(), 0);
             EXPECT_FALSE(link.PortOpen());
         }},
        {"SetJTAGDeviceAndConnectUSB", jtag, [](SimConnection& link) {
             // The row starts out connected, and a second connect on top of that is refused with
             // 161, as the checks above show for ConnectUSB.
             ASSERT_EQ(DisconnectUSB(false), 0);
             EXPECT_EQ(SetJTAGDeviceAndConnectUSB(SimConnection::kSerial, 1, 0, 0, 0, 0), 0);
             EXPECT_EQ(Connected(), 1);
             EXPECT_EQ(link.frame().m_nPXprotocol, 0);
         }},
        {"SetDSRPresent and SetDSRDerivativeValue", c2, [](SimConnection& link) {
             // Both setters just store into the frame, which is also why they return 0 without a
             // connection.
             EXPECT_EQ(SetDSRPresent(0), 0);
             EXPECT_EQ(SetDSRDerivativeValue(0x42), 0);
             EXPECT_EQ(link.frame().m_bDSR, 0);
             EXPECT_EQ(link.frame().m_bDSRDerivative, 0x42);
         }},
        {"identification", c2, [](SimConnection&) {
             WORD id = 0;
             BYTE rev = 0, deriv = 0, dsr = 0;
             const char* name = nullptr;
             // Starts at -1 so that the expected 0 can only come from the call.
             int banks = -1;
             EXPECT_EQ(GetHardwareID(&id), 0);
             EXPECT_EQ(id, 12);
             EXPECT_EQ(GetHardwareRev(&rev), 0);
             EXPECT_EQ(rev, 3);
             EXPECT_EQ(GetDerivativeID(&deriv), 0);
             EXPECT_EQ(deriv, 0x67);
             // Only the status is checked here; the value read is not compared.
             EXPECT_EQ(GetDerivativeRev(&dsr), 0);
             EXPECT_EQ(GetDeviceName(&name), 0);
             EXPECT_TRUE(name && *name);
             EXPECT_EQ(ISupportBanking(&banks), 0);
             EXPECT_EQ(banks, 0);
         }},
        {"GetCurrentActiveBank on a banked part", banked, [](SimConnection& link) {
             // 0x22 has 2 in both halves of the byte, so bank 2 is the answer whichever half is
             // read. The frame expected below shows that the bank was fetched from SFR 0xF5 on the
             // adapter and not taken from a stored value.
             link.sim->SetSfr(0, 0xF5, 0x22);
             BYTE bank = 0;
             EXPECT_EQ(GetCurrentActiveBank(bank), 0);
             EXPECT_EQ(bank, 2);
             EXPECT_TRUE(conntest::Contains(link.HostFrames(), Bytes{0x36, 0xF5, 1}));
         }},
        {"GetCurrentActiveBank elsewhere", c2, [](SimConnection& link) {
             // On a part without banks the call returns 0 but leaves the caller's variable alone
             // and sends nothing, so the 9 survives. Callers have to set the variable beforehand.
             BYTE bank = 9;
             EXPECT_EQ(GetCurrentActiveBank(bank), 0);
             EXPECT_EQ(bank, 9);
             EXPECT_TRUE(link.HostFrames().empty());
         }},
        {"run control", c2, [](SimConnection& link) {
             int state = -1;
             EXPECT_EQ(GetTargetStatus(&state), 0);
             // 1 stands for a halted core.
             EXPECT_EQ(state, 1);
             EXPECT_EQ(TargetStep(), 0);
             // The core has to be running before SetTargetHalt, or finding it halted afterwards
             // would prove nothing. Without a connection the same SetTargetHalt returns 0 and does
             // nothing.
             EXPECT_EQ(SetTargetGo(), 0);
             EXPECT_FALSE(link.sim->Halted());
             EXPECT_EQ(SetTargetHalt(), 0);
             EXPECT_TRUE(link.sim->Halted());
             EXPECT_EQ(TargetReset(), 0);
             // Starts at 99 so that the 0 after the reset is known to have been read.
             DWORD pc = 99;
             EXPECT_EQ(ReadPC(&pc), 0);
             EXPECT_EQ(pc, 0u);
         }},
        {"WritePC", c2, [](SimConnection& link) {
             EXPECT_EQ(WritePC(0x0456), 0);
             // Looks into the simulated chip instead of calling ReadPC, so an error shared by the
             // write and read paths cannot hide.
             EXPECT_EQ(link.sim->Pc(), 0x0456);
         }},
        {"RAM", c2, [](SimConnection& link) {
             BYTE data[3] = {0x11, 0x22, 0x33}, back[3] = {};
             EXPECT_EQ(SetRAMMemory(data, 0x50, 3), 0);
             // The middle of the three bytes, checked in the chip itself: 0x50 + 1 holds data[1].
             // This catches a wrong start address or byte order that a plain write and read back
             // would miss.
             EXPECT_EQ(link.sim->Iram(0x51), 0x22);
             EXPECT_EQ(GetRAMMemory(back, 0x50, 3), 0);
             EXPECT_EQ(Bytes(back, back + 3), Bytes(data, data + 3));
         }},
        {"XRAM", c2, [](SimConnection& link) {
             BYTE data[2] = {0x5A, 0xA5}, back[2] = {};
             EXPECT_EQ(SetXRAMMemory(data, 0x100, 2), 0);
             EXPECT_EQ(link.sim->Xram(0x101), 0xA5);
             EXPECT_EQ(GetXRAMMemory(back, 0x100, 2), 0);
             EXPECT_EQ(back[0], 0x5A);
         }},
        {"code", c2, [](SimConnection& link) {
             BYTE data[4] = {1, 2, 3, 4}, back[4] = {};
             EXPECT_EQ(SetCodeMemory(data, 0x2000, 4), 0);
             EXPECT_EQ(link.sim->ReadCode(0x2000, 4), (Bytes{1, 2, 3, 4}));
             EXPECT_EQ(GetCodeMemory(back, 0x2000, 4), 0);
             EXPECT_EQ(Bytes(back, back + 4), (Bytes{1, 2, 3, 4}));
         }},
        {"scratch pad", jtag, [](SimConnection& link) {
             BYTE data[2] = {0x12, 0x34}, back[2] = {};
             EXPECT_EQ(SetScratchPadMemory(data, 0x10, 2), 0);
             EXPECT_EQ(link.sim->ReadScratch(0x10, 2), (Bytes{0x12, 0x34}));
             EXPECT_EQ(GetScratchPadMemory(back, 0x10, 2), 0);
             EXPECT_EQ(back[1], 0x34);
             // The same arguments give 112 while disconnected, because the scratch pad's size is
             // known only with a connection. Here 0xFFFFFFFF + 2 would wrap to 1, so the check
             // must not rely on the 32-bit sum.
             EXPECT_EQ(GetScratchPadMemory(back, 0xFFFFFFFFu, 2), 48);  // no wrap into the scratch pad
             EXPECT_EQ(SetScratchPadMemory(data, 0xFFFFFFFFu, 2), 48);
         }},
        {"SFR memory and single SFRs", c2, [](SimConnection& link) {
             // All four pairs of accessors work on the same SFR, 0xE6. Each write uses a new value
             // (0x3C, 0x4D, 0x5E, 0x6F), so a write that did nothing would show up as the previous
             // value.
             BYTE value = 0x3C, back = 0;
             EXPECT_EQ(SetSFRMemory(&value, 0xE6, 1), 0);
             EXPECT_EQ(GetSFRMemory(&back, 0xE6, 1), 0);
             EXPECT_EQ(back, 0x3C);
             EXPECT_EQ(SetSFRByte(0xE6, 0x4D), 0);
             EXPECT_EQ(GetSFRByte(0xE6, &back), 0);
             EXPECT_EQ(back, 0x4D);
             EXPECT_EQ(IndSetSFRByte(0xE6, 0x5E), 0);
             EXPECT_EQ(IndGetSFRByte(0xE6, &back), 0);
             EXPECT_EQ(back, 0x5E);
             EXPECT_EQ(NoDSR_SetSFRregister(0xE6, 0x6F), 0);
             EXPECT_EQ(NoDSR_GetSFRregister(0xE6, &back), 0);
             EXPECT_EQ(back, 0x6F);
             // Looked up on the page the chip has selected now, since the same SFR address can
             // hold different registers on different pages.
             EXPECT_EQ(link.sim->Sfr(link.sim->SfrPage(), 0xE6), 0x6F);
         }},
        {"SetClrBP", c2, [](SimConnection& link) {
             EXPECT_EQ(SetClrBP(1, 0x0100), 0);
             // Setting a breakpoint that is already set counts as success, and a single clear is
             // then accepted.
             EXPECT_EQ(SetClrBP(1, 0x0100), 0);  // already there
             EXPECT_EQ(SetClrBP(0, 0x0100), 0);
             EXPECT_TRUE(link.sim->Halted());
         }},
        {"Download and VerifyFlashDownload", c2, [](SimConnection& link) {
             HexFile hex(kSmallHex);
             EXPECT_EQ(Download(hex.path(), nullptr, nullptr, 0, 0, -1, 0, 1, 1), 0);
             // The data bytes of kSmallHex. Its record sums to 04 + 10 + 00 + 00 + 01 + 02 + 03 +
             // 04 = 0x1E, and the checksum E2 brings that to 0x100, so changed data needs a new
             // checksum too.
             EXPECT_EQ(link.sim->ReadCode(0x1000, 4), (Bytes{1, 2, 3, 4}));
             EXPECT_EQ(VerifyFlashDownload(hex.path(), -1), 0);
             // Changes the second byte from 02 to 00 behind the exports' back. The same file,
             // which verified a moment ago, must now be reported as different with 102.
             link.sim->WriteCode(0x1001, {0x00});
             EXPECT_EQ(VerifyFlashDownload(hex.path(), -1), 102);
         }},
        {"UserSpaceErase", c2, [](SimConnection& link) {
             // An erased byte reads 0xFF, so a 0x00 is planted first; otherwise the check would
             // pass on a blank chip without any erase.
             link.sim->WriteCode(0x3000, {0x00});
             EXPECT_EQ(UserSpaceErase(), 0);
             EXPECT_EQ(link.sim->ReadCode(0x3000, 1), (Bytes{0xFF}));
         }},
        {"LockFlash and FlashLocked", c2, [](SimConnection&) {
             // Starts as true, so reading false shows that the call wrote it. The second query
             // after LockFlash then shows the change.
             bool locked = true;
             EXPECT_EQ(FlashLocked(locked), 0);
             EXPECT_FALSE(locked);
             EXPECT_EQ(LockFlash(), 0);
             EXPECT_EQ(FlashLocked(locked), 0);
             EXPECT_TRUE(locked);
         }},
        {"GetPageCRC", c2, [](SimConnection& link) {
             BYTE crc[2] = {};
             // Only the status and the request are checked: page 4 must appear as the byte after
             // 0x31. The CRC bytes are not compared.
             EXPECT_EQ(GetPageCRC(4, crc), 0);
             EXPECT_TRUE(conntest::Contains(link.HostFrames(), Bytes{0x31, 4}));
         }},
        {"C2MakeOTP", c2, [](SimConnection& link) {
             EXPECT_EQ(C2MakeOTP(), 0);
             // The whole log is compared, so the call must send exactly one frame of one byte.
             // This relies on ConnectQuietly leaving the log empty.
             EXPECT_EQ(link.HostFrames(), (conntest::Frames{{0x3D}}));
         }},
        {"DownloadDSR", c2, [](SimConnection& link) {
             HexFile hex(kSmallHex);
             EXPECT_EQ(DownloadDSR("", hex.path(), 12, 0x67, 1), 0);
             EXPECT_EQ(link.sim->ReadCode(0x1000, 4), (Bytes{1, 2, 3, 4}));
             // DownloadDSR leaves the link closed even on success, so a caller has to connect
             // again before using the target.
             EXPECT_EQ(Connected(), 0);
         }},
        {"streaming", c2, [](SimConnection&) {
             BYTE bytes[4] = {};
             EXPECT_EQ(StartStreaming(1), 0);
             EXPECT_EQ(ReadStream(4, bytes), 0);
             // The addition is done in int, so the cast is needed at the wrap: 0xFF + 1 is 0x100,
             // and as a BYTE 0x00.
             EXPECT_EQ(bytes[1], static_cast<BYTE>(bytes[0] + 1));  // the adapter's counter pattern
             EXPECT_EQ(StopStreaming(), 0);
         }},
        {"SendByteCommand", c2, [](SimConnection& link) {
             // The raw byte 0x24 sets the core running, with SetTargetGo not involved.
             EXPECT_EQ(SendByteCommand(0x24), 0);
             EXPECT_FALSE(link.sim->Halted());
         }},
        {"versions and texts", c2, [](SimConnection&) {
             BYTE major = 0, minor = 0;
             BOOL release = 1;
             EXPECT_EQ(GetQLON8051Version(&major, &minor, &release), 0);
             EXPECT_EQ(major, 1);
             EXPECT_EQ(minor, 1);
             EXPECT_EQ(release, 0);
             // The 40 is the expected answer even with a connection, as it is without one.
             EXPECT_EQ(GetUSBFirmwareVersion(), 40);
             EXPECT_STREQ(GetDLLVersion(), "4.10.01");
             EXPECT_STREQ(GetErrorMsg(0), "Requested operation completed successfully.");
             char app[] = "export test";
             SetAppName(app);
         }},
    };
    for (const CallRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a connection and a simulated chip of its own, so rows may lock, erase or
        // disconnect without affecting the ones after them.
        SimConnection link(*row.chip);
        link.ConnectQuietly();
        testing::internal::CaptureStderr();
        row.call(link);
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
