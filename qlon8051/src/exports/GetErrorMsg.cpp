#include <cctype>
#include <cstdio>
#include <cstring>

#include "MainFrame.h"
#include "StatusCodes.h"

namespace {

struct StatusRow {
    int code;
    const char* text;
};

// Every status the library names, with its text. Status 9 is the system's.
constexpr StatusRow kStatusTexts[] = {
    {0, "Requested operation completed successfully."},
    {1, "HID Device not found."},
    {2, "HID Device not opened."},
    {3, "HID Device already opened."},
    {4, "Read timeout error."},
    {5, "Device I/O failed."},
    {6, "Cannot get HID Information."},
    {7, "Invalid handle."},
    {8, "Invalid HID buffer size."},
    {10, "Unsupported HID device function."},
    {32, "Adapter IF Invalid Parameter"},
    {33, "Adapter API Fatal Error"},
    {34, "HID Device not found."},
    {35, "Unable to open adapter."},
    // The causes of a failed open; 36 names the device node (%s).
    {36, "Permission denied on the adapter's device node %s: install the udev rules file "
         "lib/udev/rules.d/70-qlon8051.rules of the installation (or give your user access to the node)."},
    {37, "The adapter is in use by another program."},
    {38, "The adapter was unplugged while it was being opened."},
    {39, "Another device answered at the adapter's device node; nothing was sent to it."},
    {40, "No place was given for the version."},
    {41, "The adapter is streaming target data; stop the stream first."},
    {48, "Invalid argument."},
    {49, "Invalid target response."},
    {50, "Invalid arguments."},
    {51, "Target did not respond and may be disconnected."},
    {52, "The target is not responding."},
    {53, "The target reported that the command failed."},
    {64, "Unknown device."},
    {65, "Part not loaded in XML Services."},
    {66, "The MCU Product Configuration data is missing information about this device."},
    {67, "Error occurred accessing XML data."},
    {77, "Download cancelled."},
    {80, "MCU firmware version is not supported."},
    {81, "XRAM is not supported on this device."},
    {82, "This operation is not supported on this device."},
    {96, "Flash is locked."},
    {97, "Unable to write to Flash."},
    {98, "Unable to lock Flash."},
    {99, "Code not downloaded"},
    {100, "Failure occurred attempting to erase user code."},
    {101, "A Flash failure has occurred, most likely due to locked flash."},
    {102, "A CRC comparison failure has occurred."},
    {103, "Failed writing restricted location."},
    {104, "The flash erase did not finish in time."},
    {105, "The CRC engine did not finish in time; the flash was not compared."},
    {112, "Not connected to target."},
    {113, "Target device is not halted."},
    {114, "Target is not in the HALT state and did not respond to the query."},
    {115, "Target could not be reset."},
    {116, "Unable to halt the target device."},
    {128, "Maximum number of breakpoints reached."},
    {129, "A breakpoint may not be set in Reserved Space."},
    {130, "A breakpoint may not be set beyond the Code Space range."},
    {144, "Unknown file type."},
    {145, "Invalid file path"},
    {146, "File read failed."},
    {147, "The path does not name a regular file."},
    {160, "Unable to open Wren following firmware download!"},
    {161, "Adapter is in use."},
    {162, "Adapter reset failed."},
    {176, "Reset failure following bootloader update. No debug firmware on adapter now."},
    {177, "Bootloader returned failure response."},
    {255, "HID Device unknown error."},
    // The two system-style results of the adapter-only connection, the
    // adapter reset and the hex reader's open.
    {static_cast<int>(0x80004005u), "The adapter refused the command or could not be reset."},
    {static_cast<int>(0x80070006u), "Could not open the file."},
};

}  // namespace

std::string CMainFrame::StatusText(int errorCode, int systemError, const std::string& deviceNode,
                                   int openSystemError) {
    if (errorCode == 9) return std::strerror(systemError);
    // An open that failed for a cause without a status of its own says the system's reason.
    if (errorCode == 35 && openSystemError != 0)
        return std::string("Unable to open adapter: ") + std::strerror(openSystemError) + ".";
    for (const auto& row : kStatusTexts) {
        if (row.code != errorCode) continue;
        if (errorCode != 36) return row.text;
        std::string text = row.text;
        text.replace(text.find("%s"), 2, deviceNode.empty() ? "(unknown)" : deviceNode);
        return text;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Unknown error code: 0x%x", static_cast<unsigned>(errorCode));
    return text;
}

void CMainFrame::GetErrorMsg(int errorCode, std::string& text) const {
    // The adapter answers a flash command it could not carry out with the
    // same byte whatever the cause: locked flash is named only when the lock
    // bytes say the flash is locked.
    if (errorCode == qlon::kFlashFailure && !FlashKnownLocked()) {
        text = "A Flash failure has occurred.";
        return;
    }
    text = StatusText(errorCode, m_AdapterIF.LastSystemError(), m_AdapterIF.LastOpenNode(),
                      m_AdapterIF.LastOpenSystemError());
    std::string why = m_fileRefusal.For(errorCode);
    if (why.empty()) return;
    // After a full stop the reason is a sentence of its own; after a text
    // without one it goes on the same sentence.
    if (!text.empty() && text.back() == '.') {
        text += " ";
    } else {
        text += ": ";
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    }
    text += why;
}
