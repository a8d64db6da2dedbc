// Holds back what the adapter library writes on the standard error stream
// during one call, so that the caller can decide afterwards whether the user
// is to see it (the lines of a connect attempt that was followed by another
// one say nothing about how the job went).
#pragma once

#include <string>

namespace korvel {

class StderrCapture {
public:
    // From now on, writes to file descriptor 2 go to an unnamed temporary
    // file; when none can be made they go where they went (nothing is held back).
    StderrCapture();
    ~StderrCapture();  // puts the stream back; what was held back is dropped
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts the stream back and hands out what was written meanwhile.
    std::string Release();

private:
    int saved_ = -1;  // the stream's own descriptor while held back
    int file_ = -1;
};

// Writes text held back earlier to the standard error stream.
void WriteToStderr(const std::string& text);

}  // namespace korvel
