// The serial bridge over termios and poll: opens, configures and moves the
// bytes of a tty; the class names are the ones the port handle contract uses.
#include "serial/TermiosSerialBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "agent_framework/AgentException.h"
#include "agent_framework/Logging.h"
#include "serial/ArbitraryBaudRate.h"
#include "serial/SerialLineErrors.h"
#include "serial/SerialPortPath.h"
#include "serial/SerialSettings.h"

namespace {

constexpr int kReadyWaitMs = 1;

std::string ErrnoText(int code) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns the text (maybe a static one).
  return strerror_r(code, buffer, sizeof buffer);
}

[[noreturn]] void throwError(const std::string& text, int code) {
  char suffix[256];
  std::snprintf(suffix, sizeof suffix, " (%x = %s)", static_cast<unsigned>(code), ErrnoText(code).c_str());
  throw AgentException(text + suffix);
}

// Closes the port before a failure after it was opened is reported.
[[noreturn]] void throwLastError(int fd, const std::string& text, int code) {
  ::close(fd);
  throwError(text, code);
}

// Moves bytes until all are done or the line has no more to give or take
// now. Waiting for a full line would hold the handle's lock against Close for
// as long as the line stays full, so the rest is left to a later cycle.
template <typename Transfer>
uint64_t TransferWhatFits(uint64_t size, const char* failure, Transfer transfer) {
  uint64_t total = 0;
  while (total < size) {
    ssize_t count = transfer(total, static_cast<size_t>(std::min<uint64_t>(size - total, SSIZE_MAX)));
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      throwError(failure, errno);
    }
    if (count == 0) break;
    total += static_cast<uint64_t>(count);
  }
  return total;
}

// The lines this process has open. One line may have several names (a link
// such as serial/by-id/...); opened twice, two workers would each take a part
// of what it receives, and the second open would reconfigure the first.
std::mutex gOpenLinesLock;
std::set<dev_t> gOpenLines;

bool ClaimLine(dev_t line) {
  std::lock_guard<std::mutex> lock(gOpenLinesLock);
  return gOpenLines.insert(line).second;
}

void ReleaseLine(dev_t line) {
  std::lock_guard<std::mutex> lock(gOpenLinesLock);
  gOpenLines.erase(line);
}

// Opens the line and claims it for this process; the caller releases it.
int OpenSerialLine(const std::string& port, dev_t& line) {
  std::string path;
  int refused = ResolveSerialPortPath(port, path);
  if (refused != 0) throwError("failed to open " + port, refused);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throwError("failed to open " + port, errno);
  if (!S_ISCHR(info.st_mode) || !IsSerialLineDevice(info.st_rdev)) throwError("failed to open " + port, ENOTTY);
  if (!ClaimLine(info.st_rdev)) throwError("failed to open " + port, EBUSY);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    ReleaseLine(info.st_rdev);
    throwError("failed to open " + port, error);
  }
  // The node could have been replaced between the check and the open.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_rdev != info.st_rdev || !S_ISCHR(opened.st_mode)) {
    ReleaseLine(info.st_rdev);
    throwLastError(fd, "failed to open " + port, ENOTTY);
  }
  line = info.st_rdev;
  return fd;
}

// A tty takes a partial set silently: a setting the line did not take is
// refused by name, the port closed.
void RefuseNotTaken(int fd, const char* step, const std::string& notTaken) {
  if (!notTaken.empty()) throwLastError(fd, std::string(step) + ": the line took " + notTaken, EINVAL);
}

void ConfigureSerialLine(int fd, const Properties& options) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) throwLastError(fd, "failed to get com state", errno);
  termios wanted = settings;
  MakeRawKeepingFraming(wanted);
  // Read time-outs are written in their own step, after the line settings.
  wanted.c_cc[VMIN] = settings.c_cc[VMIN];
  wanted.c_cc[VTIME] = settings.c_cc[VTIME];
  int invalid = 0;
  uint32_t arbitraryRate = 0;
  try {
    invalid = ApplySerialOptions(wanted, options, arbitraryRate);
  } catch (const AgentException&) {
    ::close(fd);
    throw;
  }
  if (invalid != 0) throwLastError(fd, "failed to set com state", invalid);
  termios actual{};
  if (::tcsetattr(fd, TCSANOW, &wanted) != 0) {
    const int error = errno;
    // The C library itself calls some settings a line dropped invalid; the
    // read-back names the setting.
    if (error == EINVAL && ::tcgetattr(fd, &actual) == 0)
      RefuseNotTaken(fd, "failed to set com state", LineSettingNotTaken(wanted, actual));
    throwLastError(fd, "failed to set com state", error);
  }
  if (::tcgetattr(fd, &actual) != 0) throwLastError(fd, "failed to set com state", errno);
  RefuseNotTaken(fd, "failed to set com state", LineSettingNotTaken(wanted, actual));

  termios timeouts = actual;
  timeouts.c_cc[VMIN] = 0;  // a read returns at once with what has arrived
  timeouts.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &timeouts) != 0) throwLastError(fd, "failed to set com timeouts", errno);
  if (::tcgetattr(fd, &actual) != 0) throwLastError(fd, "failed to set com timeouts", errno);
  RefuseNotTaken(fd, "failed to set com timeouts", TimeoutsNotTaken(timeouts, actual));

  // Last: a later classic tcsetattr would carry the speed code, not the rate.
  if (arbitraryRate != 0) {
    if (int error = SetArbitraryBaudRate(fd, arbitraryRate)) throwLastError(fd, "failed to set com state", error);
  }
  // Both rates as the kernel holds them: the classic record reports the
  // output rate for both, and a driver may round or refuse a rate.
  if (const int64_t rate = RequestedRate(options); rate > 0) {
    uint32_t input = 0, output = 0;
    if (int error = GetBaudRates(fd, input, output)) throwLastError(fd, "failed to set com state", error);
    RefuseNotTaken(fd, "failed to set com state", RatesNotTaken(static_cast<uint32_t>(rate), input, output));
  }
}

}  // namespace

SerialBridge* CreateSerialBridge() { return new SerialBridgeWin32(); }

IOHandle* SerialBridgeWin32::Open(const char* port, const Properties& options) {
  dev_t line = 0;
  int fd = OpenSerialLine(port ? port : "", line);
  try {
    ConfigureSerialLine(fd, options);
  } catch (...) {
    ReleaseLine(line);
    throw;
  }
  return new SerialHandleWin32(fd, line);
}

SerialHandleWin32::SerialHandleWin32(int fd, dev_t line) : m_handle(fd), m_line(line) {
  m_hasLineCounts = ::ioctl(m_handle, TIOCGICOUNT, &m_lineCounts) == 0;
}

SerialHandleWin32::~SerialHandleWin32() {
  Close();
  // Outside the lock: the worker needs it to see the port closed and end.
  JoinThread();
}

void SerialHandleWin32::Close() {
  IOHandleLock lock(*this);
  if (m_handle < 0) return;
  ::close(m_handle);
  m_handle = -1;
  ReleaseLine(m_line);
}

bool SerialHandleWin32::IsClosed() { return m_handle < 0; }

bool SerialHandleWin32::WaitFor(short events) {
  pollfd entry{m_handle, events, 0};
  int result = ::poll(&entry, 1, kReadyWaitMs);
  if (result < 0) {
    if (errno == EINTR) return false;
    throwError("unexpected error in SerialHandleWin32::SerialThread", errno);
  }
  if (result == 0) return false;
  // A hung-up tty (device unplugged, pseudo-terminal peer closed) reports
  // every event but passes no byte any more: nothing will pass this handle.
  if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    Close();
    throwError("unexpected error in SerialHandleWin32::SerialThread", EIO);
  }
  return (entry.revents & events) != 0;
}

uint32_t SerialHandleWin32::TakeLineErrors() {
  if (!m_hasLineCounts) return 0;
  serial_icounter_struct now{};
  if (::ioctl(m_handle, TIOCGICOUNT, &now) != 0) return 0;
  uint32_t flags = LineErrorFlags(m_lineCounts, now);
  m_lineCounts = now;
  if (flags != 0 && log_file) print_trace(LOG_ALWAYS, "got error on com port: %x", flags);
  return flags;
}

bool SerialHandleWin32::IsReadyForReceive() {
  if (IsClosed() || !WaitFor(POLLIN)) return false;
  uint32_t flags = TakeLineErrors();
  if (flags != 0) throw AgentException("serial port error");
  return true;
}

bool SerialHandleWin32::IsReadyForSend() {
  if (IsClosed() || !WaitFor(POLLOUT)) return false;
  TakeLineErrors();  // traced, not fatal for sending
  return true;
}

uint64_t SerialHandleWin32::Read(unsigned char* buffer, uint64_t size) {
  return TransferWhatFits(size, "Failed to read",
                          [&](uint64_t done, size_t count) { return ::read(m_handle, buffer + done, count); });
}

uint64_t SerialHandleWin32::Write(const unsigned char* data, uint64_t size) {
  return TransferWhatFits(size, "Failed to write",
                          [&](uint64_t done, size_t count) { return ::write(m_handle, data + done, count); });
}
