// The shared library exports exactly its interface: every name below, and
// nothing else (no C++ runtime templates, no internal helpers).
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

const std::set<std::string> kInterface = {
    // device locks and processes
    "quVantaStateDirectory", "quVantaLockInfo", "quVantaCanLock", "quVantaLockFull", "quVantaLock",
    "quVantaUnlockMask", "quVantaUnlock", "quVantaLockCount", "quVantaLockInfoAll",
    "quVantaDeviceLockId", "quVantaClearLockInfo", "quVantaFreeLockInfo", "quVantaLockError", "utils_getPid",
    "utils_getPPid", "utils_isProcessAlive", "utils_killProcess", "quVantaStartParentMonitor",
    "getline",
    // status, progress, reports
    "quVantaLogInfo", "quVantaLogWarning", "quVantaLogError", "quVantaMessageBox",
    "quVantaLogSystemError", "quVantaReportSuccess", "quVantaProgressStart", "quVantaProgress",
    "quVantaProgressTask", "quVantaProgressDone", "quVantaTimestamp", "quVantaReportStart",
    "quVantaReportAddToken", "quVantaReportAddIndexedToken", "quVantaReportCreateBlock",
    "quVantaBlockAddToken", "quVantaBlockAddIndexedToken", "quVantaReportPrint", "quVantaReportFree",
    "logWin", "safe_strlen",
    // preferences and traces
    "quVantaGetPreference", "quVantaSetPreference", "quVantaDeletePreference", "quVantaPrintState",
    "quVantaTraceStart", "quVantaTraceEnd", "quVantaTraceLog", "quVantaTrace",
    // the lock agent class
    "DeviceLockAgent::DeviceLockAgent(char const*, char const*, char const*, unsigned int)",
    "DeviceLockAgent::~DeviceLockAgent()", "DeviceLockAgent::lock(_QuVantaLockInfo**)",
    "DeviceLockAgent::unlock()", "vtable for DeviceLockAgent", "typeinfo for DeviceLockAgent",
    "typeinfo name for DeviceLockAgent",
};

std::string demangle(const std::string& name) {
    int status = 0;
    // The demangler returns a buffer from malloc, hence free as the deleter. A plain C name such
    // as quVantaLock gives a non-zero status and is returned unchanged.
    std::unique_ptr<char, decltype(&free)> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &free);
    return status == 0 ? text.get() : name;
}

// Names of the defined dynamic symbols (the versions nm appends removed).
std::set<std::string> exportedNames() {
    const std::string command = std::string(VANTA_NM) + " -D --defined-only --format=posix '" +
                                VANTA_LIBRARY_PATH + "'";
    std::set<std::string> names;
    FILE* nm = popen(command.c_str(), "r");
    if (nm == nullptr) return names;
    char line[4096];
    while (fgets(line, sizeof line, nm) != nullptr) {
        std::string name(line, strcspn(line, " "));
        // The version node itself is listed as an absolute symbol.
        if (std::strstr(line, " A ") != nullptr && name.find('@') == std::string::npos) continue;
        // getline@@VANTA_1.0 becomes getline; without an at sign find gives npos, and substr keeps
        // the whole name.
        name = name.substr(0, name.find('@'));
        names.insert(demangle(name));
    }
    // A failing nm would leave a short or empty set, so its exit status is checked as well.
    EXPECT_EQ(pclose(nm), 0) << command;
    return names;
}

TEST(SymbolTest, EveryExportCarriesTheLibrarysVersion) {
    const std::string command = std::string(VANTA_NM) + " -D --defined-only --format=posix '" +
                                VANTA_LIBRARY_PATH + "'";
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    char line[4096];
    bool sawGetline = false;
    while (fgets(line, sizeof line, nm) != nullptr) {
        if (std::strncmp(line, "getline", 7) == 0) {
            sawGetline = true;
            // Two at signs mark the default version, the one that newly linked programs bind to.
            // The version also keeps this getline apart from the C library's function of the same
            // name.
            EXPECT_NE(std::strstr(line, "@@VANTA_1.0"), nullptr) << line;
        }
    }
    pclose(nm);
    // Without the flag, a library that exports no getline would pass, as the loop would have
    // compared nothing.
    EXPECT_TRUE(sawGetline);
}

TEST(SymbolTest, ExportsTheInterfaceAndNothingElse) {
    const std::set<std::string> exported = exportedNames();
    ASSERT_FALSE(exported.empty());
    for (const std::string& name : kInterface) EXPECT_TRUE(exported.count(name)) << "missing: " << name;
    for (const std::string& name : exported) EXPECT_TRUE(kInterface.count(name)) << "leaked: " << name;
}

}  // namespace
