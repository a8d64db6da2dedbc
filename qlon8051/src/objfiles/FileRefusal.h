// Why the last object file was refused, kept with the status the refusal
// returned, so that the status text can name the place in the file (the
// line, the record, the address) and not just the kind of fault. Every
// export call but GetErrorMsg forgets it: it belongs to the call that
// returned the status.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "QLON8051.h"

class CFileRefusal {
public:
    void Note(QLON8051_STATUS status, const std::string& why) {
        if (why.empty()) return;
        std::lock_guard<std::mutex> hold(m_mutex);
        m_why = why;
        m_status.store(status);
        m_noted.store(true);
    }
    void Forget() {
        if (!m_noted.load(std::memory_order_relaxed)) return;
        std::lock_guard<std::mutex> hold(m_mutex);
        m_why.clear();
        m_noted.store(false);
    }
    // The reason noted with `status`, or empty.
    std::string For(QLON8051_STATUS status) const {
        if (!m_noted.load()) return "";
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_noted.load() && m_status.load() == status ? m_why : "";
    }

private:
    mutable std::mutex m_mutex;
    std::atomic<bool> m_noted{false};
    std::atomic<QLON8051_STATUS> m_status{0};
    std::string m_why;
};
