// One agent framework per process, read from the binaries' symbol tables:
// libagent_framework.so exports the framework's interface and keeps its inner
// pieces; libprobe_support.so exports its own interface only, the stream
// service module its entry pair; no other library, program or plug-in module
// carries a copy of the framework, hidden or not, and each of them loads the
// one shared library instead.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct PipeCloser {
  void operator()(std::FILE* f) const { pclose(f); }
};

std::string Run(const std::string& command) {
  std::unique_ptr<std::FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

std::string Demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && text ? text.get() : name;
}

// Defined symbols (mangled name -> nm's type letter): the dynamic table, or
// the whole symbol table, hidden and local symbols included.
std::map<std::string, char> DefinedSymbols(const std::string& binary, bool dynamicOnly) {
  std::istringstream lines(Run(std::string("nm ") + (dynamicOnly ? "-D " : "") + "--defined-only '" + binary + "'"));
  std::map<std::string, char> symbols;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    symbols[name.substr(0, name.find('@'))] = type[0];
  }
  return symbols;
}

std::set<std::string> Needed(const std::string& binary) {
  std::istringstream lines(Run("readelf -d '" + binary + "'"));
  const std::regex needed(R"(\(NEEDED\).*\[(.*)\])");
  std::set<std::string> libraries;
  std::string line;
  std::smatch m;
  while (std::getline(lines, line))
    if (std::regex_search(line, m, needed)) libraries.insert(m[1]);
  return libraries;
}

// Variables a program uses directly are copy-relocated into it: the dynamic
// linker then binds every library's references to that one copy, so they are
// the framework's single instance, not a second one.
std::set<std::string> CopyRelocated(const std::string& binary) {
  std::istringstream lines(Run("readelf -rW '" + binary + "'"));
  const std::regex copy(R"(R_X86_64_COPY\s+\S+\s+(\S+))");
  std::set<std::string> names;
  std::string line;
  std::smatch m;
  while (std::getline(lines, line))
    if (std::regex_search(line, m, copy)) names.insert(m[1].str().substr(0, m[1].str().find('@')));
  return names;
}

// The framework's own definitions: what the shared library exports as a
// strong symbol. Inline functions and template instances are weak, and every
// binary may carry those.
std::map<std::string, std::string> FrameworkDefinitions() {
  std::map<std::string, std::string> own;
  for (const auto& [name, type] : DefinedSymbols(AGENT_FRAMEWORK_LIBRARY, true))
    if (std::string("TDBR").find(type) != std::string::npos) own[name] = Demangle(name);
  return own;
}

bool IsStandardLibraryInstance(const std::string& demangled) {
  static const std::regex standard(R"((^| )(std|__gnu_cxx)::)");
  return std::regex_search(demangled.substr(0, demangled.find('(')), standard);
}

bool ExportsSymbol(const std::map<std::string, char>& symbols, const std::string& demangledStart) {
  for (const auto& [name, type] : symbols)
    if (Demangle(name).rfind(demangledStart, 0) == 0) return true;
  return false;
}

TEST(OneFrameworkSymbols, TheFrameworkLibraryExportsItsInterfaceAndKeepsItsInnerPieces) {
  const auto exported = DefinedSymbols(AGENT_FRAMEWORK_LIBRARY, true);
  ASSERT_FALSE(exported.empty()) << "nm found nothing in " << AGENT_FRAMEWORK_LIBRARY;
  // What the family bridges, agents and plug-ins outside the library use,
  // down to the process-wide state that must exist once.
  const char* interface[] = {
      "DebugBridge::sBreakPointMap",        "DebugBridge::BridgeLock()",
      "DebugBridge::PreStartupLocked()",    "DebugBridge::SetBreakpoint(TBreakpoint*)",
      "DebugBridge::StartMonitorThread()",  "typeinfo for DebugBridge",
      "Locker::Locker(DebugBridge*)",       "SuspenderLocker::SuspenderLocker(DebugBridge*)",
      "ContextManager::findContext(",       "DebugAgent::main(int, char**)",
      "DebugAgent::proto",                  "AgentPluginIntf::RegisterService(TCFService*)",
      "typeinfo for TCFServiceExtension",   "TCFService::AddCommandFunction(",
      "EventClientNotifier::SendContextChanged(", "post_event(",
      "print_trace(",                       "log_file",
      "LogTrace::LogTrace(",                "add_command_handler2(",
      "ini_streams_service(",               "argv0",
  };
  for (const char* name : interface) EXPECT_TRUE(ExportsSymbol(exported, name)) << "not exported: " << name;
  // The pieces behind the interface stay inside.
  const char* inner[] = {"EventLoop::", "TCFMessageDecoder::", "TCFMessage::", "ChannelServer::", "ChannelTCP",
                         "Base64Encode(", "JsonToText(", "ServerAddress::", "typeinfo for EventLoop"};
  for (const char* name : inner) EXPECT_FALSE(ExportsSymbol(exported, name)) << "exported: " << name;
}

TEST(OneFrameworkSymbols, TheProbeSupportLibraryExportsOnlyItsOwnInterface) {
  const auto framework = FrameworkDefinitions();
  const auto exported = DefinedSymbols(PROBE_SUPPORT_LIBRARY, true);
  ASSERT_FALSE(exported.empty()) << "nm found nothing in " << PROBE_SUPPORT_LIBRARY;
  for (const char* name : {"DebugBridgeSegger::ConnectToDevice(", "typeinfo for DebugBridgeSegger",
                           "vtable for DebugBridgeSegger", "CHexFileSegger::"})
    EXPECT_TRUE(ExportsSymbol(exported, name)) << "not exported: " << name;
  for (const auto& [name, type] : exported) {
    const std::string text = Demangle(name);
    EXPECT_FALSE(framework.count(name)) << "exports the framework's " << text;
    EXPECT_FALSE(IsStandardLibraryInstance(text)) << "exports a standard library instance: " << text;
  }
}

// The module exports the plug-in entry pair under its plain names, and
// nothing of its own besides.
TEST(OneFrameworkSymbols, TheStreamServiceModuleExportsTheEntryPair) {
  const auto exported = DefinedSymbols(TCXSTREAM_PLUGIN, true);
  for (const char* name : {"GetPluginAPIVersion", "RegisterPlugin"}) {
    ASSERT_TRUE(exported.count(name)) << name;
    EXPECT_EQ(exported.at(name), 'T') << name;
  }
  for (const auto& [name, type] : exported) {
    const std::string text = Demangle(name);
    const bool weak = std::string("VWu").find(type) != std::string::npos;
    EXPECT_TRUE(name == "GetPluginAPIVersion" || name == "RegisterPlugin" || weak) << "exports " << text;
  }
}

struct Binary {
  const char* what;
  const char* path;
};

// Every binary built on the framework, with its whole symbol table: a hidden
// copy of the framework is what splits a process in two.
const Binary kFrameworkUsers[] = {
    {"libprobe_support.so", PROBE_SUPPORT_LIBRARY},
    {"quagent_8051", QUAGENT_8051},
    {"tcxstreamer_korvel", TCXSTREAMER},
    {"the stream service plug-in module", TCXSTREAM_PLUGIN},
};

TEST(OneFrameworkSymbols, NoOtherBinaryCarriesACopyOfTheFramework) {
  const auto framework = FrameworkDefinitions();
  ASSERT_FALSE(framework.empty());
  const std::string library = std::string(AGENT_FRAMEWORK_LIBRARY).substr(
      std::string(AGENT_FRAMEWORK_LIBRARY).rfind('/') + 1);
  for (const Binary& binary : kFrameworkUsers) {
    SCOPED_TRACE(binary.what);
    const auto symbols = DefinedSymbols(binary.path, false);
    ASSERT_FALSE(symbols.empty()) << "nm found nothing in " << binary.path;
    const auto relocated = CopyRelocated(binary.path);
    std::vector<std::string> copied;
    for (const auto& [name, type] : symbols)
      if (framework.count(name) && !relocated.count(name)) copied.push_back(framework.at(name));
    EXPECT_TRUE(copied.empty()) << copied.size() << " framework definitions, among them: " << copied.front();
    EXPECT_TRUE(Needed(binary.path).count(library)) << "does not load " << library;
  }
}

}  // namespace
