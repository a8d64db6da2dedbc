// The process-wide HID library: real adapters first, then the simulated ones,
// kind by kind. Device indexes of a kind run over the real devices and then
// on over the simulated ones; the split is the one of the kind's last listing,
// so an index keeps naming the device that was listed.
#include <map>
#include <utility>

#include "HidBackends.h"

namespace qlonhid {
namespace {

class CombinedLibrary final : public HidLibrary {
public:
    CombinedLibrary() : real_(MakeHidapiLibrary()), simulated_(MakeSimulatedLibrary()) {}

    DWORD HidDevice_GetNumHidDevices(WORD vid, WORD pid) override {
        const DWORD real = real_->HidDevice_GetNumHidDevices(vid, pid);
        realCounts_[{vid, pid}] = real;
        return real + simulated_->HidDevice_GetNumHidDevices(vid, pid);
    }

    BYTE HidDevice_GetHidString(DWORD index, WORD vid, WORD pid, BYTE kind, char* buffer, DWORD length) override {
        const DWORD real = RealCount(vid, pid);
        return index < real ? real_->HidDevice_GetHidString(index, vid, pid, kind, buffer, length)
                            : simulated_->HidDevice_GetHidString(index - real, vid, pid, kind, buffer, length);
    }

    BYTE HidDevice_Open(HID_DEVICE* device, DWORD index, WORD vid, WORD pid, DWORD buffers) override {
        const DWORD real = RealCount(vid, pid);
        HidLibrary& backend = index < real ? *real_ : *simulated_;
        BYTE status = backend.HidDevice_Open(device, index < real ? index : index - real, vid, pid, buffers);
        if (status == HID_DEVICE_SYSTEM_CODE) lastSystemError_ = backend.LastSystemError();
        NoteOpenFailure(status == HID_DEVICE_SUCCESS ? OpenFailure::None : backend.LastOpenFailure(),
                        status == HID_DEVICE_SUCCESS ? "" : backend.LastOpenNode());
        return status;
    }

    BYTE HidDevice_GetHidLibraryVersion(BYTE* major, BYTE* minor, BOOL* release) override {
        return real_->HidDevice_GetHidLibraryVersion(major, minor, release);
    }

    std::string SearchNote() const override { return simulated_->SearchNote(); }

private:
    DWORD RealCount(WORD vid, WORD pid) {
        auto it = realCounts_.find({vid, pid});
        if (it != realCounts_.end()) return it->second;
        return realCounts_[{vid, pid}] = real_->HidDevice_GetNumHidDevices(vid, pid);
    }

    std::map<std::pair<WORD, WORD>, DWORD> realCounts_;
    std::unique_ptr<HidLibrary> real_;
    std::unique_ptr<HidLibrary> simulated_;
};

}  // namespace

HidLibrary& DefaultHidLibrary() {
    static CombinedLibrary library;
    return library;
}

}  // namespace qlonhid
