// Process helpers and the parent monitor, on /proc and signals.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "vanta.h"

namespace {

// The state letter of /proc/<pid>/stat, or 0 when it cannot be read. The
// command name may hold blanks and parentheses, so the state is found after
// the last ')'.
char processState(int pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return 0;
    char buffer[512];
    const size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[length] = '\0';
    const char* close = std::strrchr(buffer, ')');
    return close != nullptr && close[1] == ' ' ? close[2] : 0;
}

bool parentStillThere(int parent) {
    // A parent that ended hands its children to another process, so a changed
    // parent id also means it is gone, even when its pid has been reused.
    return utils_isProcessAlive(parent) && ::getppid() == parent;
}

}  // namespace

extern "C" {

VANTA_API int utils_getPid(void) { return static_cast<int>(::getpid()); }

VANTA_API int utils_getPPid(void) {
    const pid_t parent = ::getppid();
    return parent > 0 ? static_cast<int>(parent) : -1;  // 0: parent outside our pid namespace
}

VANTA_API bool utils_isProcessAlive(int pid) {
    if (pid <= 0) return false;
    // EPERM: the process exists but belongs to another user.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    const char state = processState(pid);
    return state != 'Z' && state != 'X';
}

VANTA_API bool utils_killProcess(int pid) {
    // kill() reads 0 and negative ids as process groups; never send those.
    if (pid <= 0) return false;
    return ::kill(pid, SIGKILL) == 0;
}

VANTA_API void quVantaStartParentMonitor(int intervalMs) {
    const int parent = utils_getPPid();
    if (parent < 0) return;
    const auto interval = std::chrono::milliseconds(std::max(intervalMs, 1));
    std::thread([parent, interval] {
        while (parentStillThere(parent)) std::this_thread::sleep_for(interval);
        std::exit(0);
    }).detach();
}

}  // extern "C"
