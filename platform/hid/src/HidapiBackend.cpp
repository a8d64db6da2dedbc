// Real adapters through hidapi on hidraw. A listing is one enumeration of a
// kind; strings and opens refer to it, so a device index always names the
// node that was listed. An open locks the node, then checks that the device
// behind it still has the listed serial number before anything is sent.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DeviceNodeLock.h"
#include "HidBackends.h"
#include "ReportDescriptor.h"

namespace qlonhid {
namespace {

// Used when the node's report descriptor cannot be read or says nothing.
constexpr WORD kDefaultReportLength = 64;
// The largest descriptor the kernel hands out.
constexpr std::streamsize kMaxDescriptorBytes = 4096;

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

WORD ReportLengthOf(const std::string& sysfsRoot, const std::string& node) {
    std::ifstream in(sysfsRoot + "/class/hidraw/" + BaseName(node) + "/device/report_descriptor", std::ios::binary);
    if (!in) return kDefaultReportLength;
    std::vector<uint8_t> descriptor;
    char byte = 0;
    while (static_cast<std::streamsize>(descriptor.size()) < kMaxDescriptorBytes && in.get(byte))
        descriptor.push_back(static_cast<uint8_t>(byte));
    auto length = OutputReportLength(descriptor);
    return length && *length >= 2 ? *length : kDefaultReportLength;
}

OpenFailure CauseOf(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return OpenFailure::Permission;
        case EWOULDBLOCK:
        case EBUSY: return OpenFailure::InUse;
        case ENOENT:
        case ENODEV:
        case ENXIO: return OpenFailure::Gone;
        default: return OpenFailure::None;
    }
}

class HidapiDevice final : public HidDeviceObject {
public:
    HidapiDevice(hid_device* device, DeviceNodeLock lock, WORD reportLength)
        : device_(device), lock_(std::move(lock)), reportLength_(reportLength) {}
    ~HidapiDevice() override { Close(); }

    BOOL CancelIo() override { return 1; }  // hidapi transfers never outlive their call
    BYTE Close() override {
        if (device_) hid_close(device_);
        device_ = nullptr;
        lock_.Release();  // only once the handle is gone may another program take it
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
    WORD GetOutputReportBufferLength() override { return device_ ? reportLength_ : 0; }

    BYTE SetOutputReport_Interrupt(const BYTE* buffer, DWORD length) override {
        if (!device_) return HID_DEVICE_NOT_OPENED;
        return hid_write(device_, buffer, length) < 0 ? HID_DEVICE_TRANSFER_FAILED : HID_DEVICE_SUCCESS;
    }
    BYTE GetInputReport_Interrupt(BYTE* buffer, DWORD length, DWORD reportCount, DWORD* received) override {
        *received = 0;
        if (!device_) return HID_DEVICE_NOT_OPENED;
        for (DWORD i = 0; i < reportCount; ++i) {
            int n = hid_read_timeout(device_, buffer + i * length, length,
                                     getMs_ > INT_MAX ? INT_MAX : static_cast<int>(getMs_));
            if (n < 0) return HID_DEVICE_TRANSFER_FAILED;
            if (n == 0) return HID_DEVICE_TRANSFER_TIMEOUT;
            ++*received;
        }
        return HID_DEVICE_SUCCESS;
    }
    BYTE SetFeatureReport_Control(const BYTE* buffer, DWORD length) override {
        if (!device_) return HID_DEVICE_NOT_OPENED;
        return hid_send_feature_report(device_, buffer, length) < 0 ? HID_DEVICE_TRANSFER_FAILED : HID_DEVICE_SUCCESS;
    }
    BYTE GetFeatureReport_Control(BYTE* buffer, DWORD length) override {
        if (!device_) return HID_DEVICE_NOT_OPENED;
        return hid_get_feature_report(device_, buffer, length) < 0 ? HID_DEVICE_TRANSFER_FAILED : HID_DEVICE_SUCCESS;
    }
    bool IsSimulated() const override { return false; }

private:
    hid_device* device_;
    DeviceNodeLock lock_;
    WORD reportLength_;
    DWORD getMs_ = 1000;
    DWORD setMs_ = 1000;
};

struct Listed {
    std::string path, serial, product;
};

class HidapiLibrary final : public HidLibrary {
public:
    explicit HidapiLibrary(std::string sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) { ok_ = hid_init() == 0; }
    ~HidapiLibrary() override {
        if (ok_) hid_exit();
    }

    DWORD HidDevice_GetNumHidDevices(WORD vid, WORD pid) override {
        auto& listed = listings_[{vid, pid}];
        listed = Enumerate(vid, pid);
        return static_cast<DWORD>(listed.size());
    }

    BYTE HidDevice_GetHidString(DWORD index, WORD vid, WORD pid, BYTE kind, char* buffer, DWORD length) override {
        const Listed* device = Find(index, vid, pid);
        if (!device) return HID_DEVICE_NOT_FOUND;
        if (!buffer || length == 0) return HID_DEVICE_INVALID_BUFFER_SIZE;
        const std::string* text = kind == HID_SERIAL_STRING    ? &device->serial
                                  : kind == HID_PRODUCT_STRING ? &device->product
                                                               : nullptr;
        if (!text) return HID_DEVICE_UNSUPPORTED_FUNCTION;
        std::strncpy(buffer, text->c_str(), length - 1);
        buffer[length - 1] = '\0';
        return HID_DEVICE_SUCCESS;
    }

    BYTE HidDevice_Open(HID_DEVICE* device, DWORD index, WORD vid, WORD pid, DWORD) override {
        NoteOpenFailure(OpenFailure::None, "");
        if (!device) return HID_DEVICE_INVALID_BUFFER_SIZE;
        const Listed* listed = Find(index, vid, pid);
        if (!listed) return HID_DEVICE_NOT_FOUND;
        const Listed want = *listed;

        int error = 0;
        DeviceNodeLock lock = DeviceNodeLock::Acquire(want.path, &error);
        if (!lock.Held()) return FailedOpen(error, want.path);

        errno = 0;
        hid_device* handle = hid_open_path(want.path.c_str());
        if (!handle) return FailedOpen(errno ? errno : ENODEV, want.path);

        // The node may have been handed to another device since the listing.
        wchar_t serial[kMaxHidString] = {};
        if (hid_get_serial_number_string(handle, serial, kMaxHidString) != 0) {
            hid_close(handle);
            NoteOpenFailure(OpenFailure::Gone, want.path);
            return HID_DEVICE_NOT_FOUND;
        }
        if (Narrow(serial) != want.serial) {
            hid_close(handle);
            NoteOpenFailure(OpenFailure::Changed, want.path);
            return HID_DEVICE_NOT_FOUND;
        }
        *device = new HidapiDevice(handle, std::move(lock), ReportLengthOf(sysfsRoot_, want.path));
        return HID_DEVICE_SUCCESS;
    }

    BYTE HidDevice_GetHidLibraryVersion(BYTE* major, BYTE* minor, BOOL* release) override {
        if (!major || !minor || !release) return HID_DEVICE_INVALID_BUFFER_SIZE;
        *major = HID_API_VERSION_MAJOR;
        *minor = HID_API_VERSION_MINOR;
        *release = 1;
        return HID_DEVICE_SUCCESS;
    }

private:
    BYTE FailedOpen(int error, const std::string& node) {
        const OpenFailure cause = CauseOf(error);
        NoteOpenFailure(cause, node);
        if (cause == OpenFailure::InUse) return HID_DEVICE_ALREADY_OPENED;
        if (cause == OpenFailure::Gone) return HID_DEVICE_NOT_FOUND;
        lastSystemError_ = error;
        return HID_DEVICE_SYSTEM_CODE;
    }

    const Listed* Find(DWORD index, WORD vid, WORD pid) {
        auto it = listings_.find({vid, pid});
        if (it == listings_.end()) it = listings_.emplace(std::make_pair(vid, pid), Enumerate(vid, pid)).first;
        return index < it->second.size() ? &it->second[index] : nullptr;
    }

    std::vector<Listed> Enumerate(WORD vid, WORD pid) {
        std::vector<Listed> out;
        if (!ok_) return out;
        hid_device_info* all = hid_enumerate(vid, pid);
        for (hid_device_info* d = all; d; d = d->next) {
            // hidapi takes an id of 0 as "any id": a kind set to 0 would list
            // every HID device of the machine, and a connect write to one.
            if (d->vendor_id != vid || d->product_id != pid) continue;
            out.push_back({d->path ? d->path : "", Narrow(d->serial_number), Narrow(d->product_string)});
        }
        hid_free_enumeration(all);
        return out;
    }

    std::string sysfsRoot_;
    bool ok_ = false;
    std::map<std::pair<WORD, WORD>, std::vector<Listed>> listings_;
};

}  // namespace

std::unique_ptr<HidLibrary> MakeHidapiLibrary(const std::string& sysfsRoot) {
    return std::make_unique<HidapiLibrary>(sysfsRoot);
}

}  // namespace qlonhid
