// The chip's flash survives the process that wrote it, and an open adapter
// is busy for every other open, in other processes too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

// The child's side: program bytes at 0x1230 over C2.
bool ProgramInChild(const std::string& dir)
{
    uint8_t status = 0;
    auto port = SimHidPort::Open(dir, "SIM0001", &status);
    if (!port) return false;
    auto send = [&](Bytes frame) {
        Bytes report(64, 0);
        report[0] = uint8_t(frame.size());
        std::copy(frame.begin(), frame.end(), report.begin() + 1);
        if (port->WriteOutputReport(report.data(), report.size())) return false;
        return port->ReadInputReport(report.data(), report.size()) == 0 && report[1] == 0x0D;
    };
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
        Bytes report(64, 0);
        for (Bytes frame : {Bytes{0x25}, Bytes{0x2F, 0x00, 0x10, 1, 0x00}, Bytes{0x30, 9}}) {
            std::fill(report.begin(), report.end(), 0);
            report[0] = uint8_t(frame.size());
            std::copy(frame.begin(), frame.end(), report.begin() + 1);
            port->WriteOutputReport(report.data(), report.size());
            port->ReadInputReport(report.data(), report.size());
        }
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
