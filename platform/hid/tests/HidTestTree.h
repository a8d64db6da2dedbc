// A temporary tree for the real backend's tests: device nodes (plain files),
// a sysfs root, and a folder of simulated adapters that play the devices.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScriptedHidapi.h"
#include "qlon/Settings.h"

namespace hidtest {

namespace fs = std::filesystem;

class HidTestTree {
public:
    HidTestTree() {
        static int next = 0;
        root_ = fs::temp_directory_path() / ("qlon-hidapi-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "sys");
        fs::create_directories(root_ / "sim");
        scriptedhidapi::Reset();
    }
    ~HidTestTree() {
        scriptedhidapi::Reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    HidTestTree(const HidTestTree&) = delete;
    HidTestTree& operator=(const HidTestTree&) = delete;

    std::string Node(const std::string& name) const { return (root_ / "dev" / name).string(); }
    std::string SysRoot() const { return (root_ / "sys").string(); }
    std::string SimDir() const { return (root_ / "sim").string(); }

    // A debug adapter with this serial number, plugged in at /dev-like `node`.
    scriptedhidapi::Device Adapter(const std::string& serial, const std::string& node) {
        if (!fs::exists(root_ / "sim" / (serial + ".json")))
            std::ofstream(root_ / "sim" / (serial + ".json"))
                << "{\"serial\": \"" << serial << "\", \"interface\": \"C2\", \"hardwareId\": 12, \"derivativeId\": 103}";
        std::ofstream(Node(node)).flush();
        const auto id = qlon::settings::UsbIds()[0];
        scriptedhidapi::Device d;
        d.node = Node(node);
        d.vid = id.vid;
        d.pid = id.pid;
        d.serial = serial;
        d.product = "Debug adapter " + serial;
        d.simDir = SimDir();
        return d;
    }
    void Plug(const std::string& serial, const std::string& node) { scriptedhidapi::Plug(Adapter(serial, node)); }

    void WriteDescriptor(const std::string& node, const std::vector<uint8_t>& bytes) {
        const fs::path dir = root_ / "sys" / "class" / "hidraw" / node / "device";
        fs::create_directories(dir);
        std::ofstream out(dir / "report_descriptor", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path root_;
};

}  // namespace hidtest
