// Where probe_support looks for the J-Link library and what it says when the
// library or a function is missing. Each case runs in a fresh process (a
// death test), since the library is looked for once per process.
#include <dlfcn.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "jlink_sim/JLinkSim.h"
#include "segger/JLinkDll.h"

namespace {

const char kSimLibrary[] = JLINK_SIM_DIR "/libjlinkarm.so";

// True when the call reached the stand-in (its counter saw it).
bool ReachedSim() {
  void* sim = dlopen(kSimLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (!sim) return false;
  auto calls = reinterpret_cast<int (*)(const char*)>(dlsym(sim, "JLinkSim_Calls"));
  return calls && calls("JLINKARM_IsOpen") == 1;
}

class JLinkLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsetenv("QLON_JLINK_DIR");
  }
};

TEST_F(JLinkLoader, FindsTheLibraryInTheSettingsFolder) {
  EXPECT_EXIT(
      {
        setenv("QLON_JLINK_DIR", JLINK_SIM_DIR, 1);
        JLINKARM_IsOpen();
        std::exit(ReachedSim() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(JLinkLoader, FindsTheLibraryBesideTheNamedParentModule) {
  EXPECT_EXIT(
      {
        JLINKARMDLL_LIB_SetParentModule(kSimLibrary);
        JLINKARM_IsOpen();
        std::exit(ReachedSim() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(JLinkLoader, MissingLibraryIsReportedOnEveryCallAndNothingPassesForSuccess) {
  EXPECT_EXIT(
      {
        unsigned char byte = 0;
        const bool failed = JLINKARM_ReadMem(0, 1, &byte) < 0 && JLINKARM_WriteMem(0, 1, &byte) < 0 &&
                            JLINKARM_OpenEx(nullptr, nullptr) != nullptr && JLINKARM_IsOpen() == 0 &&
                            JLINKARM_EMU_SelectByUSBSN(1) < 0;
        std::exit(failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "J-Link Error: Target DLL /.*/libjlinkarm.so not found !\n(J-Link Error: Target DLL .* not found !\n){4}$");
}

TEST_F(JLinkLoader, RelativeSettingIsNotSearched) {
  EXPECT_EXIT(
      {
        // A relative folder would load whatever lies under the working folder.
        if (chdir(JLINK_SIM_DIR "/..") != 0) std::exit(2);
        setenv("QLON_JLINK_DIR", "lib", 1);
        std::exit(JLINKARM_IsOpen() == 0 && !ReachedSim() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "J-Link Error: Target DLL .* not found !");
}

TEST_F(JLinkLoader, MissingFunctionIsNamed) {
  EXPECT_EXIT(
      {
        setenv("QLON_JLINK_DIR", JLINK_SIM_PARTIAL_DIR, 1);
        uint32_t info = 0;
        std::exit(JLINKARM_GetHWInfo(1u << 16, &info) < 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^J-Link Error: DLL function JLINKARM_GetHWInfo\\(\\.\\.\\.\\) not found !\n$");
}

}  // namespace
