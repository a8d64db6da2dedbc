// Diagnostic lines of the memory, breakpoint and flash operations: a printf
// format with one %s that takes the text of a status, on the standard error
// stream.
#pragma once

#include <cstdio>
#include <string>

#include "MainFrame.h"

inline void MemoryDiag(const CMainFrame& frame, const char* format, QLON8051_STATUS status) {
    std::string text;
    frame.GetErrorMsg(status, text);
    std::fprintf(stderr, format, text.c_str());
    std::fputc('\n', stderr);
}

inline void MemoryDiag(const char* line) {
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}

// Memory accesses need the core halted; otherwise the message and true.
inline bool RefusedWhileRunning(const CMainFrame& frame, const char* message) {
    if (frame.m_DUTState == 1) return false;
    MemoryDiag(message);
    return true;
}
