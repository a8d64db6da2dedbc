// The adapters this process has opened, by directory and serial number.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qlonsim {

class SimAdapter;

class SimRegistry {
public:
    // The adapter kept for `key` when its description text is unchanged.
    std::shared_ptr<SimAdapter> Reuse(const std::string& key, const std::string& configText);
    void Remember(const std::string& key, const std::string& configText, const std::string& serial,
                  std::shared_ptr<SimAdapter> adapter);
    void MarkOpen(const std::string& key);
    void MarkClosed(const std::string& key);
    // The most recently opened adapter with this serial that is open now.
    std::shared_ptr<SimAdapter> FindOpen(const std::string& serial);

private:
    struct Entry {
        std::string configText;
        std::string serial;
        std::shared_ptr<SimAdapter> adapter;
        bool open = false;
        uint64_t openedAt = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    uint64_t opens_ = 0;
};

SimRegistry& Registry();

}  // namespace qlonsim
