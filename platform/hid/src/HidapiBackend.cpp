// Real adapters through hidapi on hidraw.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "HidBackends.h"

namespace qlonhid {
namespace {

// hidapi on this platform cannot read the report descriptor's report size;
// the adapters use 64-byte reports.
constexpr WORD kRealReportLength = 64;

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

// Owns one hidapi handle, from hid_open_path until Close or the destructor. Transfers run straight
// on that handle, and hidapi's negative results become HID_DEVICE_TRANSFER_FAILED.
class HidapiDevice final : public HidDeviceObject {
public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override {
        if (device_) hid_close(device_);
    }

    BOOL CancelIo() override { return 1; }  // hidapi transfers never outlive their call
    BYTE Close() override {
        if (device_) hid_close(device_);
        // HidDevice_Close deletes the object right after this call. Without the null, the
        // destructor would close the same handle a second time.
        device_ = nullptr;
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
    WORD GetOutputReportBufferLength() override { return kRealReportLength; }

    BYTE SetOutputReport_Interrupt(const BYTE* buffer, DWORD length) override {
        // Only a negative result is a failure; the number of bytes hidapi says it wrote is not
        // compared with length.
        return hid_write(device_, buffer, length) < 0 ? HID_DEVICE_TRANSFER_FAILED : HID_DEVICE_SUCCESS;
    }
    BYTE GetInputReport_Interrupt(BYTE* buffer, DWORD length, DWORD reportCount, DWORD* received) override {
        *received = 0;
        // Reports land length bytes apart: with length 64 the second one starts at buffer + 64. An
        // error or a timeout ends the loop, and *received then tells how many reports before it
        // are valid.
        for (DWORD i = 0; i < reportCount; ++i) {
            // The timeout applies to each report, so 3 reports at 1000 ms can take about 3
            // seconds. The cap matters because hidapi takes a signed int and waits forever on -1,
            // which is what 0xFFFFFFFF would turn into.
            int n = hid_read_timeout(device_, buffer + i * length, length,
                                     getMs_ > INT_MAX ? INT_MAX : static_cast<int>(getMs_));
            if (n < 0) return HID_DEVICE_TRANSFER_FAILED;
            if (n == 0) return HID_DEVICE_TRANSFER_TIMEOUT;
            ++*received;
        }
        return HID_DEVICE_SUCCESS;
    }
    BYTE SetFeatureReport_Control(const BYTE* buffer, DWORD length) override {
        return hid_send_feature_report(device_, buffer, length) < 0 ? HID_DEVICE_TRANSFER_FAILED : HID_DEVICE_SUCCESS;
    }
    // hidapi reads the report number from buffer[0], so the caller has to set that byte before the
    // call.
    BYTE GetFeatureReport_Control(BYTE* buffer, DWORD length) override {
        return hid_get_feature_report(device_, buffer, length) < 0 ? HID_DEVICE_TRANSFER_FAILED : HID_DEVICE_SUCCESS;
    }
    bool IsSimulated() const override { return false; }

private:
    hid_device* device_;
    DWORD getMs_ = 1000;
    DWORD setMs_ = 1000;
};

// Holds copies of the strings, because hidapi frees its own with the enumeration list.
struct Found {
    std::string path, serial, product;
};

// Finds devices by their position in a fresh enumeration. Nothing is cached between calls, so an
// index can point to another adapter once one is plugged in or removed.
class HidapiLibrary final : public HidLibrary {
public:
    HidapiLibrary() { ok_ = hid_init() == 0; }
    ~HidapiLibrary() override {
        if (ok_) hid_exit();
    }

    DWORD HidDevice_GetNumHidDevices(WORD vid, WORD pid) override { return static_cast<DWORD>(List(vid, pid).size()); }

    BYTE HidDevice_GetHidString(DWORD index, WORD vid, WORD pid, BYTE kind, char* buffer, DWORD length) override {
        auto found = List(vid, pid);
        if (index >= found.size()) return HID_DEVICE_NOT_FOUND;
        if (!buffer || length == 0) return HID_DEVICE_INVALID_BUFFER_SIZE;
        // Any kind other than serial or product leaves the pointer null and is refused below,
        // before the buffer is touched.
        const std::string* text = kind == HID_SERIAL_STRING    ? &found[index].serial
                                  : kind == HID_PRODUCT_STRING ? &found[index].product
                                                               : nullptr;
        if (!text) return HID_DEVICE_UNSUPPORTED_FUNCTION;
        // Longer text is cut: "ABCDEFG" with length 5 gives "ABCD". strncpy adds no terminator
        // when it cuts, so the next line writes it.
        std::strncpy(buffer, text->c_str(), length - 1);
        buffer[length - 1] = '\0';
        return HID_DEVICE_SUCCESS;
    }

    BYTE HidDevice_Open(HID_DEVICE* device, DWORD index, WORD vid, WORD pid, DWORD) override {
        if (!device) return HID_DEVICE_INVALID_BUFFER_SIZE;
        auto found = List(vid, pid);
        if (index >= found.size()) return HID_DEVICE_NOT_FOUND;
        // A value left by an earlier call would otherwise be taken for the reason this open
        // failed. If errno is still 0 afterwards, the failure is reported as HID_DEVICE_NOT_FOUND.
        errno = 0;
        hid_device* handle = hid_open_path(found[index].path.c_str());
        if (!handle) {
            if (errno == 0) return HID_DEVICE_NOT_FOUND;
            lastSystemError_ = errno;  // e.g. no access to the hidraw node
            return HID_DEVICE_SYSTEM_CODE;
        }
        *device = new HidapiDevice(handle);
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
    std::vector<Found> List(WORD vid, WORD pid) {
        std::vector<Found> out;
        // If hid_init failed, the list stays empty: the count is 0 and opening any index answers
        // HID_DEVICE_NOT_FOUND.
        if (!ok_) return out;
        hid_device_info* all = hid_enumerate(vid, pid);
        for (hid_device_info* d = all; d; d = d->next)
            out.push_back({d->path ? d->path : "", Narrow(d->serial_number), Narrow(d->product_string)});
        hid_free_enumeration(all);
        return out;
    }

    bool ok_ = false;
};

}  // namespace

std::unique_ptr<HidLibrary> MakeHidapiLibrary() { return std::make_unique<HidapiLibrary>(); }

}  // namespace qlonhid
