// The simulated adapters of QLON_SIM_DIR as HID devices.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "HidBackends.h"
#include "qlon/Settings.h"
#include "qlonsim/SimHid.h"

namespace qlonhid {
namespace {

// Presents the adapters listed under QLON_SIM_DIR as HID devices. The library reads the variable
// and lists the directory again at each count, string or open call, keeps the entries whose USB
// ids match, and takes the index as a position among them. Opening turns that position into a
// serial number, opens a simulator port with it and hands the port to a new device object. The
// device then passes reports to its port and returns the port's status unchanged.
class SimulatedDevice final : public HidDeviceObject {
public:
    explicit SimulatedDevice(std::unique_ptr<qlonsim::SimHidPort> port) : port_(std::move(port)) {}

    BOOL CancelIo() override { return 1; }
    BYTE Close() override {
        // Dropping the port marks the device as closed. Transfers after this find it null and
        // answer HID_DEVICE_NOT_OPENED, and the report length reads as 0.
        port_.reset();
        return HID_DEVICE_SUCCESS;
    }
    void GetTimeouts(DWORD* getMs, DWORD* setMs) override {
        *getMs = getMs_;
        *setMs = setMs_;
    }
    void SetTimeouts(DWORD getMs, DWORD setMs) override {
        getMs_ = getMs;
        setMs_ = setMs;
    }
    WORD GetOutputReportBufferLength() override { return port_ ? static_cast<WORD>(port_->ReportLength()) : 0; }
    BYTE SetOutputReport_Interrupt(const BYTE* buffer, DWORD length) override {
        return port_ ? port_->WriteOutputReport(buffer, length) : static_cast<BYTE>(HID_DEVICE_NOT_OPENED);
    }
    // Reads up to reportCount reports, placed length bytes apart in buffer. The first status other
    // than success ends the call and is returned, with *received at the number already read: if
    // the third of 4 fails, it is 2.
    BYTE GetInputReport_Interrupt(BYTE* buffer, DWORD length, DWORD reportCount, DWORD* received) override {
        *received = 0;
        if (!port_) return HID_DEVICE_NOT_OPENED;
        for (DWORD i = 0; i < reportCount; ++i) {
            BYTE status = port_->ReadInputReport(buffer + i * length, length);
            if (status != HID_DEVICE_SUCCESS) return status;
            ++*received;
        }
        return HID_DEVICE_SUCCESS;
    }
    BYTE SetFeatureReport_Control(const BYTE* buffer, DWORD length) override {
        return port_ ? port_->SetFeatureReport(buffer, length) : static_cast<BYTE>(HID_DEVICE_NOT_OPENED);
    }
    BYTE GetFeatureReport_Control(BYTE* buffer, DWORD length) override {
        return port_ ? port_->GetFeatureReport(buffer, length) : static_cast<BYTE>(HID_DEVICE_NOT_OPENED);
    }
    bool IsSimulated() const override { return true; }

private:
    std::unique_ptr<qlonsim::SimHidPort> port_;
    DWORD getMs_ = 1000;
    DWORD setMs_ = 1000;
};

std::string SimDir() {
    const char* dir = std::getenv("QLON_SIM_DIR");
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    return dir ? dir : "";
}

class SimulatedLibrary final : public HidLibrary {
public:
    DWORD HidDevice_GetNumHidDevices(WORD vid, WORD pid) override {
        auto& listed = listings_[{vid, pid}];
        listed = OfKind(vid, pid);
        return static_cast<DWORD>(listed.size());
    }

    BYTE HidDevice_GetHidString(DWORD index, WORD vid, WORD pid, BYTE kind, char* buffer, DWORD length) override {
        const auto& adapters = Listing(vid, pid);
        if (index >= adapters.size()) return HID_DEVICE_NOT_FOUND;
        if (!buffer || length == 0) return HID_DEVICE_INVALID_BUFFER_SIZE;
        const std::string& text = kind == HID_SERIAL_STRING ? adapters[index].serial : adapters[index].product;
        if (kind != HID_SERIAL_STRING && kind != HID_PRODUCT_STRING) return HID_DEVICE_UNSUPPORTED_FUNCTION;
        std::strncpy(buffer, text.c_str(), length - 1);
        buffer[length - 1] = '\0';
        return HID_DEVICE_SUCCESS;
    }

    BYTE HidDevice_Open(HID_DEVICE* device, DWORD index, WORD vid, WORD pid, DWORD) override {
        NoteOpenFailure(OpenFailure::None, "");
        if (!device) return HID_DEVICE_INVALID_BUFFER_SIZE;
        const auto& adapters = Listing(vid, pid);
        if (index >= adapters.size()) {
            NoteOpenFailure(OpenFailure::Gone, "");
            return HID_DEVICE_NOT_FOUND;
        }
        uint8_t status = HID_DEVICE_UNKNOWN_ERROR;
        auto port = qlonsim::SimHidPort::Open(SimDir(), adapters[index].serial, &status);
        if (!port) {
            // Its .busy lock is held: another program has this adapter.
            if (status == HID_DEVICE_ALREADY_OPENED) NoteOpenFailure(OpenFailure::InUse, "");
            return status;
        }
        *device = new SimulatedDevice(std::move(port));
        return HID_DEVICE_SUCCESS;
    }

    BYTE HidDevice_GetHidLibraryVersion(BYTE*, BYTE*, BOOL*) override { return HID_DEVICE_UNSUPPORTED_FUNCTION; }

    std::string SearchNote() const override {
        const std::string dir = SimDir();
        if (dir.empty()) return "";
        struct stat st {};
        const std::string where = "Simulated adapters were looked for in \"" + dir + "\", which ";
        if (::stat(dir.c_str(), &st) != 0) return where + "does not exist.";
        if (!S_ISDIR(st.st_mode)) return where + "is not a folder.";
        return "No simulated adapter in \"" + dir + "\" either.";
    }

private:
    // The kind's last listing, so that an index names the adapter listed.
    const std::vector<qlonsim::SimAdapterEntry>& Listing(WORD vid, WORD pid) {
        auto it = listings_.find({vid, pid});
        if (it == listings_.end()) it = listings_.emplace(std::make_pair(vid, pid), OfKind(vid, pid)).first;
        return it->second;
    }

    std::map<std::pair<WORD, WORD>, std::vector<qlonsim::SimAdapterEntry>> listings_;

    // Lists the adapters of one USB id in the order ListSimAdapters gives them. Counting, reading
    // strings and opening share this filter, which is what makes their indexes agree.
    std::vector<qlonsim::SimAdapterEntry> OfKind(WORD vid, WORD pid) {
        std::vector<qlonsim::SimAdapterEntry> out;
        std::string dir = SimDir();
        if (dir.empty()) return out;
        const auto ids = qlon::settings::UsbIds();
        for (auto& entry : qlonsim::ListSimAdapters(dir)) {
            // The entry's kind is used directly as an index into the id table, so each kind needs
            // its own place there.
            const auto& id = ids[static_cast<size_t>(entry.kind)];
            if (id.vid == vid && id.pid == pid) out.push_back(std::move(entry));
        }
        return out;
    }
};

}  // namespace

std::unique_ptr<HidLibrary> MakeSimulatedLibrary() { return std::make_unique<SimulatedLibrary>(); }

}  // namespace qlonhid
