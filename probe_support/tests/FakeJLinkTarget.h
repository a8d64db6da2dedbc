// Loads the stand-in J-Link library so that probe_support's first J-Link call
// finds it, and reaches its target memory (empty for each test).
#pragma once
#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

class FakeJLinkTarget {
 public:
  FakeJLinkTarget() : m_library(dlopen(FAKE_JLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (!m_library) ADD_FAILURE() << dlerror();
    Function<void (*)()>("FakeJLink_Reset")();
  }
  ~FakeJLinkTarget() = default;  // stays loaded: probe_support keeps its handle
  FakeJLinkTarget(const FakeJLinkTarget&) = delete;
  FakeJLinkTarget& operator=(const FakeJLinkTarget&) = delete;

  void Write(uint32_t address, const std::vector<unsigned char>& data) {
    Function<void (*)(uint32_t, const unsigned char*, uint32_t)>("FakeJLink_Write")(
        address, data.data(), static_cast<uint32_t>(data.size()));
  }
  void SetReadResult(int result) { Function<void (*)(int)>("FakeJLink_SetReadResult")(result); }
  int Reads() { return Function<int (*)()>("FakeJLink_Reads")(); }

 private:
  template <typename F>
  F Function(const char* name) {
    F function = m_library ? reinterpret_cast<F>(dlsym(m_library, name)) : nullptr;
    if (!function) throw std::runtime_error(name);
    return function;
  }
  void* m_library;
};
