// The chip's flash survives the process that wrote it, and an open adapter
// is busy for every other open, in other processes too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "SimBench.h"

namespace qlonsim::testing {
namespace {

// Runs `body` in a child process that ends with _exit (no clean shutdown,
// as a killed program) and returns its exit status. `ready` is a pipe the
// child may write one byte to; `go` one it waits on.
struct Child {
    pid_t pid = -1;
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
};

template <typename Body>
Child Spawn(Body body)
{
    Child c;
    EXPECT_EQ(::pipe(c.ready), 0);
    EXPECT_EQ(::pipe(c.go), 0);
    c.pid = ::fork();
    if (c.pid == 0) {
        int code = body(c) ? 0 : 1;
        ::_exit(code);
    }
    ::close(c.ready[1]);
    ::close(c.go[0]);
    return c;
}

int Wait(Child& c)
{
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.ready[0]);
    ::close(c.go[1]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One command frame in a report, and whether the adapter acknowledged it.
bool SendFrame(SimHidPort& port, const Bytes& frame)
{
    Bytes report(64, 0);
    report[0] = uint8_t(frame.size());
    std::copy(frame.begin(), frame.end(), report.begin() + 1);
    if (port.WriteOutputReport(report.data(), report.size())) return false;
    return port.ReadInputReport(report.data(), report.size()) == 0 && report[1] == 0x0D;
}

// The child's side: program bytes at 0x1230 over C2.
bool ProgramInChild(const std::string& dir)
{
    uint8_t status = 0;
    auto port = SimHidPort::Open(dir, "SIM0001", &status);
    if (!port) return false;
    auto send = [&](const Bytes& frame) { return SendFrame(*port, frame); };
    return send({0x25}) && send({0x2F, 0x30, 0x12, 3, 0xCA, 0xFE, 0x01});
}

TEST(Persistence, FlashWrittenByOneProcessIsThereForTheNext)
{
    TempDir dir;
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2");
    Child child = Spawn([&](Child&) { return ProgramInChild(dir.path()); });
    ASSERT_EQ(Wait(child), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/SIM0001.nv.tmp"));
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/SIM0001.nv"), 0x20000u + 0x400u);
    Host host(dir.path(), "SIM0001");
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(host.Exchange({0x2E, 0x30, 0x12, 3}, 4), (Bytes{0xCA, 0xFE, 0x01, 0x0D}));
}

TEST(Persistence, AnAdapterOpenInAnotherProcessIsBusyAlsoAfterFlashWrites)
{
    TempDir dir;
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2");
    Child child = Spawn([&](Child& c) {
        uint8_t status = 0;
        auto port = SimHidPort::Open(dir.path(), "SIM0001", &status);
        if (!port) return false;
        for (const Bytes& frame : {Bytes{0x25}, Bytes{0x2F, 0x00, 0x10, 1, 0x00}, Bytes{0x30, 9}})
            SendFrame(*port, frame);
        char byte = 1;
        if (::write(c.ready[1], &byte, 1) != 1) return false;
        return ::read(c.go[0], &byte, 1) == 1;  // holds the adapter until told
    });
    char byte = 0;
    ASSERT_EQ(::read(child.ready[0], &byte, 1), 1);
    uint8_t status = 0;
    EXPECT_EQ(SimHidPort::Open(dir.path(), "SIM0001", &status), nullptr);
    EXPECT_EQ(status, 3);
    ASSERT_EQ(::write(child.go[1], &byte, 1), 1);
    ASSERT_EQ(Wait(child), 0);
    EXPECT_NE(SimHidPort::Open(dir.path(), "SIM0001", &status), nullptr);
    EXPECT_EQ(status, 0);
}

std::vector<uint8_t> ReadImage(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The child's side of a job that never finishes: four pages written, each
// acknowledged, then the child waits to be killed before its next command.
constexpr uint32_t kJobPages[] = {0x0400, 0x1230, 0x3E00, 0x7C01};

bool ProgramUntilKilled(const std::string& dir, Child& c)
{
    uint8_t status = 0;
    auto port = SimHidPort::Open(dir, "SIM0001", &status);
    if (!port) return false;
    auto send = [&](const Bytes& frame) { return SendFrame(*port, frame); };
    if (!send({0x25})) return false;
    for (uint32_t a : kJobPages)
        if (!send({0x2F, uint8_t(a), uint8_t(a >> 8), 4, uint8_t(a), uint8_t(a >> 8), 0x5A, 0x00})) return false;
    char byte = 1;
    if (::write(c.ready[1], &byte, 1) != 1) return false;
    return ::read(c.go[0], &byte, 1) == 1 && send({0x2F, 0x00, 0x00, 1, 0x00});
}

TEST(Persistence, AProcessKilledMidJobLosesNothingItHadProgrammed)
{
    TempDir dir;
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2");
    Child child = Spawn([&](Child& c) { return ProgramUntilKilled(dir.path(), c); });
    char byte = 0;
    ASSERT_EQ(::read(child.ready[0], &byte, 1), 1);
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    EXPECT_EQ(Wait(child), -1);  // killed, not exited

    std::vector<uint8_t> expected(0x20000 + 0x400, 0xFF);
    for (uint32_t a : kJobPages) {
        const uint8_t bytes[] = {uint8_t(a), uint8_t(a >> 8), 0x5A, 0x00};
        std::copy(std::begin(bytes), std::end(bytes), expected.begin() + a);
    }
    const auto image = ReadImage(dir.path() + "/SIM0001.nv");
    ASSERT_EQ(image.size(), expected.size());
    for (size_t i = 0; i < image.size(); ++i) ASSERT_EQ(image[i], expected[i]) << "image byte " << i;
}

// A command's changed bytes are written where they are, and nothing else is
// rewritten: a byte changed behind the adapter's back outside the command's
// range stays, and the file is the same file (the busy lock and any reader
// keep seeing it).
TEST(Persistence, AFlashCommandWritesOnlyWhatItChangedInPlace)
{
    TempDir dir;
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2");
    const std::string nv = dir.path() + "/SIM0001.nv";
    Host host(dir.path(), "SIM0001");
    ASSERT_TRUE(host.ok());
    struct stat before {};
    ASSERT_EQ(::stat(nv.c_str(), &before), 0);
    {
        std::fstream f(nv, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0x6000);
        f.put(char(0x11));
    }
    EXPECT_EQ(host.Ack({0x25}), 0x0D);
    EXPECT_EQ(host.Ack({0x2F, 0x10, 0x02, 2, 0xAB, 0xCD}), 0x0D);
    EXPECT_EQ(host.Ack({0x30, 0x02}), 0x0D);  // the erase of page 2 (0x0400-0x05FF)
    EXPECT_EQ(host.Ack({0x2F, 0x20, 0x04, 1, 0x42}), 0x0D);

    struct stat after {};
    ASSERT_EQ(::stat(nv.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    const auto image = ReadImage(nv);
    ASSERT_EQ(image.size(), 0x20000u + 0x400u);
    EXPECT_EQ(image[0x6000], 0x11);
    EXPECT_EQ(image[0x0210], 0xAB);
    EXPECT_EQ(image[0x0211], 0xCD);
    EXPECT_EQ(image[0x0420], 0x42);
    EXPECT_EQ(std::count(image.begin(), image.end(), 0xFF), long(image.size()) - 4);
}

TEST(Persistence, AChipImageOfTheWrongSizeIsRefusedAndKept)
{
    TempDir dir;
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2");
    WriteFile(dir.path() + "/SIM0001.nv", "short");
    uint8_t status = 0;
    EXPECT_EQ(SimHidPort::Open(dir.path(), "SIM0001", &status), nullptr);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/SIM0001.nv"), 5u);
}

}  // namespace
}  // namespace qlonsim::testing
