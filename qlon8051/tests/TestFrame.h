// Puts a fresh device object, on a scripted HID library and a virtual clock,
// in place of the process-wide one for the length of a test.
#pragma once

#include <memory>

#include "Global.h"
#include "MainFrame.h"
#include "ScriptedHid.h"

namespace qlontest {

class TestFrame {
public:
    explicit TestFrame(int failImageAllocation = -1) {
        CMainFrame::Options options;
        options.hid = &hid;
        options.clock = &clock;
        options.failImageAllocation = failImageAllocation;
        frame_ = std::make_unique<CMainFrame>(options);
        saved_ = g_pCMainFrame;
        g_pCMainFrame = frame_->IsUsable() ? frame_.get() : nullptr;
    }
    ~TestFrame() { g_pCMainFrame = saved_; }
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    CMainFrame& operator*() { return *frame_; }
    CMainFrame* operator->() { return frame_.get(); }

    ScriptedHidLibrary hid;
    qlon::VirtualClock clock;

private:
    std::unique_ptr<CMainFrame> frame_;
    CMainFrame* saved_ = nullptr;
};

}  // namespace qlontest
