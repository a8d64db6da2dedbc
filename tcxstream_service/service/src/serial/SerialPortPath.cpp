/*
 * Vets a client's port name before it is opened. ResolveSerialPortPath checks the text first and
 * then the real path with links followed; the caller runs stat on the result and passes the device
 * number to IsSerialLineDevice. Neither function opens the port itself.
 */
#include "serial/SerialPortPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <sys/sysmacros.h>

namespace {

constexpr const char kDeviceRoot[] = "/dev/";

bool HasOnlyPlainComponents(const std::string& port) {
  size_t start = 0;
  // The <= lets a trailing slash yield one last empty part, so "pts/" is refused while "pts/3"
  // passes.
  while (start <= port.size()) {
    size_t end = port.find('/', start);
    if (end == std::string::npos) end = port.size();
    std::string part = port.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

int ResolveSerialPortPath(const std::string& port, std::string& path) {
  // An embedded NUL would end the path early in realpath, so the name checked would differ from
  // the one resolved.
  if (port.empty() || port.front() == '/' || port.find('\0') != std::string::npos ||
      !HasOnlyPlainComponents(port))
    return EINVAL;
  std::string candidate = kDeviceRoot + port;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(candidate.c_str(), nullptr), &std::free);
  if (!real) return errno;
  std::string resolved(real.get());
  // /dev holds links into /proc (/dev/fd, /dev/stdin): those reach any open file.
  if (resolved.compare(0, sizeof kDeviceRoot - 1, kDeviceRoot) != 0) return EACCES;
  path = resolved;
  return 0;
}

bool IsSerialLineDevice(dev_t device) {
  std::ifstream drivers("/proc/tty/drivers");
  std::string line;
  while (std::getline(drivers, line)) {
    // "<driver> <device path> <major> <minor or first-last> <type>"
    std::istringstream fields(line);
    std::string name, path, minors, type;
    unsigned major = 0;
    if (!(fields >> name >> path >> major >> minors >> type)) continue;
    if (type.rfind("serial", 0) != 0 && type != "pty:slave") continue;
    unsigned long first = 0, last = 0;
    char dash = 0;
    // "64-111" gives first 64 and last 111; with a plain "5" the second read fails and last
    // becomes 5.
    std::istringstream range(minors);
    range >> first;
    if (!(range >> dash >> last)) last = first;
    if (major == ::major(device) && first <= ::minor(device) && ::minor(device) <= last) return true;
  }
  return false;
}
