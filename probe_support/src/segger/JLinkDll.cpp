#include "segger/JLinkDll.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace {

const char kJLinkLibrary[] = "libjlinkarm.so";

// The library is opened once per process and stays loaded.
void* JLinkLibrary() {
  static void* handle = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    handle = dlopen(kJLinkLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) std::fprintf(stderr, "J-Link Error: Target DLL %s not found !\n", kJLinkLibrary);
  });
  return handle;
}

void* ResolveJLinkFunction(const char* name) {
  void* library = JLinkLibrary();
  void* function = library ? dlsym(library, name) : nullptr;
  if (library && !function) std::fprintf(stderr, "J-Link Error: DLL function %s(...) not found !\n", name);
  return function;
}

}  // namespace

int JLINKARM_ReadMem(uint32_t address, uint32_t count, void* data) {
  using ReadMem = int (*)(uint32_t, uint32_t, void*);
  static const auto function = reinterpret_cast<ReadMem>(ResolveJLinkFunction("JLINKARM_ReadMem"));
  // A missing function must not pass for a successful read of unfilled bytes.
  return function ? function(address, count, data) : -1;
}
