// The simulated adapter's wire log file, read after flash_programmer_korvel
// ran as a process: every frame the program sent and every answer, one line
// each, appended across runs, and a file that cannot be written costs the
// program nothing but its log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/SimDevice.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// One parsed log line. fromHost separates what the program sent from what the adapter answered,
// and feature separates feature reports from interrupt reports.
struct LoggedFrame {
    std::string serial;
    bool fromHost;
    bool feature;
    std::vector<uint8_t> bytes;
};

// Every line of the file as a frame; a line that is not one fails the test.
std::vector<LoggedFrame> ReadWireLog(const fs::path& path) {
    // Group 4 takes the whole byte list with its leading spaces, and regex_match must cover the
    // full line, so a frame without bytes or with uppercase hex is rejected. "SIM0001 host
    // interrupt 30 05" gives the bytes 0x30, 0x05.
    static const std::regex kLine("([A-Za-z0-9_-]+) (host|adapter) (interrupt|feature)(( [0-9a-f]{2})+)");
    std::vector<LoggedFrame> frames;
    // A file that cannot be opened yields an empty list and no failure here, so callers must check
    // that they got frames.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, kLine)) {
            // ASSERT_* needs a void function, hence the non-fatal failure. The bad line is
            // dropped, which moves later frames to lower indices.
            ADD_FAILURE() << "not a wire log line: \"" << line << "\"";
            continue;
        }
        LoggedFrame f{m[1], m[2] == "host", m[3] == "feature", {}};
        std::istringstream hex(m[4]);
        // Reads into unsigned because extracting into a uint8_t would take a single character
        // instead of a hex number.
        for (unsigned value; hex >> std::hex >> value;) f.bytes.push_back(static_cast<uint8_t>(value));
        frames.push_back(std::move(f));
    }
    return frames;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr uint8_t kWriteCode = 0x2F, kErasePage = 0x30, kAckOk = 0x0D;
constexpr uint32_t kPageSize = 0x200;  // hardware id 12

class SimWireLogE2E : public ::testing::Test {
protected:
    // Each test gets its own directory, so neither logs nor simulated chip state carry over from
    // one test to another.
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array.
        char pattern[] = "/tmp/wirelog_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* sub : {"sim", "locks", "home"}) fs::create_directory(root_ / sub);
        ASSERT_EQ(AddAdapter(QLON_SIM_TOOL, Path("sim"), SimAdapter{}), "");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Path(const char* sub) const { return (root_ / sub).string(); }

    // The environment keeps the adapter, the locks and the home folder under root_. The log path
    // is a parameter because the tests vary it.
    ProcessResult Run(const std::vector<std::string>& args, const std::string& wireLog) const {
        const std::map<std::string, std::optional<std::string>> env{
            {"QLON_SIM_DIR", Path("sim")}, {"QU_VANTA_LOCK_DIR", Path("locks")}, {"HOME", Path("home")},
            {"QLON_SIM_WIRE_LOG", wireLog}};
        return RunProcess(FLASH_PROGRAMMER, args, env, Path("home"));
    }

    fs::path root_;
};

TEST_F(SimWireLogE2E, AnUploadLeavesEveryFrameAndAnswerInTheFile) {
    std::vector<uint8_t> image(0x4000);
    // 13 * i alone repeats every 256 bytes; adding i >> 8 makes the blocks differ. Byte 0 is 0,
    // byte 256 is 1 and byte 512 is 2, so data logged for the wrong block shows up.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    std::ofstream(root_ / "image.hex") << IntelHex(0, image);
    const fs::path log = root_ / "wire.log";

    const ProcessResult r =
        Run({"-sn", "SIM0001", "-erasemode", "page", "-upload", (root_ / "image.hex").string()}, log.string());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    // The chip's flash rebuilt from the logged write-code frames alone, and
    // the pages the logged erase frames name.
    const std::vector<LoggedFrame> frames = ReadWireLog(log);
    ASSERT_FALSE(frames.empty());
    // -1 equals no byte value, so a byte that was never written cannot pass for 0xFF.
    std::vector<int> rebuilt(image.size(), -1);
    std::set<unsigned> erased;
    size_t flashFrames = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const LoggedFrame& f = frames[i];
        EXPECT_EQ(f.serial, "SIM0001");
        if (!f.fromHost || f.feature || f.bytes.empty()) continue;
        if (f.bytes[0] != kWriteCode && f.bytes[0] != kErasePage) continue;
        ++flashFrames;
        // The adapter's answer is the very next line.
        ASSERT_LT(i + 1, frames.size());
        EXPECT_FALSE(frames[i + 1].fromHost) << "frame " << i;
        EXPECT_EQ(frames[i + 1].bytes, std::vector<uint8_t>{kAckOk}) << "frame " << i;
        if (f.bytes[0] == kErasePage) {
            ASSERT_EQ(f.bytes.size(), 2u);
            // A set, so a page erased twice counts once.
            erased.insert(f.bytes[1]);
            continue;
        }
        // A write frame is the command, address low, address high, a count and then the data. The
        // length must be checked before bytes[3] is read.
        ASSERT_GE(f.bytes.size(), 4u);
        ASSERT_EQ(f.bytes.size(), 4u + f.bytes[3]) << "frame " << i;
        // The shift binds tighter than the OR: address bytes 00 02 give 0x200, the start of page
        // 1.
        const uint32_t at = f.bytes[1] | f.bytes[2] << 8;
        for (size_t k = 0; k < f.bytes[3]; ++k) {
            if (at + k < rebuilt.size())
                rebuilt[at + k] = f.bytes[4 + k];
            else  // beyond the file only erased bytes, which change nothing
                EXPECT_EQ(f.bytes[4 + k], 0xFF) << "at " << at + k;
        }
    }
    // ASSERT stops at the first wrong byte instead of reporting up to 16384 of them.
    for (size_t a = 0; a < image.size(); ++a) ASSERT_EQ(rebuilt[a], image[a]) << "at " << a;
    std::set<unsigned> pages;
    // 0x4000 / 0x200 gives pages 0 to 31. Comparing whole sets catches a page left out as well as
    // one erased beyond the image.
    for (unsigned p = 0; p < image.size() / kPageSize; ++p) pages.insert(p);
    EXPECT_EQ(erased, pages);
    // 16384 / 60 rounds down to 273, plus 32 erases: at least 305 frames. This lower bound holds
    // as long as a write frame carries at most 60 data bytes.
    EXPECT_GE(flashFrames, image.size() / 60 + pages.size());
    // Reads the simulated chip itself, so the log and the flash are both held against the same
    // image.
    EXPECT_EQ(ReadCode(QLON_SIM_TOOL, Path("sim"), "SIM0001", 0, static_cast<uint32_t>(image.size())), image);
}

// What the command line sets is what the adapter is told: the clock strobe
// speed before each C2 reset (one the library refuses leaves the adapter's
// own, 1), and whether the target keeps its power (0) or not (8) at connect.
TEST_F(SimWireLogE2E, CommandLineSettingsReachTheAdapter) {
    constexpr uint8_t kClockStrobe = 0x40, kPower = 0xFE;
    // One run: the extra options, the command byte to look for and the single argument byte
    // expected after it.
    struct Row {
        std::vector<std::string> options;
        uint8_t command;
        uint8_t sent;
    };
    // The accepted speeds fit 8 * n - 1: 5 gives 39, which is 0x27, and 1 gives 0x07. An explicit
    // 1 therefore differs from the 0x01 sent without the option. For -keeppower the match is
    // case-sensitive: "TRUE" gives the same byte as "false".
    const Row rows[] = {{{}, kClockStrobe, 0x01},
                        {{"-clkstrobe", "5"}, kClockStrobe, 0x27},
                        {{"-clkstrobe", "1"}, kClockStrobe, 0x07},
                        {{"-clkstrobe", "abc"}, kClockStrobe, 0x01},
                        {{}, kPower, 0x00},
                        {{"-keeppower", "true"}, kPower, 0x00},
                        {{"-keeppower", "false"}, kPower, 0x08},
                        {{"-keeppower", "TRUE"}, kPower, 0x08}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Runs append to an existing log, so a shared file would mix in the frames of earlier
        // rows.
        const fs::path log = root_ / ("wire" + std::to_string(i) + ".log");
        std::vector<std::string> args{"-sn", "SIM0001"};
        args.insert(args.end(), rows[i].options.begin(), rows[i].options.end());
        args.push_back("-checklocked");
        const ProcessResult r = Run(args, log.string());
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        size_t sent = 0;
        for (const LoggedFrame& f : ReadWireLog(log)) {
            if (!f.fromHost || f.feature || f.bytes.empty() || f.bytes[0] != rows[i].command) continue;
            ++sent;
            // Compares the whole frame, so extra bytes fail too, and checks it at each occurrence
            // in the run.
            EXPECT_EQ(f.bytes, (std::vector<uint8_t>{rows[i].command, rows[i].sent})) << "row " << i;
        }
        // Without this count, a log that lacks the command would pass, since the loop would
        // compare nothing.
        EXPECT_GT(sent, 0u) << "row " << i;
    }
}

TEST_F(SimWireLogE2E, EachRunAppendsToTheSameFile) {
    const fs::path log = root_ / "wire.log";
    ASSERT_EQ(Run({"-sn", "SIM0001", "-checklocked"}, log.string()).out, "false\n");
    const std::string first = ReadText(log);
    // The frame count doubles as the index of the second run's first frame.
    const size_t firstFrames = ReadWireLog(log).size();
    ASSERT_GT(firstFrames, 0u);

    ASSERT_EQ(Run({"-sn", "SIM0001", "-checklocked"}, log.string()).out, "false\n");
    const std::string both = ReadText(log);
    // The old text must survive byte for byte as a prefix; a truncated or rewritten file fails
    // here.
    EXPECT_EQ(both.substr(0, first.size()), first);
    // The second run's connect begins where the first run's lines end.
    const std::vector<LoggedFrame> frames = ReadWireLog(log);
    ASSERT_GT(frames.size(), firstFrames);
    // Both runs use the same command line, so they must open with the same frame.
    EXPECT_EQ(frames[firstFrames].bytes, frames[0].bytes);
    EXPECT_EQ(frames[firstFrames].fromHost, frames[0].fromHost);
}

TEST_F(SimWireLogE2E, ALogThatCannotBeWrittenCostsTheProgramNothingElse) {
    fs::create_directory(root_ / "folder");
    // A blocking open for writing would wait for a reader, so this case also needs the program to
    // get past the FIFO without hanging.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);  // nobody reads it
    const struct {
        const char* name;
        fs::path path;
    } cases[] = {
        {"folder that does not exist", root_ / "absent" / "wire.log"},
        {"a folder", root_ / "folder"},
        {"a FIFO", root_ / "fifo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = Run({"-sn", "SIM0001", "-checklocked"}, c.path.string());
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "false\n");
        // The text after the last colon is left open, as the reason can differ between the cases.
        EXPECT_NE(r.err.find("qlon-sim: cannot write the wire log " + c.path.string() + ": "), std::string::npos)
            << r.err;
    }
    // The missing parent folder must not be created for the sake of the log.
    EXPECT_FALSE(fs::exists(root_ / "absent"));
}

}  // namespace
}  // namespace e2e
