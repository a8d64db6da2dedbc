// Progress lines of the one job a process runs: a bar with the count of
// steps done, or a bouncing marker when the total is unknown. On a terminal
// the line redraws in place and ends only with the job; elsewhere (a host
// program reading the lines) every line ends in a line feed. A terminal's
// line is fitted to its width, taken anew for every line.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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

// The columns of the terminal on standard output; 0 when it does not say.
size_t terminalColumns() {
    winsize size {};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// `at`, moved back to the start of the UTF-8 character it falls in.
size_t characterStart(std::string_view text, size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// The job name in at most `width` bytes: what the job does (its first word)
// and the end of what it works on, which names the file.
std::string shortenedName(std::string_view name, size_t width) {
    if (name.size() <= width) return std::string(name);
    constexpr std::string_view gap = "...";
    const size_t blank = name.find(' ');
    size_t head = blank == std::string_view::npos ? 0 : blank + 1;
    if (head + gap.size() + 1 > width) head = 0;
    if (gap.size() + 1 > width) return std::string(name.substr(0, characterStart(name, width)));
    const size_t tail = characterStart(name, name.size() - (width - head - gap.size()));
    return std::string(name.substr(0, head)) + std::string(gap) + std::string(name.substr(tail));
}

std::string knownTotalBar(int cells, int64_t percent) {
    std::string bar(static_cast<size_t>(cells), ' ');
    int cell = 0;
    for (; cell < cells && cell * 100 / cells < percent; ++cell) bar[cell] = '=';
    if (cell < cells) bar[cell] = '>';
    return bar;
}

// The visible part of a progress line: the job name, the bar, the counts.
// On a terminal it fits the width, so that "\r" returns to its start: the
// name is shortened first, then the bar, and what still does not fit is cut.
std::string progressText() {
    std::string name = orEmpty(vantaJobName);
    std::string tail;
    size_t widestTail = 0;  // the bar keeps its size while the counts grow
    int64_t percent = 0;
    int cells = unknownBarLength;
    if (vantaJobSteps > 0) {
        const int64_t done = vantaJobStepsDone;
        percent = done * 100 / vantaJobSteps;
        const auto counts = [](int steps, int64_t shown) {
            return "]  " + std::to_string(steps) + " out of " + std::to_string(vantaJobSteps) + ", " +
                   std::to_string(shown) + "% " + orEmpty(vantaJobTaskName);
        };
        tail = counts(vantaJobStepsDone, done >= vantaJobSteps ? 100 : percent);
        widestTail = std::max(tail.size(), counts(vantaJobSteps, 100).size());
        cells = barLength;
    } else {
        tail = std::string("]  ") + orEmpty(vantaJobTaskName) + " " + std::to_string(vantaJobStepsDone) +
               " steps done.";
        widestTail = tail.size();
    }
    constexpr std::string_view open = "  [";
    const size_t columns = redrawInPlace ? terminalColumns() : 0;
    // The last column is left free: a terminal that wraps there would put
    // the next redraw on a line of its own.
    const size_t width = columns > 0 ? columns - 1 : SIZE_MAX;
    const auto length = [&] { return name.size() + open.size() + static_cast<size_t>(cells) + widestTail; };
    if (length() > width) {
        // A bar that can give way leaves the name some room; one that cannot does not.
        const size_t shortestName = vantaJobSteps > 0 ? 24 : 0;
        const size_t room = width > length() - name.size() ? width - (length() - name.size()) : 0;
        name = shortenedName(name, std::max(room, std::min(name.size(), shortestName)));
    }
    if (length() > width && vantaJobSteps > 0) {
        constexpr int fewestCells = 10;
        const size_t others = length() - static_cast<size_t>(cells);
        cells = width > others ? static_cast<int>(std::max<size_t>(width - others, fewestCells)) : fewestCells;
        cells = std::min(cells, barLength);
    }
    std::string bar;
    if (vantaJobSteps > 0) {
        bar = knownTotalBar(cells, percent);
    } else {
        constexpr int period = 2 * (unknownBarLength - 1);
        const int phase = (vantaJobStepsDone % period + period) % period;
        bar.assign(unknownBarLength, ' ');
        bar[phase < unknownBarLength ? phase : period - phase] = 'O';
    }
    std::string text = name + std::string(open) + bar + tail;
    if (text.size() > width) text.resize(characterStart(text, width));
    return text;
}

void printProgressLine() {
    if (vantaJobSteps != 0) {
        std::printf("%s%s%s", firstLineOfJob ? "" : "\r", progressText().c_str(), lineEnd());
        firstLineOfJob = false;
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
