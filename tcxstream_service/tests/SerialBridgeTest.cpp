#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PseudoTerminal.h"
#include "agent_framework/AgentException.h"
#include "serial/ArbitraryBaudRate.h"
#include "serial/SerialBridge.h"

namespace {

// The bridge is destroyed on return while the handle lives on, so these tests also rely on a
// handle that works without its bridge. The caller owns the handle.
std::unique_ptr<IOHandle> OpenPort(const std::string& port, const Properties& options = {}) {
  std::unique_ptr<SerialBridge> bridge(CreateSerialBridge());
  return std::unique_ptr<IOHandle>(bridge->Open(port.c_str(), options));
}

// Gives the exception's text, or "(opened)" if nothing was thrown. In that case the temporary
// handle is destroyed at once, so the port is not held after the call.
std::string OpenFailure(const std::string& port, const Properties& options = {}) {
  try {
    OpenPort(port, options);
  } catch (const AgentException& e) {
    return e.what();
  }
  return "(opened)";
}

// Line settings belong to the terminal and not to a descriptor, so a second open sees what the
// handle has set. O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
termios PortSettings(const PseudoTerminal& pty) {
  int fd = ::open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY);
  termios settings{};
  EXPECT_EQ(::tcgetattr(fd, &settings), 0);
  ::close(fd);
  return settings;
}

// Waits (in 1 ms tests, as the worker does) until the port has something to read.
bool WaitReadyForReceive(IOHandle& handle) {
  // 5000 tests of 1 ms bound the wait to about 5 s, so a lost byte fails the test instead of
  // hanging it.
  for (int i = 0; i < 5000; ++i)
    if (handle.IsReadyForReceive()) return true;
  return false;
}

std::string ReadAvailable(IOHandle& handle, size_t wanted) {
  std::string got;
  // Stops at the wanted count or when the port stays silent, so the result can be shorter than
  // asked for and callers must compare it. It takes no byte beyond the count: with 3 wanted and 1
  // read, the next read asks for 2.
  while (got.size() < wanted && WaitReadyForReceive(handle)) {
    unsigned char buffer[1024];
    uint64_t n = handle.Read(buffer, std::min(sizeof buffer, wanted - got.size()));
    got.append(reinterpret_cast<char*>(buffer), n);
  }
  return got;
}

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// Builds the tail of the expected messages, with the code in hex: EINVAL is 22, which gives " (16
// = Invalid argument)".
std::string ErrnoSuffix(int code) {
  char text[300];
  std::snprintf(text, sizeof text, " (%x = %s)", static_cast<unsigned>(code), std::strerror(code));
  return text;
}

struct LineRates {
  uint32_t input = 0, output = 0;
};

LineRates RatesOf(const PseudoTerminal& pty) {
  LineRates rates;
  int fd = ::open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(GetBaudRates(fd, rates.input, rates.output), 0);
  ::close(fd);
  return rates;
}

// Another program left the line receiving at a rate of its own.
void SetInputRateApart(const PseudoTerminal& pty, speed_t input, speed_t output) {
  int fd = ::open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios settings{};
  ASSERT_EQ(::tcgetattr(fd, &settings), 0);
  cfsetospeed(&settings, output);
  constexpr int kInputShift = 16;  // the input speed code's place in c_cflag
  settings.c_cflag = (settings.c_cflag & ~CIBAUD) | (input << kInputShift);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
  ::close(fd);
  ASSERT_NE(RatesOf(pty).input, RatesOf(pty).output);
}

TEST(SerialBridge, ConfiguresTheLineAndCarriesEveryByteValueBothWays) {
  PseudoTerminal pty;
  Properties options{{"baudRate", 115200}, {"dataBits", 8}, {"parity", "none"}, {"stopBits", "2"}};
  auto handle = OpenPort(pty.PortName(), options);

  termios settings = PortSettings(pty);
  EXPECT_EQ(cfgetospeed(&settings), B115200);
  EXPECT_EQ(RatesOf(pty).input, 115200u);
  EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_FALSE(settings.c_cflag & PARENB);
  EXPECT_TRUE(settings.c_cflag & CSTOPB);
  EXPECT_FALSE(settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(settings.c_iflag & (ICRNL | IXON | ISTRIP));
  EXPECT_FALSE(settings.c_oflag & OPOST);
  EXPECT_EQ(settings.c_cc[VMIN], 0);
  EXPECT_EQ(settings.c_cc[VTIME], 0);

  // Line ends, ^C, ^S and 0xFF pass unchanged: no line discipline in between.
  std::string bytes = AllByteValues();
  pty.Send(bytes);
  EXPECT_EQ(ReadAvailable(*handle, bytes.size()), bytes);

  std::string reply = bytes + "\r\n\x03";
  EXPECT_TRUE(handle->IsReadyForSend());
  EXPECT_EQ(handle->Write(reinterpret_cast<const unsigned char*>(reply.data()), reply.size()), reply.size());
  EXPECT_EQ(pty.Receive(reply.size()), reply);
}

// Rates without a speed code go through the kernel's arbitrary-rate
// interface; the line reports the very rate back.
TEST(SerialBridge, RatesWithoutASpeedCodeAreSetExactly) {
  PseudoTerminal pty;
  for (uint32_t rate : {12345u, 250000u, 31250u}) {
    SCOPED_TRACE(rate);
    auto handle = OpenPort(pty.PortName(), {{"baudRate", static_cast<int>(rate)}, {"dataBits", 8}});
    int fd = ::open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    uint32_t input = 0, output = 0;
    EXPECT_EQ(GetBaudRates(fd, input, output), 0);
    ::close(fd);
    EXPECT_EQ(input, rate);
    EXPECT_EQ(output, rate);
    // The raw settings written after the rate did not undo it.
    EXPECT_EQ(PortSettings(pty).c_cc[VMIN], 0);
  }
  // A named rate after an arbitrary one is a named rate again.
  auto named = OpenPort(pty.PortName(), {{"baudRate", 115200}});
  termios settings = PortSettings(pty);
  EXPECT_EQ(cfgetospeed(&settings), B115200);
}

// Both directions run at the rate asked for, whatever the line ran at
// before: a rate without a speed code, or an input rate of its own.
TEST(SerialBridge, BothDirectionsTakeTheRateWhateverTheLineHadBefore) {
  struct Case {
    uint32_t before;  // opened at this rate first; 0: input 1200 and output 4800 set apart
    uint32_t rate;
  };
  for (const Case& c : {Case{250000, 9600}, Case{31250, 115200}, Case{12345, 250000}, Case{9600, 250000},
                        Case{0, 9600}, Case{0, 250000}}) {
    SCOPED_TRACE(testing::Message() << c.before << " then " << c.rate);
    PseudoTerminal pty;
    if (c.before != 0) {
      OpenPort(pty.PortName(), {{"baudRate", static_cast<int>(c.before)}});
      ASSERT_EQ(RatesOf(pty).input, c.before);
    } else {
      SetInputRateApart(pty, B1200, B4800);
    }
    auto handle = OpenPort(pty.PortName(), {{"baudRate", static_cast<int>(c.rate)}});
    const LineRates rates = RatesOf(pty);
    EXPECT_EQ(rates.input, c.rate);
    EXPECT_EQ(rates.output, c.rate);
  }
}

TEST(SerialBridge, OptionsNotSentLeaveThePortsOwnFraming) {
  PseudoTerminal pty;
  {
    int fd = ::open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    // Sets bits that a fresh terminal does not have, so an open that reset the framing would show.
    // They survive closing this descriptor because the pseudo-terminal's master stays open.
    settings.c_cflag |= PARODD | CMSPAR | CSTOPB;
    cfsetspeed(&settings, B2400);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
    ::close(fd);
  }
  auto handle = OpenPort(pty.PortName(), {{"baudRate", 57600}});
  termios settings = PortSettings(pty);
  EXPECT_EQ(cfgetospeed(&settings), B57600);
  EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR | CSTOPB), tcflag_t(PARODD | CMSPAR | CSTOPB));

  // No options at all: the rate stays too.
  handle.reset();
  // The first handle is released before the port is opened again. The 57600 expected below is
  // therefore what the earlier open left on the terminal.
  handle = OpenPort(pty.PortName());
  settings = PortSettings(pty);
  EXPECT_EQ(cfgetospeed(&settings), B57600);
}

TEST(SerialBridge, ReadTakesWhatHasArrivedAndNoMore) {
  PseudoTerminal pty;
  auto handle = OpenPort(pty.PortName());
  unsigned char buffer[16] = {};
  EXPECT_FALSE(handle->IsReadyForReceive());
  // An empty line is no error: the read gives 0 bytes without waiting.
  EXPECT_EQ(handle->Read(buffer, sizeof buffer), 0u);

  pty.Send("abc");
  pty.Send("def");
  ASSERT_TRUE(WaitReadyForReceive(*handle));
  // Both pieces land one after the other; a smaller read leaves the rest.
  std::string got;
  // If both pieces are there, the reads give "abcd" and then "ef". If "def" lands late, a round
  // may give only "abc" and the loop waits for more.
  for (int i = 0; i < 100 && got.size() < 6; ++i) {
    uint64_t n = handle->Read(buffer, 4);
    ASSERT_LE(n, 4u);
    got.append(reinterpret_cast<char*>(buffer), n);
    if (got.size() < 6) WaitReadyForReceive(*handle);
  }
  EXPECT_EQ(got, "abcdef");
  EXPECT_EQ(handle->Read(buffer, sizeof buffer), 0u);
}

TEST(SerialBridge, WriteToAFullLineTakesWhatFitsAndReturns) {
  PseudoTerminal pty;
  auto handle = OpenPort(pty.PortName());
  std::string big(1 << 20, 'x');
  // Since 7 is odd, the values run through all 256 bytes before they repeat, so a lost or doubled
  // piece shifts the pattern and shows in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  uint64_t taken = handle->Write(reinterpret_cast<const unsigned char*>(big.data()), big.size());
  ASSERT_GT(taken, 0u);
  ASSERT_LT(taken, big.size());
  // The line is still full right after: a second write takes at most what
  // the kernel moved on meanwhile, never the rest, and returns at once.
  const uint64_t more =
      handle->Write(reinterpret_cast<const unsigned char*>(big.data() + taken), big.size() - taken);
  EXPECT_LT(more, big.size() - taken);
  taken += more;

  // Once the device has taken the bytes, the rest goes on; nothing is lost or doubled.
  std::string received = pty.Drain();
  // Resumes at the first byte not yet taken. Draining in each round makes room, without which the
  // port would never be ready to send again.
  uint64_t sent = taken;
  while (sent < big.size()) {
    if (handle->IsReadyForSend())
      sent += handle->Write(reinterpret_cast<const unsigned char*>(big.data() + sent), big.size() - sent);
    received += pty.Drain();
  }
  // Bytes accepted by the last write may still be on their way, so exactly the missing number is
  // awaited.
  received += pty.Receive(big.size() - received.size());
  EXPECT_EQ(received, big);
}

TEST(SerialBridge, ClosingStopsAWorkerWaitingOnThePort) {
  PseudoTerminal pty;
  auto handle = OpenPort(pty.PortName());
  struct Worker {
    IOHandle* handle = nullptr;
    std::atomic<int> cycles{0};
    std::string received;
  } worker;
  worker.handle = handle.get();
  auto loop = [](void* arg) -> void* {
    auto* w = static_cast<Worker*>(arg);
    for (;;) {
      ::usleep(200);  // as the real worker, let the closing thread take the lock
      IOHandleLock lock(*w->handle);
      if (w->handle->IsClosed()) break;
      if (w->handle->IsReadyForReceive()) {
        unsigned char buffer[1024];
        uint64_t n = w->handle->Read(buffer, sizeof buffer);
        w->received.append(reinterpret_cast<char*>(buffer), n);
      }
      ++w->cycles;
    }
    return nullptr;
  };
  ASSERT_EQ(handle->StartThread(loop, &worker), 0);
  pty.Send("ping");
  // Counted from after the send: the worker may have run any number of
  // cycles before it. The second cycle to end from here began after the
  // send, so it found the bytes.
  const int sent = worker.cycles;
  while (worker.cycles < sent + 2) ::usleep(1000);
  handle->Close();
  EXPECT_TRUE(handle->IsClosed());
  handle.reset();  // joins the worker: it saw the port closed and ended
  EXPECT_EQ(worker.received, "ping");
}

TEST(SerialBridge, AVanishedDeviceClosesTheHandleAndSaysSo) {
  for (bool receiving : {true, false}) {
    SCOPED_TRACE(receiving ? "receive test" : "send test");
    PseudoTerminal pty;
    auto handle = OpenPort(pty.PortName());
    pty.Send("bye");
    // The bytes are taken first, so that what the loop below meets is the hang-up and not pending
    // input.
    EXPECT_EQ(ReadAvailable(*handle, 3), "bye");
    pty.CloseMaster();
    std::string message;
    try {
      // The hang-up may take a moment to show, so the test is repeated; the first exception leaves
      // the loop. If none comes, the message stays empty and the comparison fails.
      for (int i = 0; i < 1000; ++i) receiving ? handle->IsReadyForReceive() : handle->IsReadyForSend();
    } catch (const AgentException& e) {
      message = e.what();
    }
    EXPECT_EQ(message, "unexpected error in SerialHandleWin32::SerialThread" + ErrnoSuffix(EIO));
    EXPECT_TRUE(handle->IsClosed());
    // The error is reported once: after it the handle counts as closed, and both tests answer
    // false instead of throwing again.
    EXPECT_FALSE(handle->IsReadyForReceive());
    EXPECT_FALSE(handle->IsReadyForSend());
  }
}

TEST(SerialBridge, AClosedHandleIsNotReadyAndRefusesTransfers) {
  PseudoTerminal pty;
  auto handle = OpenPort(pty.PortName());
  handle->Close();
  // Closing twice must do no harm.
  handle->Close();
  EXPECT_TRUE(handle->IsClosed());
  EXPECT_FALSE(handle->IsReadyForReceive());
  EXPECT_FALSE(handle->IsReadyForSend());
  unsigned char byte = 0;
  // Unlike the readiness tests, a transfer on a closed port throws, and EBADF shows that no open
  // descriptor is behind it.
  try {
    handle->Read(&byte, 1);
    ADD_FAILURE() << "read on a closed port";
  } catch (const AgentException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to read" + ErrnoSuffix(EBADF));
  }
  try {
    handle->Write(&byte, 1);
    ADD_FAILURE() << "write on a closed port";
  } catch (const AgentException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to write" + ErrnoSuffix(EBADF));
  }
}

TEST(SerialBridge, BadSettingsFailWithTheStepAndCloseThePort) {
  struct Case {
    Properties options;
    std::string message;
  };
  const Case cases[] = {
      {{{"parity", "sometimes"}}, "unknown parity value: sometimes"},
      {{{"parity", "odd"}, {"stopBits", "3"}}, "unknown stop bits value: 3"},
      {{{"stopBits", "1.5"}}, "1.5 stop bits are not supported: a serial line here sends 1 or 2 stop bits"},
      {{{"baudRate", 0}}, "failed to set com state" + ErrnoSuffix(EINVAL)},
      {{{"baudRate", -9600}}, "failed to set com state" + ErrnoSuffix(EINVAL)},
      {{{"dataBits", 9}}, "failed to set com state" + ErrnoSuffix(EINVAL)},
      // An unknown name is reported before a rate the line cannot take.
      {{{"baudRate", -1}, {"parity", "high"}}, "unknown parity value: high"},
      // A pseudo-terminal keeps 8 data bits and no parity whatever is
      // written: what the line did not take is refused by name.
      {{{"dataBits", 7}}, "failed to set com state: the line took data bits 8, not 7" + ErrnoSuffix(EINVAL)},
      {{{"parity", "even"}}, "failed to set com state: the line took parity none, not even" + ErrnoSuffix(EINVAL)},
      {{{"baudRate", 250000}, {"dataBits", 8}, {"parity", "mark"}, {"stopBits", "2"}},
       "failed to set com state: the line took parity none, not mark" + ErrnoSuffix(EINVAL)},
  };
  PseudoTerminal pty;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    int before = OpenDescriptorCount();
    EXPECT_EQ(OpenFailure(pty.PortName(), c.options), c.message);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
  // The port is free and usable after every failure.
  EXPECT_NE(OpenPort(pty.PortName(), {{"baudRate", 9600}}), nullptr);
}

TEST(SerialBridge, OnlySerialLinesUnderDevOpen) {
  PseudoTerminal pty;
  struct Case {
    std::string port;
    int code;
  };
  // Three groups: names that are empty, absolute or hold an empty, "." or ".." part give EINVAL;
  // well-formed names that do not exist give ENOENT; things that exist but are no serial line give
  // ENOTTY.
  const Case cases[] = {
      {"", EINVAL},
      {"../etc/passwd", EINVAL},
      {pty.PortName() + "/..", EINVAL},
      {"pts/../../etc/passwd", EINVAL},
      {"./" + pty.PortName(), EINVAL},
      {"pts//0", EINVAL},
      {pty.DevicePath(), EINVAL},  // absolute: the name is taken under /dev
      {"/etc/passwd", EINVAL},
      {"COM3", ENOENT},
      {"ttyNoSuchPort", ENOENT},
      {"null", ENOTTY},  // a device, but no serial line
      {"pts", ENOTTY},
      {"ptmx", ENOTTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    int before = OpenDescriptorCount();
    EXPECT_EQ(OpenFailure(c.port), "failed to open " + c.port + ErrnoSuffix(c.code));
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

TEST(SerialBridge, ALinkIsFollowedOnlyWhileItStaysUnderDev) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path dir = fs::path("/dev/shm") / ("tcxstream-test-" + std::to_string(::getpid()));
  // The call gives false both on an error and when the directory already exists, and either way
  // the test is skipped.
  if (!fs::create_directory(dir, error)) GTEST_SKIP() << "/dev/shm is not writable here";
  PseudoTerminal pty;
  fs::create_symlink(pty.DevicePath(), dir / "port");
  fs::create_symlink("/etc/passwd", dir / "outside");
  std::string base = dir.filename().string();

  auto handle = OpenPort("shm/" + base + "/port");
  pty.Send("via link");
  EXPECT_EQ(ReadAvailable(*handle, 8), "via link");
  // The link's own name is well formed, so it is its target outside /dev that gives EACCES and not
  // EINVAL.
  EXPECT_EQ(OpenFailure("shm/" + base + "/outside"), "failed to open shm/" + base + "/outside" + ErrnoSuffix(EACCES));
  fs::remove_all(dir, error);
}

}  // namespace
