// The simulated adapters of a directory as the HID layer sees them, and the
// process-wide record of the adapters it has opened (so a reopen in the same
// process finds the adapter as it was left, as real hardware would be).
#include "qlonsim/SimHid.h"

#include <strings.h>

#include <cstdio>

#include "Adapter.h"
#include "ConfigDirectory.h"
#include "NvStore.h"
#include "SimRegistry.h"
#include "qlonsim/SimTestApi.h"

namespace qlonsim {
namespace {

constexpr uint8_t kNotFound = 1, kAlreadyOpened = 3, kIoFailed = 5;

// One open connection to an adapter. It shares the adapter with the registry and with test
// controls, but alone owns the busy lock, so other opens are refused for as long as it lives.
class SimHidPortImpl : public SimHidPort {
public:
    SimHidPortImpl(std::shared_ptr<SimAdapter> adapter, std::unique_ptr<BusyLock> lock, std::string key)
        : adapter_(std::move(adapter)), lock_(std::move(lock)), key_(std::move(key))
    {
    }
    ~SimHidPortImpl() override
    {
        {
            // The inner block releases the adapter's mutex before the registry is called. lock_ is
            // destroyed after this body, so a new open gets in only once the adapter has been
            // closed and marked closed.
            std::lock_guard<std::mutex> hold(adapter_->Mutex());
            adapter_->Close();
        }
        Registry().MarkClosed(key_);
    }

    unsigned ReportLength() const override { return adapter_->ReportLength(); }
    uint8_t WriteOutputReport(const uint8_t* report, size_t length) override
    {
        // Test controls may reach the same adapter from another thread, so each report call holds
        // its mutex.
        std::lock_guard<std::mutex> hold(adapter_->Mutex());
        return adapter_->WriteOutputReport(report, length);
    }
    uint8_t ReadInputReport(uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> hold(adapter_->Mutex());
        return adapter_->ReadInputReport(report, length);
    }
    uint8_t SetFeatureReport(const uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> hold(adapter_->Mutex());
        return adapter_->SetFeatureReport(report, length);
    }
    uint8_t GetFeatureReport(uint8_t* report, size_t length) override
    {
        std::lock_guard<std::mutex> hold(adapter_->Mutex());
        return adapter_->GetFeatureReport(report, length);
    }

private:
    std::shared_ptr<SimAdapter> adapter_;
    std::unique_ptr<BusyLock> lock_;
    std::string key_;
};

std::optional<ConfigFile> FindConfig(const std::string& dir, const std::string& serial)
{
    std::optional<ConfigFile> chosen;
    // Case does not matter in the serial; if several descriptions match, the last one wins.
    for (auto& file : ReadConfigDirectory(dir))
        if (::strcasecmp(file.config.serial.c_str(), serial.c_str()) == 0) chosen = std::move(file);
    return chosen;
}

bool LoadImage(const std::string& base, std::vector<uint8_t>* image)
{
    std::string error;
    // The image is the code flash followed by the scratch pad: scratch byte 5 lies at
    // kCodeFlashBytes + 5, the offset ProgramFlash marks as changed.
    if (LoadNvImage(base + ".nv", Chip::kCodeFlashBytes + Chip::kScratchBytes, image, &error)) return true;
    std::fprintf(stderr, "qlon-sim: %s\n", error.c_str());
    return false;
}

std::shared_ptr<SimAdapter> MakeAdapter(const ConfigFile& file, const std::string& base,
                                        const std::vector<uint8_t>& image)
{
    const AdapterConfig& c = file.config;
    // The hardware id and derivative must have a profile, because the result is dereferenced
    // directly.
    auto chip = std::make_unique<Chip>(*FindDeviceProfile(c.hardwareId, c.derivativeId), c.hardwareRev,
                                       c.derivativeId, c.derivativeRev);
    chip->LoadNonVolatileImage(image);
    auto adapter = std::make_shared<SimAdapter>(c, std::move(chip), base + ".nv");
    // The description text is kept so that a later Reuse can tell whether it has changed.
    Registry().Remember(base, file.text, c.serial, adapter);
    return adapter;
}

}  // namespace

std::vector<SimAdapterEntry> ListSimAdapters(const std::string& dir)
{
    std::vector<SimAdapterEntry> entries;
    for (const auto& file : ReadConfigDirectory(dir))
        entries.push_back({file.config.serial, ProductString(file.config.kind), file.config.kind});
    return entries;
}

std::unique_ptr<SimHidPort> SimHidPort::Open(const std::string& dir, const std::string& serial, uint8_t* hidStatus)
{
    uint8_t ignored = 0;
    uint8_t& status = hidStatus ? *hidStatus : ignored;
    status = kNotFound;
    auto chosen = FindConfig(dir, serial);
    if (!chosen) return nullptr;

    // Uses the serial as the description spells it, not as the caller typed it: asking for "ab12"
    // or "AB12" leads to the same lock file, image and registry key.
    const std::string base = dir + "/" + chosen->config.serial;
    bool busy = false;
    std::string error;
    // Taken before the image is read, so no other open adapter is writing the file meanwhile. The
    // early returns below release it again.
    auto lock = BusyLock::Acquire(base + ".busy", &busy, &error);
    if (!lock) {
        status = busy ? kAlreadyOpened : kIoFailed;
        if (!busy) std::fprintf(stderr, "qlon-sim: %s\n", error.c_str());
        return nullptr;
    }
    std::vector<uint8_t> image;
    if (!LoadImage(base, &image)) {
        status = kIoFailed;
        return nullptr;
    }
    auto adapter = Registry().Reuse(base, chosen->text);
    if (adapter) {
        std::lock_guard<std::mutex> hold(adapter->Mutex());
        // The kept adapter is handed the image just read, since the file may have changed after
        // the last close.
        adapter->Reopen(image);
    } else {
        adapter = MakeAdapter(*chosen, base, image);
        std::lock_guard<std::mutex> hold(adapter->Mutex());
        adapter->OpenWireLogFile();
    }
    Registry().MarkOpen(base);
    status = 0;
    return std::make_unique<SimHidPortImpl>(adapter, std::move(lock), base);
}

// Gives access to an adapter without opening it: no busy lock is taken and it is not marked open.
// MakeAdapter records it in the registry, so a later Open with an unchanged description gets this
// same adapter.
std::optional<SimAdapterControl> PrepareSimAdapter(const std::string& dir, const std::string& serial)
{
    auto chosen = FindConfig(dir, serial);
    if (!chosen) return std::nullopt;
    const std::string base = dir + "/" + chosen->config.serial;
    if (auto adapter = Registry().Reuse(base, chosen->text)) return SimAdapterControl(adapter);
    std::vector<uint8_t> image;
    if (!LoadImage(base, &image)) return std::nullopt;
    return SimAdapterControl(MakeAdapter(*chosen, base, image));
}

}  // namespace qlonsim
