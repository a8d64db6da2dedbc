// Makes the device object when the library is loaded into a process and
// destroys it when the library is unloaded. The pointer lives here so that a
// static link of the library always brings its lifetime along.
#include "Global.h"
#include "MainFrame.h"

CMainFrame* g_pCMainFrame = nullptr;

void initMainFrame() {
    auto* frame = new CMainFrame();
    // A frame without its images is not usable; the exports then answer a
    // status instead of reaching it.
    if (!frame->IsUsable()) {
        delete frame;
        frame = nullptr;
    }
    g_pCMainFrame = frame;
}

void destroyMainFrame() {
    delete g_pCMainFrame;
    g_pCMainFrame = nullptr;
}

namespace {

struct LibraryLifetime {
    LibraryLifetime() { initMainFrame(); }
    ~LibraryLifetime() { destroyMainFrame(); }
};

LibraryLifetime g_lifetime;

}  // namespace
