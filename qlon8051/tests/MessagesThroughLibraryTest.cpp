// What libQLON8051.so tells its caller when something goes wrong, linked as
// its users link it, on simulated adapters with faults: the status and text
// of what really happened, and the lines it writes on the standard error
// stream, once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QLON8051.h"

namespace {

namespace fs = std::filesystem;

constexpr int kC2 = 1;

size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// What the library writes on file descriptor 2 while one of these lives.
class StderrCapture {
public:
    explicit StderrCapture(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { Text(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(file_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    fs::path file_;
    int saved_ = -1;
};

class MessagesThroughLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qlon-messages-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "sim");
        fs::create_directories(root_ / "home");
        ::setenv("QLON_SIM_DIR", (root_ / "sim").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::unsetenv("QLON_USB_IDS");
    }
    void TearDown() override {
        if (Connected()) DisconnectUSB(false);
        ::unsetenv("QLON_SIM_DIR");
        ::unsetenv("QLON_USB_IDS");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A C2 part behind an adapter with these faults (a JSON list, or empty).
    void AddAdapter(const std::string& serial, const std::string& faults = "") const {
        std::ofstream(root_ / "sim" / (serial + ".json"))
            << R"({"serial": ")" << serial << R"(", "interface": "C2", "hardwareId": 12, "derivativeId": 103)"
            << (faults.empty() ? "" : R"(, "faults": )" + faults) << "}";
    }
    std::string HexFile() const {
        const fs::path path = root_ / "program.hex";
        std::ofstream(path) << ":0501000075905580FE22\n:00000001FF\n";
        return path.string();
    }
    // The stderr lines of one connect.
    std::string ConnectLines(const char* serial, QLON8051_STATUS expected) {
        StderrCapture capture(root_ / "stderr.txt");
        EXPECT_EQ(ConnectUSB(serial, kC2, 1, false), expected) << serial;
        return capture.Text();
    }

    fs::path root_;
};

TEST_F(MessagesThroughLibrary, AnEraseThatRunsOutOfTimeFailsADownloadWithTheErasesOwnStatus) {
    AddAdapter("SIMM1", R"([{"kind": "slowErase", "amount": 100000}])");
    // Each on a connection of its own, as the flash programmer's runs are.
    ASSERT_EQ(ConnectUSB("SIMM1", kC2, 1, false), 0);
    const QLON8051_STATUS erase = UserSpaceErase();
    EXPECT_EQ(erase, 104);
    DisconnectUSB(false);
    ASSERT_EQ(ConnectUSB("SIMM1", kC2, 1, false), 0);
    std::string hex = HexFile();
    EXPECT_EQ(Download(hex.data(), nullptr, nullptr, 1, 0, -1, 0, 0, 0), erase);
    EXPECT_STREQ(GetErrorMsg(erase), "The flash erase did not finish in time.");
}

// The adapter answers 03 to a flash command it could not carry out: the
// text blames locked flash only where the flash is locked.
TEST_F(MessagesThroughLibrary, AFlashFailureBlamesLockedFlashOnlyWhenTheFlashIsLocked) {
    AddAdapter("SIMM1", R"([{"kind": "ack", "command": 60, "value": 3, "count": 1}])");
    ASSERT_EQ(ConnectUSB("SIMM1", kC2, 1, false), 0);
    ASSERT_EQ(UserSpaceErase(), 101);
    EXPECT_STREQ(GetErrorMsg(101), "A Flash failure has occurred.");

    ASSERT_EQ(LockFlash(), 0);
    std::string hex = HexFile();
    ASSERT_EQ(Download(hex.data(), nullptr, nullptr, 0, 0, -1, 0, 0, 0), 101) << "a write into locked flash";
    EXPECT_STREQ(GetErrorMsg(101), "A Flash failure has occurred, most likely due to locked flash.");

    // Erased, the chip is unlocked again; so is it after a new connect.
    ASSERT_EQ(UserSpaceErase(), 0);
    EXPECT_STREQ(GetErrorMsg(101), "A Flash failure has occurred.");
    ASSERT_EQ(LockFlash(), 0);
    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(ConnectUSB("SIMM1", kC2, 1, false), 0);
    EXPECT_STREQ(GetErrorMsg(101), "A Flash failure has occurred, most likely due to locked flash.");
}

TEST_F(MessagesThroughLibrary, AnAdapterThatNeverAnswersIsReportedOncePerConnect) {
    AddAdapter("SIMM1", R"([{"kind": "noAnswer"}])");
    const std::string lines = ConnectLines("SIMM1", 4);
    EXPECT_EQ(Occurrences(lines, "Communication could not be established with the specified adapter.\n"
                                 "Please confirm the current adapter selection and cable connection.\n"),
              1u)
        << lines;
    EXPECT_EQ(Connected(), 0);
}

// One line says which serial numbers were found, or where none were.
TEST_F(MessagesThroughLibrary, ASerialNumberThatMatchesNoneSaysWhatWasFound) {
    const std::string sim = (root_ / "sim").string();
    struct Case {
        const char* what;
        std::vector<std::string> adapters;
        std::string simDir;
        const char* usbIds;  // null: unset
        std::string line;
    };
    const Case cases[] = {
        {"others found", {"SIMA2", "SIMA1"}, sim, nullptr,
         "No adapter has the serial number \"SIMQ9\"; found: SIMA1, SIMA2.\n"},
        {"none found", {}, sim, nullptr,
         "No adapter found: QLON_USB_IDS is not set, so only the placeholder ids f055:8051,f055:8052,f055:8053 are "
         "looked for; set it to the vendor:product ids of your three adapter kinds. No simulated adapter in \"" +
             sim + "\" either.\n"},
        {"folder missing", {}, sim + "/absent", nullptr,
         "No adapter found: QLON_USB_IDS is not set, so only the placeholder ids f055:8051,f055:8052,f055:8053 are "
         "looked for; set it to the vendor:product ids of your three adapter kinds. Simulated adapters were looked "
         "for in \"" + sim + "/absent\", which does not exist.\n"},
        {"ids malformed", {}, sim + "/other", "1234",
         "No adapter found: QLON_USB_IDS=\"1234\" is not valid, so only the placeholder ids "
         "f055:8051,f055:8052,f055:8053 are looked for; set it to the vendor:product ids of your three adapter "
         "kinds. Simulated adapters were looked for in \"" + sim + "/other\", which does not exist.\n"},
        {"ids set", {}, sim, "1234:0001,1234:0002,1234:0003",
         "No adapter found with the USB ids 1234:0001,1234:0002,1234:0003. No simulated adapter in \"" + sim +
             "\" either.\n"},
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(sim)) fs::remove(entry.path());
        for (const std::string& serial : c.adapters) AddAdapter(serial);
        ::setenv("QLON_SIM_DIR", c.simDir.c_str(), 1);
        if (c.usbIds) ::setenv("QLON_USB_IDS", c.usbIds, 1);
        else ::unsetenv("QLON_USB_IDS");
        const std::string lines = ConnectLines("SIMQ9", 32);
        EXPECT_EQ(Occurrences(lines, c.line), 1u) << c.what << ":\n" << lines;
        if (c.usbIds) {
            EXPECT_EQ(lines.find("is not set"), std::string::npos) << c.what << ": a set variable";
        }
        EXPECT_STREQ(GetErrorMsg(32), "Adapter IF Invalid Parameter");
    }
}

}  // namespace
