// The USB HID library the adapter library talks through: list the adapters of
// one USB vendor/product id, open one, move interrupt and feature reports.
// Every operation answers a one-byte status (HID_DEVICE_SUCCESS = 0).
//
// Two backends sit behind this one seam: real adapters through hidapi
// (hidraw), and the simulated adapters of QLON_SIM_DIR, counted after the real
// ones of the same kind. Tests hand the adapter library a HidLibrary of their
// own instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace qlonhid {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int;

// Statuses, passed unchanged up to the adapter library's callers.
enum HidStatus : BYTE {
    HID_DEVICE_SUCCESS = 0x00,
    HID_DEVICE_NOT_FOUND = 0x01,
    HID_DEVICE_NOT_OPENED = 0x02,
    HID_DEVICE_ALREADY_OPENED = 0x03,
    HID_DEVICE_TRANSFER_TIMEOUT = 0x04,
    HID_DEVICE_TRANSFER_FAILED = 0x05,
    HID_DEVICE_CANNOT_GET_HID_INFO = 0x06,
    HID_DEVICE_HANDLE_ERROR = 0x07,
    HID_DEVICE_INVALID_BUFFER_SIZE = 0x08,
    HID_DEVICE_SYSTEM_CODE = 0x09,  // the operating system's error, see LastSystemError()
    HID_DEVICE_UNSUPPORTED_FUNCTION = 0x0A,
    HID_DEVICE_UNKNOWN_ERROR = 0xFF,
};

// String kinds of HidDevice_GetHidString.
enum HidStringKind : BYTE {
    HID_SERIAL_STRING = 0x04,
    HID_PRODUCT_STRING = 0x06,
};

constexpr DWORD kMaxHidString = 260;

// Why the last HidDevice_Open failed, beyond its status: the adapter library
// turns each cause into a status and text of its own.
enum class OpenFailure {
    None,        // the last open succeeded, or failed for another reason
    Permission,  // the device node may not be opened by this user
    InUse,       // another program (or another handle) holds the adapter
    Gone,        // the device went away between the listing and the open
    Changed,     // another device answered at the listed node; nothing was sent to it
};

// One open device. Its operations are reached through the HidLibrary calls
// below; the object belongs to the library until HidDevice_Close.
class HidDeviceObject {
public:
    virtual ~HidDeviceObject() = default;
    virtual BOOL CancelIo() = 0;
    virtual BYTE Close() = 0;
    virtual void GetTimeouts(DWORD* getReportMs, DWORD* setReportMs) = 0;
    virtual void SetTimeouts(DWORD getReportMs, DWORD setReportMs) = 0;
    virtual WORD GetOutputReportBufferLength() = 0;
    virtual BYTE SetOutputReport_Interrupt(const BYTE* buffer, DWORD length) = 0;
    virtual BYTE GetInputReport_Interrupt(BYTE* buffer, DWORD length, DWORD reportCount, DWORD* received) = 0;
    virtual BYTE SetFeatureReport_Control(const BYTE* buffer, DWORD length) = 0;
    virtual BYTE GetFeatureReport_Control(BYTE* buffer, DWORD length) = 0;
    // True for a simulated adapter: its reads never wait, so time spent
    // waiting on it is virtual (see the adapter library's clock).
    virtual bool IsSimulated() const = 0;
};

using HID_DEVICE = HidDeviceObject*;

class HidLibrary {
public:
    virtual ~HidLibrary() = default;

    // Lists the attached devices of one kind. The strings and opens that
    // follow name devices by their index in this listing, until the next
    // listing of the same kind.
    virtual DWORD HidDevice_GetNumHidDevices(WORD vid, WORD pid) = 0;
    // Writes a zero-terminated text of at most `length` chars (terminator included).
    virtual BYTE HidDevice_GetHidString(DWORD deviceIndex, WORD vid, WORD pid, BYTE kind, char* buffer,
                                        DWORD length) = 0;
    virtual BYTE HidDevice_Open(HID_DEVICE* device, DWORD deviceIndex, WORD vid, WORD pid,
                                DWORD numInputBuffers) = 0;
    virtual BYTE HidDevice_GetHidLibraryVersion(BYTE* major, BYTE* minor, BOOL* release) = 0;

    // errno of the last call that answered HID_DEVICE_SYSTEM_CODE, captured
    // at that call so a later failure cannot replace its text.
    virtual int LastSystemError() const { return lastSystemError_; }
    // The cause of the last failed HidDevice_Open and the device node it was
    // about (empty when the backend has none).
    virtual OpenFailure LastOpenFailure() const { return lastOpenFailure_; }
    // Where this library looks for devices beside the USB ids it is asked
    // about, as a sentence for a user whom no device was found for; empty
    // when there is nothing to add.
    virtual std::string SearchNote() const { return ""; }
    virtual std::string LastOpenNode() const { return lastOpenNode_; }

    // Per-device operations: null or closed handles answer HID_DEVICE_NOT_OPENED.
    BOOL HidDevice_CancelIo(HID_DEVICE device);
    BYTE HidDevice_Close(HID_DEVICE device);  // releases the handle whatever it answers
    BYTE HidDevice_GetTimeouts(HID_DEVICE device, DWORD* getReportMs, DWORD* setReportMs);
    BYTE HidDevice_SetTimeouts(HID_DEVICE device, DWORD getReportMs, DWORD setReportMs);
    WORD HidDevice_GetOutputReportBufferLength(HID_DEVICE device);
    BYTE HidDevice_SetOutputReport_Interrupt(HID_DEVICE device, const BYTE* buffer, DWORD length);
    BYTE HidDevice_GetInputReport_Interrupt(HID_DEVICE device, BYTE* buffer, DWORD length, DWORD reportCount,
                                            DWORD* received);
    BYTE HidDevice_SetFeatureReport_Control(HID_DEVICE device, const BYTE* buffer, DWORD length);
    BYTE HidDevice_GetFeatureReport_Control(HID_DEVICE device, BYTE* buffer, DWORD length);

protected:
    void NoteOpenFailure(OpenFailure cause, std::string node) {
        lastOpenFailure_ = cause;
        lastOpenNode_ = std::move(node);
    }

    int lastSystemError_ = 0;
    OpenFailure lastOpenFailure_ = OpenFailure::None;
    std::string lastOpenNode_;
};

// The process-wide library: hidapi for real adapters, then the simulated
// adapters of QLON_SIM_DIR (read at every listing), kind by kind.
HidLibrary& DefaultHidLibrary();

// Real adapters through hidapi on hidraw; report descriptors are read under
// `sysfsRoot` (tests give a tree of their own).
std::unique_ptr<HidLibrary> MakeHidapiLibrary(const std::string& sysfsRoot = "/sys");

}  // namespace qlonhid
