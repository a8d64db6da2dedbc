// A flash operation's bracket as a scope: PreFlashAccess on entry, and
// PostFlashAccess on every way out, also when the preparation or the
// operation failed, so the chip is always given back.
#pragma once

#include "MainFrame.h"

class CFlashAccessGuard {
public:
    CFlashAccessGuard(CMainFrame& frame, int bProgramming)
        : m_frame(frame), m_preStatus(frame.PreFlashAccess(bProgramming)) {}
    ~CFlashAccessGuard() { Post(); }
    CFlashAccessGuard(const CFlashAccessGuard&) = delete;
    CFlashAccessGuard& operator=(const CFlashAccessGuard&) = delete;

    // The preparation's status: the operation should run only when it is 0.
    QLON8051_STATUS PreStatus() const { return m_preStatus; }
    // Posts now (once) and gives its status; the destructor then does nothing.
    QLON8051_STATUS Post() {
        if (m_posted) return m_postStatus;
        m_posted = true;
        m_postStatus = m_frame.PostFlashAccess();
        return m_postStatus;
    }

private:
    CMainFrame& m_frame;
    QLON8051_STATUS m_preStatus;
    QLON8051_STATUS m_postStatus = 0;
    bool m_posted = false;
};
