/*
 * Converts the running percentages of a download into the increments the progress bar takes:
 * reports of 10 and then 25 advance it by 10 and 15.
 */
#include "FlashProgress.h"

#include <vanta.h>

namespace korvel {

namespace {
int previous_total = 0;
}

void BeginFlashProgress(const char* jobName) {
    previous_total = 0;
    quVantaProgressStart(jobName, 100);
}

void EndFlashProgress() { quVantaProgressDone(); }

int ProgramFlashCallback(int percent, void* /*userData*/) {
    quVantaProgress(percent - previous_total);
    previous_total = percent;
    return 1;
}

}  // namespace korvel
