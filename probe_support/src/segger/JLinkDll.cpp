#include "segger/JLinkDll.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "JLinkConnection.h"
#include "qlon/Settings.h"

namespace {

const char kJLinkLibrary[] = "libjlinkarm.so";
const char kDefaultInstallDir[] = "/opt/SEGGER/JLink";
// JLINKARM_OpenEx returns this as its error text, so a failed load looks to callers like any other
// failed open.
const char kOpenExMissing[] = "J-Link library not found";

std::mutex g_parentMutex;
// How often the library was opened: the number of the connection last opened.
std::atomic<uint64_t> g_openings{0};
std::string g_parentModule;  // empty: the program

// "/usr/lib/a.so" gives "/usr/lib", "/a.so" gives "/", and a bare "a.so" gives an empty string,
// which the search then skips.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// dladdr on a function of this file finds the module the code was loaded from, which may be a
// shared library and not the program. Symbolic links are resolved where possible, so the folder is
// that of the real file.
std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&FolderOf), &info) || !info.dli_fname) return {};
  char resolved[4096];
  if (realpath(info.dli_fname, resolved)) return FolderOf(resolved);
  return FolderOf(info.dli_fname);
}

std::string ProgramFolder() {
  char path[4096];
  // readlink does not add a terminating zero, so one byte is kept back for it and set below.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return FolderOf(path);
}

std::string ParentFolder() {
  std::lock_guard<std::mutex> lock(g_parentMutex);
  if (g_parentModule.empty()) return ProgramFolder();
  char resolved[4096];
  // A path that realpath cannot resolve is used as given; if it is relative, its folder is dropped
  // by the search.
  return FolderOf(realpath(g_parentModule.c_str(), resolved) ? std::string(resolved) : g_parentModule);
}

struct Library {
  void* handle = nullptr;
  std::string programPath;  // what the missing-library line names
};

// Folders in search order; a relative setting is ignored, since it would
// load code from wherever the program happens to run.
std::vector<std::string> SearchFolders(const std::string& parent) {
  std::vector<std::string> folders;
  // Duplicates are dropped and the first position kept, so no folder is tried twice.
  auto add = [&folders](const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return;
    for (const auto& f : folders)
      if (f == folder) return;
    folders.push_back(folder);
  };
  // The order is the priority: a copy beside this module wins over one beside the parent, then the
  // configured folder, then the default installation.
  add(OwnFolder());
  add(parent);
  add(qlon::settings::JLinkDir());
  add(kDefaultInstallDir);
  return folders;
}

// The library is opened once per process and stays loaded.
const Library& JLinkLibrary() {
  static Library library;
  static std::once_flag once;
  // call_once makes concurrent first callers wait until the search is over. A failed search is
  // final too: the folders are not tried again in this process.
  std::call_once(once, [] {
    const std::string parent = ParentFolder();
    // Built from the parent folder alone, whichever folders are searched, so the missing-library
    // line names just this one path.
    library.programPath = parent + "/" + kJLinkLibrary;
    for (const auto& folder : SearchFolders(parent)) {
      // RTLD_NOW makes a copy with unresolved symbols fail here, so the next folder gets its turn,
      // instead of failing at a later call. RTLD_LOCAL keeps its symbols from serving libraries
      // loaded afterwards.
      library.handle = dlopen((folder + "/" + kJLinkLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library.handle) break;
    }
  });
  return library;
}

// Null covers both a missing library and a missing symbol; ReportMissing tells the two apart by
// the handle.
void* Resolve(const char* name) {
  const Library& library = JLinkLibrary();
  return library.handle ? dlsym(library.handle, name) : nullptr;
}

// Where the desktop tool would show a message box, one line on standard error.
void ReportMissing(const char* name) {
  const Library& library = JLinkLibrary();
  if (!library.handle)
    std::fprintf(stderr, "J-Link Error: Target DLL %s not found !\n", library.programPath.c_str());
  else
    std::fprintf(stderr, "J-Link Error: DLL function %s(...) not found !\n", name);
}

}  // namespace

void JLINKARMDLL_LIB_SetParentModule(const char* modulePath) {
  std::lock_guard<std::mutex> lock(g_parentMutex);
  g_parentModule = modulePath ? modulePath : "";
}

// Each function resolves itself once; `missing` is its result without one.
// JLINK_FORWARD_AS defines `name` for the library's function `symbol`.
#define JLINK_FORWARD_AS(ret, name, symbol, missing, params, args)              \
  ret name params {                                                             \
    using Function = ret(*) params;                                             \
    static const auto function = reinterpret_cast<Function>(Resolve(#symbol)); \
    if (!function) {                                                            \
      ReportMissing(#symbol);                                                   \
      return missing;                                                           \
    }                                                                           \
    return function args;                                                       \
  }
#define JLINK_FORWARD(ret, name, missing, params, args) JLINK_FORWARD_AS(ret, name, name, missing, params, args)

#define NOTHING (void)0

JLINK_FORWARD(uint8_t, JLINKARM_IsOpen, 0, (), ())
JLINK_FORWARD(void, JLINKARM_Close, NOTHING, (), ())
// Without the library no probe can be found.
JLINK_FORWARD(int, JLINKARM_EMU_SelectByUSBSN, -1, (uint32_t serialNumber), (serialNumber))
JLINK_FORWARD(uint8_t, JLINKARM_SelectIP, 1, (const char* host, int port), (host, port))
JLINK_FORWARD(void, JLINKARM_SetWarnOutHandler, NOTHING, (JLINK_LOG handler), (handler))
// A null text would pass for an open connection.
namespace {
JLINK_FORWARD_AS(const char*, OpenLibrary, JLINKARM_OpenEx, kOpenExMissing, (JLINK_LOG log, JLINK_LOG error),
                 (log, error))
}  // namespace

const char* JLINKARM_OpenEx(JLINK_LOG log, JLINK_LOG error) {
  const char* failure = OpenLibrary(log, error);
  if (!failure) ++g_openings;
  return failure;
}

uint64_t probe_support::OpenJLinkConnection() { return JLINKARM_IsOpen() ? g_openings.load() : 0; }

JLINK_FORWARD(int, JLINKARM_ExecCommand, 0, (const char* command, char* error, int errorSize),
              (command, error, errorSize))
JLINK_FORWARD(int, JLINKARM_CORESIGHT_Configure, 0, (const char* config), (config))
JLINK_FORWARD(int, JLINKARM_TIF_Select, 0, (int interface), (interface))
JLINK_FORWARD(int, JLINK_SetHookUnsecureDialog, 0, (JLINK_UNSECURE_DIALOG_CB_FUNC hook), (hook))
JLINK_FORWARD(void, JLINKARM_SetSpeed, NOTHING, (uint32_t kHz), (kHz))
JLINK_FORWARD(uint32_t, JLINKARM_GetSpeed, 0, (), ())
JLINK_FORWARD(void, JLINKARM_SetMaxSpeed, NOTHING, (), ())
JLINK_FORWARD(void, JLINKARM_GetSpeedInfo, NOTHING, (JLINKARM_SPEED_INFO * info), (info))
JLINK_FORWARD(int, JLINKARM_Connect, 0, (), ())
JLINK_FORWARD(int8_t, JLINKARM_IsHalted, 0, (), ())
JLINK_FORWARD(uint8_t, JLINKARM_Halt, 0, (), ())
JLINK_FORWARD(uint8_t, JLINKARM_Step, 0, (), ())
JLINK_FORWARD(void, JLINKARM_Go, NOTHING, (), ())
JLINK_FORWARD(int, JLINKARM_SetResetType, 0, (int type), (type))
JLINK_FORWARD(int, JLINKARM_Reset, 0, (), ())
JLINK_FORWARD(void, JLINKARM_ClrRESET, NOTHING, (), ())
JLINK_FORWARD(void, JLINKARM_SetRESET, NOTHING, (), ())
JLINK_FORWARD(int, JLINKARM_GetResetTypeDesc, 0, (int index, const char** name, const char** description),
              (index, name, description))
JLINK_FORWARD(uint32_t, JLINKARM_ReadReg, 0, (uint32_t id), (id))
JLINK_FORWARD(uint8_t, JLINKARM_WriteReg, 0, (uint32_t id, uint32_t value), (id, value))
// A missing function must not pass for a successful read of unfilled bytes,
// nor for a write that happened.
JLINK_FORWARD(int, JLINKARM_ReadMem, -1, (uint32_t address, uint32_t count, void* data), (address, count, data))
JLINK_FORWARD(int, JLINKARM_WriteMem, -1, (uint32_t address, uint32_t count, const void* data),
              (address, count, data))
JLINK_FORWARD(int, JLINKARM_SetBPEx, 0, (uint32_t address, uint32_t mode), (address, mode))
JLINK_FORWARD(int, JLINKARM_ClrBPEx, 0, (int handle), (handle))
JLINK_FORWARD(int, JLINKARM_GetNumWPUnits, 0, (), ())
JLINK_FORWARD(int, JLINKARM_SetDataEvent, -1, (JLINKARM_DATA_EVENT * event, uint32_t* handle), (event, handle))
JLINK_FORWARD(int, JLINKARM_ClrDataEvent, 0, (uint32_t handle), (handle))
JLINK_FORWARD(int, JLINKARM_EMU_HasCapEx, 0, (int capability), (capability))
JLINK_FORWARD(int, JLINKARM_ReadEmuConfigMem, -1, (uint8_t * data, uint32_t offset, uint32_t count),
              (data, offset, count))
JLINK_FORWARD(int, JLINKARM_WriteEmuConfigMem, -1, (const uint8_t* data, uint32_t offset, uint32_t count),
              (data, offset, count))
JLINK_FORWARD(int, JLINKARM_GetHWInfo, -1, (uint32_t mask, uint32_t* info), (mask, info))
