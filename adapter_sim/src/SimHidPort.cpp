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

namespace qlonsim {
namespace {

constexpr uint8_t kNotFound = 1, kAlreadyOpened = 3, kIoFailed = 5;

class SimHidPortImpl : public SimHidPort {
public:
    SimHidPortImpl(std::shared_ptr<SimAdapter> adapter, std::unique_ptr<BusyLock> lock, std::string key)
        : adapter_(std::move(adapter)), lock_(std::move(lock)), key_(std::move(key))
    {
    }
    ~SimHidPortImpl() override { Registry().MarkClosed(key_); }

    unsigned ReportLength() const override { return adapter_->ReportLength(); }
    uint8_t WriteOutputReport(const uint8_t* report, size_t length) override
    {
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
    const ConfigFile* chosen = nullptr;
    auto configs = ReadConfigDirectory(dir);
    for (const auto& file : configs)
        if (::strcasecmp(file.config.serial.c_str(), serial.c_str()) == 0) chosen = &file;
    if (!chosen) return nullptr;

    const std::string base = dir + "/" + chosen->config.serial;
    bool busy = false;
    std::string error;
    auto lock = BusyLock::Acquire(base + ".busy", &busy, &error);
    if (!lock) {
        status = busy ? kAlreadyOpened : kIoFailed;
        if (!busy) std::fprintf(stderr, "qlon-sim: %s\n", error.c_str());
        return nullptr;
    }
    std::vector<uint8_t> image;
    if (!LoadNvImage(base + ".nv", Chip::kCodeFlashBytes + Chip::kScratchBytes, &image, &error)) {
        std::fprintf(stderr, "qlon-sim: %s\n", error.c_str());
        status = kIoFailed;
        return nullptr;
    }
    auto adapter = Registry().Reuse(base, chosen->text);
    if (adapter) {
        std::lock_guard<std::mutex> hold(adapter->Mutex());
        adapter->Reopen(image);
    } else {
        const AdapterConfig& c = chosen->config;
        auto chip = std::make_unique<Chip>(*FindDeviceProfile(c.hardwareId, c.derivativeId), c.hardwareRev,
                                           c.derivativeId, c.derivativeRev);
        chip->LoadNonVolatileImage(image);
        adapter = std::make_shared<SimAdapter>(c, std::move(chip), base + ".nv");
        Registry().Remember(base, chosen->text, c.serial, adapter);
    }
    Registry().MarkOpen(base);
    status = 0;
    return std::make_unique<SimHidPortImpl>(adapter, std::move(lock), base);
}

}  // namespace qlonsim
