/*
 * Finds the debug adapters among the HID devices, opens one of them and passes reports and
 * time-outs on to the HID library. Each listing rebuilds m_AdapterList from the configured USB
 * ids, and the lookups by index read that list, so an index holds only until the next listing.
 * Opening makes a fresh listing, picks an entry by serial number or by default, and keeps the
 * handle in m_defaultHID, which the report and time-out calls use. If the open fails, the reason,
 * node and system error are kept in members for later messages.
 */
#include "AdapterIF.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qlon/Settings.h"

namespace {

constexpr DWORD kInputBufferCount = 512;

// Upper and lower case count as equal, so a serial number may be typed either way.
bool SameSerial(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

CAdapterIF::CAdapterIF(qlonhid::HidLibrary& hid) : m_hid(hid) {}

// An object that never opened a device, or has closed it already, holds no handle and skips this.
CAdapterIF::~CAdapterIF() {
    if (m_defaultHID) AIF_Close();
}

QLON8051_STATUS CAdapterIF::AIF_GetNumDevices(DWORD* count) {
    if (!count) return 32;
    m_AdapterList.clear();
    *count = 0;
    QLON8051_STATUS status = 0;
    for (const auto& id : qlon::settings::UsbIds()) {
        // The index starts again at 0 for each id pair. Two devices of the first kind and one of
        // the third get the indices 0, 1 and 0 at the list positions 0, 1 and 2, so an index means
        // something only together with its vid and pid.
        DWORD n = m_hid.HidDevice_GetNumHidDevices(id.vid, id.pid);
        for (DWORD j = 0; j < n; ++j) {
            AdapterIVPS entry{};
            entry.index = j;
            entry.vid = id.vid;
            entry.pid = id.pid;
            status = m_hid.HidDevice_GetHidString(j, id.vid, id.pid, qlonhid::HID_SERIAL_STRING, entry.name,
                                                  sizeof entry.name);
            // A device whose texts cannot be read stays in the list with empty ones. It can still
            // be opened without a serial number.
            if (status != 0) entry.name[0] = '\0';
            status = m_hid.HidDevice_GetHidString(j, id.vid, id.pid, qlonhid::HID_PRODUCT_STRING,
                                                  entry.productName, sizeof entry.productName);
            if (status != 0) entry.productName[0] = '\0';
            // Whatever the HID library wrote, the texts stay terminated.
            entry.name[sizeof entry.name - 1] = '\0';
            entry.productName[sizeof entry.productName - 1] = '\0';
            m_AdapterList.push_back(entry);
        }
        *count = static_cast<DWORD>(m_AdapterList.size());
    }
    return m_AdapterList.empty() ? 32 : status;
}

// Asks the HID library again instead of using the list, and passes over devices whose serial
// number cannot be read. *deviceIndex is written only on a match.
bool CAdapterIF::FindDeviceOfKind(const AdapterIVPS& entry, const char* serial, DWORD* deviceIndex) {
    bool found = false;
    DWORD n = m_hid.HidDevice_GetNumHidDevices(entry.vid, entry.pid);
    for (DWORD j = 0; j < n; ++j) {
        char text[qlonhid::kMaxHidString] = {};
        if (m_hid.HidDevice_GetHidString(j, entry.vid, entry.pid, qlonhid::HID_SERIAL_STRING, text, sizeof text) != 0)
            continue;
        text[sizeof text - 1] = '\0';
        if (SameSerial(text, serial)) {
            *deviceIndex = j;  // when several match, the last one wins
            found = true;
        }
    }
    return found;
}

// Checks that an adapter with this serial number is present, first in a new listing and then in a
// second query. Nothing is opened and the index is not kept; AIF_OpenPX3 makes its own choice.
QLON8051_STATUS CAdapterIF::AIF_SetUSBDevice(const char* serial) {
    if (!serial) return 32;
    DWORD count = 0;
    AIF_GetNumDevices(&count);
    for (const auto& entry : m_AdapterList) {
        DWORD index = 0;
        if (SameSerial(entry.name, serial) && FindDeviceOfKind(entry, serial, &index)) return 0;
    }
    ReportNoMatch(serial);
    return 32;
}

void CAdapterIF::ReportNoMatch(const char* serial) const {
    std::string line;
    if (!m_AdapterList.empty()) {
        // The ids work, so the hint about them would point the user away
        // from the mistyped serial number: the ones found say more.
        std::vector<std::string> found;
        for (const auto& entry : m_AdapterList) found.push_back(entry.name[0] ? entry.name : "(no serial number)");
        // Sorting keeps the message the same whatever order the devices were listed in.
        std::sort(found.begin(), found.end());
        line = "No adapter has the serial number \"" + std::string(serial) + "\"; found: ";
        // The separator is left out before the first entry, giving "A1, B2" for two adapters.
        for (size_t i = 0; i < found.size(); ++i) line += (i ? ", " : "") + found[i];
        line += ".";
    } else {
        const std::string hint = qlon::settings::UsbIdsHint();
        line = hint.empty() ? "No adapter found with the USB ids " + qlon::settings::UsbIdsText() + "."
                            : "No adapter found: " + hint + ".";
        const std::string elsewhere = m_hid.SearchNote();
        if (!elsewhere.empty()) line += " " + elsewhere;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The pointer leads into m_AdapterList. The next listing clears that list, and opening makes a
// listing too, so the text has to be copied if it is needed longer.
QLON8051_STATUS CAdapterIF::AIF_GetAdapterString(DWORD index, const char** text) {
    if (!text || index >= m_AdapterList.size()) return 32;
    *text = m_AdapterList[index].name;
    return 0;
}

QLON8051_STATUS CAdapterIF::AIF_GetDeviceProductName(DWORD index, const char** text) {
    if (!text || index >= m_AdapterList.size()) return 32;
    *text = m_AdapterList[index].productName;
    return 0;
}

QLON8051_STATUS CAdapterIF::AIF_GetDeviceProductId(DWORD index, WORD* pid) {
    if (!pid || index >= m_AdapterList.size()) return 32;
    *pid = m_AdapterList[index].pid;
    return 0;
}

// This is the list position chosen by the last AIF_OpenPX3, not the device index within its kind.
QLON8051_STATUS CAdapterIF::AIF_GetOpenListIndex(DWORD* index) {
    if (!index) return 32;
    *index = m_openListIndex;
    return 0;
}

// Returns 34 when no entry fits, the HID library's status when the open fails, and otherwise the
// result of OnOpen.
QLON8051_STATUS CAdapterIF::AIF_OpenPX3(const char* serial) {
    // A handle still open would be lost by the new open.
    if (m_defaultHID) AIF_Close();
    // Cleared at the start so that a reason left by an earlier attempt is not reported for this
    // one.
    m_openFailure = qlonhid::OpenFailure::None;
    m_openFailureNode.clear();
    m_openSystemError = 0;

    // One listing, and the device it names is the one opened: listing again
    // here could hand the index to another adapter plugged in meanwhile.
    DWORD count = 0;
    // The returned status is ignored because the list itself decides: if it is empty, the loop
    // chooses nothing.
    AIF_GetNumDevices(&count);
    bool chosen = false;
    const bool bySerial = serial && serial[0] != '\0';
    for (DWORD i = 0; i < m_AdapterList.size(); ++i) {
        const AdapterIVPS& entry = m_AdapterList[i];
        if (bySerial && !SameSerial(entry.name, serial)) continue;
        // When several match, the last one wins; without a serial, each entry
        // picks device 0 of its kind, so the last kind wins.
        m_openDeviceIndex = bySerial ? entry.index : 0;
        // The loop goes on after a match and later matches overwrite these members. With two
        // devices of the first kind, one of the third and no serial number, it ends at list
        // position 2, device 0 of the third kind.
        m_openListIndex = i;
        m_openDevVid = entry.vid;
        m_openDevPid = entry.pid;
        chosen = true;
    }
    if (!chosen) {
        // It was selected by its serial number, so it was there a moment ago.
        if (bySerial) m_openFailure = qlonhid::OpenFailure::Gone;
        // Reported only when nothing was found at all, where the message does not use the serial
        // number; hence an empty text can stand in for a null one.
        if (m_AdapterList.empty()) ReportNoMatch(serial ? serial : "");
        return 34;
    }

    qlonhid::HID_DEVICE device = nullptr;
    QLON8051_STATUS status =
        m_hid.HidDevice_Open(&device, m_openDeviceIndex, m_openDevVid, m_openDevPid, kInputBufferCount);
    if (status != 0) {
        // The library keeps only its last failure, so the details are copied before another call
        // can replace them. The system error is taken over only for the status that announces one.
        m_openFailure = m_hid.LastOpenFailure();
        m_openFailureNode = m_hid.LastOpenNode();
        if (status == qlonhid::HID_DEVICE_SYSTEM_CODE) m_openSystemError = m_hid.LastSystemError();
        return status;
    }
    // The handle is stored before OnOpen so that the report calls already work inside it. It stays
    // stored if OnOpen fails; AIF_Close, the next open or the destructor then releases it.
    m_defaultHID = device;
    return OnOpen();
}

QLON8051_STATUS CAdapterIF::AIF_Close() {
    // OnClose comes first, while the handle is still valid. The handle is forgotten even if the
    // library fails to close it, so it is not closed a second time.
    OnClose();
    QLON8051_STATUS status = m_hid.HidDevice_Close(m_defaultHID);
    m_defaultHID = nullptr;
    return status;
}

// The library answers with a success flag here, which is turned into the status 0 or 33.
QLON8051_STATUS CAdapterIF::AIF_CancelIO() { return m_hid.HidDevice_CancelIo(m_defaultHID) ? 0 : 33; }

// This and the calls below hand m_defaultHID over as it stands, null when no device is open, and
// return the library's answer unchanged.
QLON8051_STATUS CAdapterIF::AIF_GetTimeouts(DWORD* getReportMs, DWORD* setReportMs) {
    return m_hid.HidDevice_GetTimeouts(m_defaultHID, getReportMs, setReportMs);
}

QLON8051_STATUS CAdapterIF::AIF_SetTimeouts(DWORD getReportMs, DWORD setReportMs) {
    return m_hid.HidDevice_SetTimeouts(m_defaultHID, getReportMs, setReportMs);
}

WORD CAdapterIF::AIF_GetOutputReportBufferLength() { return m_hid.HidDevice_GetOutputReportBufferLength(m_defaultHID); }

QLON8051_STATUS CAdapterIF::AIF_SetOutputReport_Interrupt(const BYTE* report, DWORD length) {
    return m_hid.HidDevice_SetOutputReport_Interrupt(m_defaultHID, report, length);
}

QLON8051_STATUS CAdapterIF::AIF_GetInputReport_Interrupt(BYTE* report, DWORD length, DWORD reportCount,
                                                         DWORD* received) {
    return m_hid.HidDevice_GetInputReport_Interrupt(m_defaultHID, report, length, reportCount, received);
}

QLON8051_STATUS CAdapterIF::AIF_SetFeatureReport_Control(const BYTE* report, DWORD length) {
    return m_hid.HidDevice_SetFeatureReport_Control(m_defaultHID, report, length);
}

QLON8051_STATUS CAdapterIF::AIF_GetFeatureReport_Control(BYTE* report, DWORD length) {
    return m_hid.HidDevice_GetFeatureReport_Control(m_defaultHID, report, length);
}
