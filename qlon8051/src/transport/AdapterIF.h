// The list of attached adapters and the one open HID handle.
#pragma once

#include <string>
#include <vector>

#include "QLON8051.h"
#include "qlonhid/HidDevice.h"

// One listed adapter.
struct AdapterIVPS {
    DWORD index;  // device index among the attached devices of its kind
    WORD vid;
    WORD pid;
    char name[260];         // USB serial number string
    char productName[260];  // USB product string
};

using AdapterList = std::vector<AdapterIVPS>;

class CAdapterIF {
public:
    explicit CAdapterIF(qlonhid::HidLibrary& hid);
    virtual ~CAdapterIF();

    QLON8051_STATUS AIF_GetNumDevices(DWORD* count);
    QLON8051_STATUS AIF_SetUSBDevice(const char* serial);
    QLON8051_STATUS AIF_GetAdapterString(DWORD index, const char** text);
    QLON8051_STATUS AIF_GetDeviceProductName(DWORD index, const char** text);
    QLON8051_STATUS AIF_GetDeviceProductId(DWORD index, WORD* pid);
    QLON8051_STATUS AIF_GetOpenListIndex(DWORD* index);
    QLON8051_STATUS AIF_OpenPX3(const char* serial);

    QLON8051_STATUS AIF_Close();
    QLON8051_STATUS AIF_CancelIO();
    QLON8051_STATUS AIF_GetTimeouts(DWORD* getReportMs, DWORD* setReportMs);
    QLON8051_STATUS AIF_SetTimeouts(DWORD getReportMs, DWORD setReportMs);
    WORD AIF_GetOutputReportBufferLength();
    QLON8051_STATUS AIF_SetOutputReport_Interrupt(const BYTE* report, DWORD length);
    QLON8051_STATUS AIF_GetInputReport_Interrupt(BYTE* report, DWORD length, DWORD reportCount, DWORD* received);
    QLON8051_STATUS AIF_SetFeatureReport_Control(const BYTE* report, DWORD length);
    QLON8051_STATUS AIF_GetFeatureReport_Control(BYTE* report, DWORD length);

    virtual QLON8051_STATUS OnOpen() { return 0; }
    virtual void OnClose() {}

    bool IsOpen() const { return m_defaultHID != nullptr; }
    // True when the open adapter is a simulated one (its waits are virtual).
    bool OpenDeviceIsSimulated() const { return m_defaultHID && m_defaultHID->IsSimulated(); }
    // errno captured at the HID call that answered status 9.
    int LastSystemError() const { return m_hid.LastSystemError(); }
    // Why the last AIF_OpenPX3 failed, and the device node concerned.
    qlonhid::OpenFailure LastOpenFailure() const { return m_openFailure; }
    const std::string& LastOpenNode() const { return m_openFailureNode; }
    // errno of the last AIF_OpenPX3 whose HID open failed with the system's error, else 0.
    int LastOpenSystemError() const { return m_openSystemError; }
    qlonhid::HidLibrary& Hid() { return m_hid; }

    AdapterList m_AdapterList;
    WORD m_openDevVid = 0;
    WORD m_openDevPid = 0;
    DWORD m_openListIndex = 0;
    DWORD m_openDeviceIndex = 0;
    qlonhid::HID_DEVICE m_defaultHID = nullptr;

private:
    // Whether an attached device of this entry's kind carries `serial` (case
    // ignored); the device index is stored in *deviceIndex.
    bool FindDeviceOfKind(const AdapterIVPS& entry, const char* serial, DWORD* deviceIndex);
    // One line on stderr for a selection that found no adapter with `serial`:
    // the serial numbers that were found, or where none were looked for.
    void ReportNoMatch(const char* serial) const;

    qlonhid::HidLibrary& m_hid;
    qlonhid::OpenFailure m_openFailure = qlonhid::OpenFailure::None;
    std::string m_openFailureNode;
    int m_openSystemError = 0;
};
