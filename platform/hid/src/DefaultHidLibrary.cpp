// The process-wide HID library: real adapters first, then the simulated ones,
// kind by kind. Device indexes of a kind run over the real devices and then
// on over the simulated ones.
#include "HidBackends.h"

namespace qlonhid {
namespace {

class CombinedLibrary final : public HidLibrary {
public:
    CombinedLibrary() : real_(MakeHidapiLibrary()), simulated_(MakeSimulatedLibrary()) {}

    DWORD HidDevice_GetNumHidDevices(WORD vid, WORD pid) override {
        return real_->HidDevice_GetNumHidDevices(vid, pid) + simulated_->HidDevice_GetNumHidDevices(vid, pid);
    }

    BYTE HidDevice_GetHidString(DWORD index, WORD vid, WORD pid, BYTE kind, char* buffer, DWORD length) override {
        DWORD real = real_->HidDevice_GetNumHidDevices(vid, pid);
        return index < real ? real_->HidDevice_GetHidString(index, vid, pid, kind, buffer, length)
                            : simulated_->HidDevice_GetHidString(index - real, vid, pid, kind, buffer, length);
    }

    BYTE HidDevice_Open(HID_DEVICE* device, DWORD index, WORD vid, WORD pid, DWORD buffers) override {
        DWORD real = real_->HidDevice_GetNumHidDevices(vid, pid);
        HidLibrary& backend = index < real ? *real_ : *simulated_;
        BYTE status = backend.HidDevice_Open(device, index < real ? index : index - real, vid, pid, buffers);
        if (status == HID_DEVICE_SYSTEM_CODE) lastSystemError_ = backend.LastSystemError();
        return status;
    }

    BYTE HidDevice_GetHidLibraryVersion(BYTE* major, BYTE* minor, BOOL* release) override {
        return real_->HidDevice_GetHidLibraryVersion(major, minor, release);
    }

private:
    std::unique_ptr<HidLibrary> real_;
    std::unique_ptr<HidLibrary> simulated_;
};

}  // namespace

HidLibrary& DefaultHidLibrary() {
    static CombinedLibrary library;
    return library;
}

}  // namespace qlonhid
