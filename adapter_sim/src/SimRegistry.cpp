/*
 * Maps a key to an adapter, its description text and an open mark, all under one mutex. An entry
 * must be remembered before it can be marked open, and closing only clears the mark, so the
 * adapter stays alive for reuse.
 */
#include "SimRegistry.h"

#include <strings.h>

namespace qlonsim {

std::shared_ptr<SimAdapter> SimRegistry::Reuse(const std::string& key, const std::string& configText)
{
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.configText != configText) return nullptr;
    return it->second.adapter;
}

void SimRegistry::Remember(const std::string& key, const std::string& configText, const std::string& serial,
                           std::shared_ptr<SimAdapter> adapter)
{
    std::lock_guard<std::mutex> hold(mutex_);
    // A fresh Entry has open false and openedAt 0, so remembering a key again also resets its
    // mark.
    entries_[key] = Entry{configText, serial, std::move(adapter)};
}

void SimRegistry::MarkOpen(const std::string& key)
{
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    it->second.open = true;
    // A running count, not a time: a later open has a higher number, which FindOpen uses when two
    // directories hold the same serial.
    it->second.openedAt = ++opens_;
}

void SimRegistry::MarkClosed(const std::string& key)
{
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) it->second.open = false;
}

std::shared_ptr<SimAdapter> SimRegistry::FindOpen(const std::string& serial)
{
    std::lock_guard<std::mutex> hold(mutex_);
    const Entry* best = nullptr;
    for (const auto& [key, entry] : entries_)
        if (entry.open && ::strcasecmp(entry.serial.c_str(), serial.c_str()) == 0 &&
            (!best || entry.openedAt > best->openedAt))
            best = &entry;
    return best ? best->adapter : nullptr;
}

SimRegistry& Registry()
{
    // Never destroyed, so a port closed during process exit still finds it.
    static SimRegistry* registry = new SimRegistry;
    return *registry;
}

}  // namespace qlonsim
