// Progress lines of the one job a process runs: a bar with the count of
// steps done, or a bouncing marker when the total is unknown. On a terminal
// the line redraws in place and ends only with the job; elsewhere (a host
// program reading the lines) every line ends in a line feed.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "vanta.h"

namespace {

const char* vantaJobName = nullptr;
const char* vantaJobTaskName = nullptr;
int vantaJobSteps = 0;  // 0: no job, -1: total unknown
int vantaJobStepsDone = 0;
bool firstLineOfJob = false;
bool redrawInPlace = false;  // standard output is a terminal: decided at the job's start
constexpr int barLength = 80;
constexpr int unknownBarLength = 10;

const char* orEmpty(const char* text) { return text ? text : ""; }

// On a terminal the line stays open (a shorter line must not leave the end of
// the longer one behind it); elsewhere it ends.
const char* lineEnd() { return redrawInPlace ? "\x1b[K" : "\n"; }

void printKnownTotal() {
    const int64_t done = vantaJobStepsDone;
    const int64_t percent = done * 100 / vantaJobSteps;
    std::string bar(barLength, ' ');
    int cell = 0;
    for (; cell < barLength && cell * 100 / barLength < percent; ++cell) bar[cell] = '=';
    if (cell < barLength) bar[cell] = '>';
    std::printf("%s]  %d out of %d, %lld%% %s%s", bar.c_str(), vantaJobStepsDone, vantaJobSteps,
                static_cast<long long>(done >= vantaJobSteps ? 100 : percent), orEmpty(vantaJobTaskName),
                lineEnd());
}

void printUnknownTotal() {
    constexpr int period = 2 * (unknownBarLength - 1);
    const int phase = (vantaJobStepsDone % period + period) % period;
    std::string bar(unknownBarLength, ' ');
    bar[phase < unknownBarLength ? phase : period - phase] = 'O';
    std::printf("%s]  %s %d steps done.%s", bar.c_str(), orEmpty(vantaJobTaskName), vantaJobStepsDone,
                lineEnd());
}

void printProgressLine() {
    if (vantaJobSteps != 0) {
        std::printf("%s%s  [", firstLineOfJob ? "" : "\r", orEmpty(vantaJobName));
        firstLineOfJob = false;
        if (vantaJobSteps > 0)
            printKnownTotal();
        else
            printUnknownTotal();
    }
    std::fflush(stdout);
}

}  // namespace

extern "C" {

VANTA_API void quVantaProgressStart(const char* jobName, int steps) {
    vantaJobName = jobName;
    vantaJobSteps = steps < 0 ? -1 : steps;
    vantaJobStepsDone = 0;
    firstLineOfJob = true;
    redrawInPlace = ::isatty(STDOUT_FILENO) == 1;
    printProgressLine();
}

VANTA_API void quVantaProgress(int steps) {
    // Saturate instead of overflowing on absurd step counts.
    const int64_t done = static_cast<int64_t>(vantaJobStepsDone) + steps;
    vantaJobStepsDone = static_cast<int>(done > INT_MAX ? INT_MAX : done < INT_MIN ? INT_MIN : done);
    printProgressLine();
}

VANTA_API void quVantaProgressTask(const char* taskName) {
    vantaJobTaskName = taskName;
    printProgressLine();
}

VANTA_API void quVantaProgressDone(void) {
    printProgressLine();
    if (vantaJobSteps != 0 && redrawInPlace) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    redrawInPlace = false;
    vantaJobName = nullptr;
    vantaJobTaskName = nullptr;
    vantaJobSteps = 0;
    vantaJobStepsDone = 0;
}

}  // extern "C"
