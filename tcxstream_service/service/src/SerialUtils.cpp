#include "SerialUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <json/writer.h>

#include "qlon/Settings.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kJLinkVendor[] = "1366";


// The first line of a sysfs attribute, trimmed and lower-cased when asked.
std::optional<std::string> ReadAttribute(const fs::path& file, bool lowerCase = false) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return std::nullopt;
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  line.erase(std::find_if_not(line.rbegin(), line.rend(), blank).base(), line.end());
  line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
  if (lowerCase)
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return line;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A tty is a serial port when it has a device behind it (virtual consoles
// have none) and, for a UART slot, a UART was found in it (type 0: none).
bool IsSerialPort(const fs::path& tty) {
  if (!Exists(tty / "device")) return false;
  auto type = ReadAttribute(tty / "type");
  return !type || *type != "0";
}

std::vector<std::string> ListPortNames(const fs::path& classTty) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(classTty, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (IsSerialPort(it->path())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The USB device a tty hangs from: the nearest ancestor of its device that
// carries idVendor and idProduct, without leaving the sysfs tree.
std::optional<fs::path> FindUsbDevice(const fs::path& tty, const fs::path& root) {
  std::error_code error;
  fs::path device = fs::canonical(tty / "device", error);
  if (error) return std::nullopt;
  for (fs::path at = device; at != root && at != at.parent_path(); at = at.parent_path()) {
    auto [end, rest] = std::mismatch(root.begin(), root.end(), at.begin(), at.end());
    if (end != root.end()) return std::nullopt;
    if (Exists(at / "idVendor") && Exists(at / "idProduct")) return at;
  }
  return std::nullopt;
}

bool IsRecognised(const std::string& vendor, const std::string& product) {
  if (vendor == kJLinkVendor) return true;
  // Our own USB serial devices are a setting (lower-case hex in sysfs).
  for (const auto& id : qlon::settings::SerialUsbIds()) {
    char vid[8], pid[8];
    std::snprintf(vid, sizeof vid, "%04x", id.vid);
    std::snprintf(pid, sizeof pid, "%04x", id.pid);
    if (vendor == vid && product == pid) return true;
  }
  return false;
}

// The serial number of a recognised device behind the tty, else "".
std::string SerialNumberForPort(const fs::path& tty, const fs::path& root) {
  auto usb = FindUsbDevice(tty, root);
  if (!usb) return "";
  auto vendor = ReadAttribute(*usb / "idVendor", true);
  auto product = ReadAttribute(*usb / "idProduct", true);
  if (!vendor || !product || !IsRecognised(*vendor, *product)) return "";
  return ReadAttribute(*usb / "serial").value_or("");
}

}  // namespace

void getPorts(std::vector<Properties>& ports, const std::string& sysfsRoot) {
  std::error_code error;
  fs::path root = fs::canonical(sysfsRoot, error);
  if (error) return;
  fs::path classTty = root / "class" / "tty";
  for (const std::string& name : ListPortNames(classTty))
    addPort(name, name, SerialNumberForPort(classTty / name, root), ports);
}

void addPort(const std::string& osid, const std::string& name, const std::string& serialNumber,
             std::vector<Properties>& ports) {
  Properties port;
  port["OSID"] = osid;
  port["Name"] = name;
  port["SerialNumber"] = serialNumber;
  ports.push_back(port);
}

Json::Value propertiesToValue(const std::string& rootName, const std::vector<Properties>& ports) {
  Json::Value list(Json::arrayValue);
  for (const Properties& port : ports) {
    Json::Value entry(Json::objectValue);
    for (const auto& [key, value] : port) {
      std::ostringstream text;
      text << value;
      entry[key] = text.str();
    }
    list.append(entry);
  }
  Json::Value root(Json::objectValue);
  root[rootName] = list;
  return root;
}

void writeJson(std::ostream& out, const std::string& rootName, const std::vector<Properties>& ports) {
  out << propertiesToValue(rootName, ports);
}
