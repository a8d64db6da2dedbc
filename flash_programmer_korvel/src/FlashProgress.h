// The download's progress as the support library's progress bar.
#pragma once

namespace korvel {

// Starts the bar of one upload: 100 steps, and the next report counts from 0 %.
// The name must stay valid until EndFlashProgress.
void BeginFlashProgress(const char* jobName);
void EndFlashProgress();

// The download's progress callback: advances the bar by the percentage gained
// since the last report. Never cancels.
int ProgramFlashCallback(int percent, void* userData);

}  // namespace korvel
