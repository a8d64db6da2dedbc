#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "SerialUtils.h"

namespace fs = std::filesystem;

namespace {

// A sysfs tree laid out as the kernel lays it out: class/tty/<name> links
// to the tty's node under devices/, whose "device" link names the device
// the tty belongs to (a USB interface, a usb-serial port, a platform UART).
class FakeSysfs {
 public:
  FakeSysfs() {
    m_root = fs::path(::testing::TempDir()) /
             ("sysfs-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "class" / "tty");
  }
  ~FakeSysfs() { fs::remove_all(m_root); }

  const fs::path& Root() const { return m_root; }

  // A USB device at devices/usb1/<bus port>, with its attributes.
  fs::path UsbDevice(const std::string& busPort, const std::string& vendor, const std::string& product,
                     const char* serial) {
    fs::path device = m_root / "devices" / "usb1" / busPort;
    fs::create_directories(device);
    Write(device / "idVendor", vendor + "\n");
    Write(device / "idProduct", product + "\n");
    if (serial) Write(device / "serial", std::string(serial) + "\n");
    return device;
  }

  // A tty whose "device" is `parent`; nullopt parent: no device (a console).
  void Tty(const std::string& name, const fs::path* parent, const char* type = nullptr) {
    fs::path node = (parent ? *parent : m_root / "devices" / "virtual") / "tty" / name;
    fs::create_directories(node);
    if (parent) fs::create_directory_symlink(fs::relative(*parent, node), node / "device");
    if (type) Write(node / "type", std::string(type) + "\n");
    fs::create_directory_symlink(fs::relative(node, m_root / "class" / "tty"), m_root / "class" / "tty" / name);
  }

  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

 private:
  fs::path m_root;
};

struct Port {
  std::string name, serialNumber;
  bool operator==(const Port&) const = default;
};

std::vector<Port> Ports(const fs::path& root) {
  std::vector<Properties> records;
  getPorts(records, root.string());
  std::vector<Port> ports;
  for (Properties& r : records) {
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(r["OSID"], r["Name"]);
    ports.push_back({r["Name"].GetString(), r["SerialNumber"].GetString()});
  }
  return ports;
}

void PrintTo(const Port& p, std::ostream* out) { *out << p.name << "=" << p.serialNumber; }

TEST(SerialPorts, RecognisedUsbDevicesGiveTheirSerialNumbers) {
  FakeSysfs sys;
  // A probe's CDC interface: the tty's device is the interface.
  fs::path probe = sys.UsbDevice("1-1", "1366", "0105", "000123456789");
  fs::path probeIf = probe / "1-1:1.0";
  fs::create_directories(probeIf);
  sys.Tty("ttyACM0", &probeIf);
  // An own serial device behind a usb-serial driver: interface, then port; upper-case ids.
  fs::path own = sys.UsbDevice("1-2", "F055", "5A12", "QX-0042");
  fs::path ownPort = own / "1-2:1.0" / "ttyUSB0";
  fs::create_directories(ownPort);
  sys.Tty("ttyUSB0", &ownPort);
  // Not ours: another vendor, our vendor with a product not in the table, a probe without a serial.
  fs::path other = sys.UsbDevice("1-3", "0403", "6001", "FT1234") / "1-3:1.0";
  fs::path notOurProduct = sys.UsbDevice("1-4", "f055", "8051", "QX-0001") / "1-4:1.0";
  fs::path bareProbe = sys.UsbDevice("1-5", "1366", "1015", nullptr) / "1-5:1.0";
  for (const fs::path& p : {other, notOurProduct, bareProbe}) fs::create_directories(p);
  sys.Tty("ttyUSB1", &other);
  sys.Tty("ttyACM1", &notOurProduct);
  sys.Tty("ttyACM2", &bareProbe);

  std::vector<Port> expected = {{"ttyACM0", "000123456789"}, {"ttyACM1", ""}, {"ttyACM2", ""},
                                {"ttyUSB0", "QX-0042"},      {"ttyUSB1", ""}};
  EXPECT_EQ(Ports(sys.Root()), expected);
}

TEST(SerialPorts, PortsWithoutUsbParentsAndTtysThatAreNoPorts) {
  FakeSysfs sys;
  fs::path uart = sys.Root() / "devices" / "platform" / "serial8250";
  fs::create_directories(uart);
  sys.Tty("ttyS0", &uart, "4");     // a UART was found
  sys.Tty("ttyS1", &uart, "0");     // an empty UART slot
  sys.Tty("tty0", nullptr);         // a virtual console
  sys.Tty("console", nullptr);
  // A device link that leads out of the tree is not followed for USB attributes.
  fs::path escaping = sys.Root() / "devices" / "virtual" / "tty" / "ttyOut";
  fs::create_directories(escaping);
  fs::create_directory_symlink("/", escaping / "device");
  fs::create_directory_symlink(escaping, sys.Root() / "class" / "tty" / "ttyOut");
  // An odd name survives unchanged, JSON-escaped in the listing.
  fs::path odd = sys.UsbDevice("1-6", "1366", "0105", "SN \"7\"\\x") / "1-6:1.0";
  fs::create_directories(odd);
  sys.Tty("tty odd \"name\"\\", &odd);

  std::vector<Port> expected = {{"tty odd \"name\"\\", "SN \"7\"\\x"}, {"ttyOut", ""}, {"ttyS0", ""}};
  EXPECT_EQ(Ports(sys.Root()), expected);
}

TEST(SerialPorts, AnUnreadableTreeGivesAnEmptyListing) {
  for (std::string root : {std::string("/nonexistent/sysfs"), ::testing::TempDir()}) {
    std::vector<Properties> ports;
    getPorts(ports, root + "/no-class-here");
    EXPECT_TRUE(ports.empty());
    std::ostringstream out;
    writeJson(out, "ports", ports);
    EXPECT_EQ(out.str(), "{\n\t\"ports\" : []\n}");
  }
}

TEST(SerialPorts, TheListingsExactForm) {
  std::vector<Properties> ports;
  addPort("ttyACM0", "ttyACM0", "000123456789", ports);
  addPort("tty \"q\"", "tty \"q\"", "", ports);
  std::ostringstream out;
  writeJson(out, "ports", ports);
  EXPECT_EQ(out.str(),
            "{\n"
            "\t\"ports\" : \n"
            "\t[\n"
            "\t\t{\n"
            "\t\t\t\"Name\" : \"ttyACM0\",\n"
            "\t\t\t\"OSID\" : \"ttyACM0\",\n"
            "\t\t\t\"SerialNumber\" : \"000123456789\"\n"
            "\t\t},\n"
            "\t\t{\n"
            "\t\t\t\"Name\" : \"tty \\\"q\\\"\",\n"
            "\t\t\t\"OSID\" : \"tty \\\"q\\\"\",\n"
            "\t\t\t\"SerialNumber\" : \"\"\n"
            "\t\t}\n"
            "\t]\n"
            "}");
  Json::Value value = propertiesToValue("ports", ports);
  ASSERT_TRUE(value["ports"].isArray());
  EXPECT_EQ(value["ports"][1]["Name"].asString(), "tty \"q\"");
  std::vector<std::string> keys = value["ports"][0].getMemberNames();
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "OSID", "SerialNumber"}));
}

}  // namespace
