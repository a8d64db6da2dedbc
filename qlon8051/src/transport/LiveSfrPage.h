// The value of the SFR page register as this library last read or wrote it
// on the wire, so that an access on a known page need not ask the target
// again. A write that failed may or may not have reached the chip, and a
// command that runs, steps, halts or resets the core may move the page: both
// forget the value, and the next user reads the register again.
#pragma once

#include <optional>

#include "QLON8051.h"

class LiveSfrPage {
public:
    // The page `reg` holds, when the last access to it is known.
    std::optional<BYTE> Known(BYTE reg) const {
        if (!m_known || m_register != reg) return std::nullopt;
        return m_page;
    }
    void Read(BYTE reg, BYTE page) {
        m_register = reg;
        m_page = page;
        m_known = true;
    }
    // `count` bytes written from direct address `first`; `done`: every one
    // of them was acknowledged.
    void Written(DWORD first, unsigned count, const BYTE* data, bool done) {
        if (m_register < 0 || DWORD(m_register) < first || DWORD(m_register) - first >= count) return;
        m_known = done;
        if (done) m_page = data[DWORD(m_register) - first];
    }
    void Forget() { m_known = false; }

private:
    int m_register = -1;  // the page register watched, -1 before the first read
    BYTE m_page = 0;
    bool m_known = false;
};
