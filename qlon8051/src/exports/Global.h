// The library's process-wide state.
#pragma once

#include <string>

class CMainFrame;

// The one device object; null only when it could not be made at load.
extern CMainFrame* g_pCMainFrame;
// The caller's application name (kept, read by nothing in the library).
extern std::string g_appName;

void initMainFrame();
void destroyMainFrame();
