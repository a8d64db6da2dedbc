// The per-device calls of the HID library: each reaches the open device
// object, so every backend shares one set of argument checks.
#include "qlonhid/HidDevice.h"

namespace qlonhid {

// Forwards the per-device calls to the virtual methods of the open device object, after checking
// the handle and then the arguments. A null handle never reaches a backend: calls with a status
// answer HID_DEVICE_NOT_OPENED, the other two answer 0. Backends can therefore use their pointers
// and lengths unchecked, and their own status goes back unchanged.
BOOL HidLibrary::HidDevice_CancelIo(HID_DEVICE device) { return device ? device->CancelIo() : 0; }

BYTE HidLibrary::HidDevice_Close(HID_DEVICE device) {
    if (!device) return HID_DEVICE_NOT_OPENED;
    BYTE status = device->Close();
    // The object is freed even when Close reports a failure, so the caller must drop the handle
    // and not retry with it.
    delete device;
    return status;
}

BYTE HidLibrary::HidDevice_GetTimeouts(HID_DEVICE device, DWORD* getReportMs, DWORD* setReportMs) {
    if (!device) return HID_DEVICE_NOT_OPENED;
    if (!getReportMs || !setReportMs) return HID_DEVICE_INVALID_BUFFER_SIZE;
    device->GetTimeouts(getReportMs, setReportMs);
    return HID_DEVICE_SUCCESS;
}

BYTE HidLibrary::HidDevice_SetTimeouts(HID_DEVICE device, DWORD getReportMs, DWORD setReportMs) {
    if (!device) return HID_DEVICE_NOT_OPENED;
    device->SetTimeouts(getReportMs, setReportMs);
    return HID_DEVICE_SUCCESS;
}

WORD HidLibrary::HidDevice_GetOutputReportBufferLength(HID_DEVICE device) {
    return device ? device->GetOutputReportBufferLength() : 0;
}

BYTE HidLibrary::HidDevice_SetOutputReport_Interrupt(HID_DEVICE device, const BYTE* buffer, DWORD length) {
    if (!device) return HID_DEVICE_NOT_OPENED;
    if (!buffer || length == 0) return HID_DEVICE_INVALID_BUFFER_SIZE;
    return device->SetOutputReport_Interrupt(buffer, length);
}

// length is the size of one report, so buffer must hold length * reportCount bytes: 3 reports of
// 64 need 192. When an argument is refused here, *received is not written.
BYTE HidLibrary::HidDevice_GetInputReport_Interrupt(HID_DEVICE device, BYTE* buffer, DWORD length,
                                                    DWORD reportCount, DWORD* received) {
    if (!device) return HID_DEVICE_NOT_OPENED;
    if (!buffer || length == 0 || reportCount == 0 || !received) return HID_DEVICE_INVALID_BUFFER_SIZE;
    return device->GetInputReport_Interrupt(buffer, length, reportCount, received);
}

BYTE HidLibrary::HidDevice_SetFeatureReport_Control(HID_DEVICE device, const BYTE* buffer, DWORD length) {
    if (!device) return HID_DEVICE_NOT_OPENED;
    if (!buffer || length == 0) return HID_DEVICE_INVALID_BUFFER_SIZE;
    return device->SetFeatureReport_Control(buffer, length);
}

BYTE HidLibrary::HidDevice_GetFeatureReport_Control(HID_DEVICE device, BYTE* buffer, DWORD length) {
    if (!device) return HID_DEVICE_NOT_OPENED;
    if (!buffer || length == 0) return HID_DEVICE_INVALID_BUFFER_SIZE;
    return device->GetFeatureReport_Control(buffer, length);
}

}  // namespace qlonhid
