// flash_programmer_korvel: programs, erases, locks or checks one 8051-family
// device through the debug adapter with the given serial number.
#include <vanta.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "DeviceSteps.h"
#include "Options.h"

namespace {

using namespace korvel;

constexpr const char* kSource = "korvelflash";
constexpr const char* kLockOwner = "FlashProgrammer_vorn32";
constexpr unsigned int kFullLockMask = 0x7fffffff;
// Error texts are cut to this size, as long arguments can make them any length.
constexpr size_t kMessageSize = 512;

std::string gProgramName;

void print_error(const std::string& text) {
    const std::string message = text.substr(0, kMessageSize - 1);
    quVantaLogError(kSource, message.c_str());
}

void print_usage() { std::fputs(UsageText(gProgramName).c_str(), stdout); }

bool checkSerialNumber(const Settings& settings) {
    if (!settings.serialNumber.empty()) return true;
    print_usage();
    print_error("please specify a target device by providing serial number.");
    return false;
}

bool lockDevice(DeviceLockAgent& agent, const std::string& serial) {
    QuVantaLockInfo* other = nullptr;
    const bool locked = agent.lock(&other);
    if (!locked) {
        const std::string reason = quVantaLockError();
        if (other != nullptr && other->lockSource != nullptr) {
            print_error("The device \"" + serial + "\" is locked by \"" + other->lockSource + "\".");
        } else if (!reason.empty()) {
            // Which file or folder failed and why, so the user can mend it.
            print_error("Failed to lock the device \"" + serial + "\": " + reason + ".");
        } else {
            print_error("Failed to lock the device \"" + serial + "\".");
        }
    }
    // A holder whose functions do not overlap ours may be handed back also on success.
    if (other != nullptr) quVantaFreeLockInfo(other);
    return locked;
}

int runJob(const Settings& settings) {
    if (settings.operation == UNKNOWN) {
        print_error("No operation is specified.");
        return 1;
    }
    if (!checkSerialNumber(settings)) return 1;
    if (StepError error = checkUploadFile(settings)) {
        print_error(*error);
        return 1;
    }

    // One device, one lock: the lock id is the serial number as the adapter
    // reports it, whatever case the user typed.
    const std::string lockId = reportedSerialNumber(settings.serialNumber);
    DeviceLockAgent agent(lockId.c_str(), kLockOwner, nullptr, kFullLockMask);
    if (!lockDevice(agent, lockId)) return 1;

    if (StepError error = connectDevice(settings)) {
        // A failed connect leaves the adapter closed, so the device can be released.
        agent.unlock();
        print_error(*error);
        return 1;
    }
    const StepError error = runOperation(settings);
    if (error) print_error(*error);
    // The device stays locked until this tool has let go of the adapter.
    disconnectDevice();
    agent.unlock();
    return error ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A host program that stops reading our lines must not end the job
    // between an erase and the programming that follows it: a write to the
    // closed pipe fails, and the job runs on to its end and lets go of the
    // device.
    std::signal(SIGPIPE, SIG_IGN);
    gProgramName = ProgramName(argc > 0 ? argv[0] : nullptr);
    const ParseResult parsed = ParseArguments(argc, argv);
    for (const std::string& error : parsed.errors) print_error(error);
    switch (parsed.outcome) {
    case ParseOutcome::ShowUsage: print_usage(); return 0;
    case ParseOutcome::Fail: return 1;
    case ParseOutcome::Run: break;
    }
    const int status = runJob(parsed.settings);
    std::fflush(stdout);
    return status;
}
