// The download's percentages drive the support library's bar by differences.
#include "FlashProgress.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

// Runs one callback with standard output captured and returns just what that call printed. The
// bar's state outlives the call, so successive reports within a test build on each other.
std::string Report(int percent) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ProgramFlashCallback(percent, nullptr), 1) << "the callback never cancels";
    return testing::internal::GetCapturedStdout();
}

TEST(FlashProgress, BarAdvancesByTheGainSinceTheLastReport) {
    testing::internal::CaptureStdout();
    BeginFlashProgress("Flashing a.hex");
    testing::internal::GetCapturedStdout();

    // The callback takes absolute percentages while the bar moves by steps: 10 then 40 must add
    // 30, and a repeated 40 must add 0. Adding the raw values would show 50 on the second report.
    EXPECT_NE(Report(10).find("]  10 out of 100, 10% "), std::string::npos);
    EXPECT_NE(Report(40).find("]  40 out of 100, 40% "), std::string::npos);
    EXPECT_NE(Report(40).find("]  40 out of 100, 40% "), std::string::npos) << "no gain, no step";
    const std::string last = Report(100);
    EXPECT_NE(last.find("]  100 out of 100, 100% "), std::string::npos);
    EXPECT_NE(last.find("\rFlashing a.hex  [" + std::string(80, '=') + "]"), std::string::npos);

    testing::internal::CaptureStdout();
    EndFlashProgress();
    testing::internal::GetCapturedStdout();
}

// The first upload stops at 70. If that value survived into the second, a report of 25 would count
// as 25 - 70 = -45 instead of a gain of 25.
TEST(FlashProgress, ASecondUploadCountsFromZero) {
    testing::internal::CaptureStdout();
    BeginFlashProgress("Flashing b.hex");
    ProgramFlashCallback(70, nullptr);
    EndFlashProgress();
    BeginFlashProgress("Flashing c.hex");
    testing::internal::GetCapturedStdout();
    EXPECT_NE(Report(25).find("]  25 out of 100, 25% "), std::string::npos);
    testing::internal::CaptureStdout();
    EndFlashProgress();
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace korvel
