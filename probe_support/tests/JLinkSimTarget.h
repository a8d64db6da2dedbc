// Points the J-Link library setting at the stand-in library and reaches its
// controls through the same loaded copy that probe_support uses, starting
// from an empty target for each test.
#pragma once
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jlink_sim/JLinkSim.h"

class JLinkSimTarget {
 public:
  JLinkSimTarget() {
    setenv("QLON_JLINK_DIR", JLINK_SIM_DIR, 1);
    m_library = dlopen(JLINK_SIM_DIR "/libjlinkarm.so", RTLD_NOW | RTLD_LOCAL);
    if (!m_library) ADD_FAILURE() << dlerror();
    // If dlopen failed, Call throws here, so no test runs on with an object that has no library.
    Call<void (*)()>("JLinkSim_Reset")();
  }
  ~JLinkSimTarget() = default;  // stays loaded: probe_support keeps its handle
  JLinkSimTarget(const JLinkSimTarget&) = delete;
  JLinkSimTarget& operator=(const JLinkSimTarget&) = delete;

  void AddProbe(uint32_t serial) { Call<void (*)(uint32_t)>("JLinkSim_AddProbe")(serial); }
  void AddNetworkProbe(const char* host, int port) {
    Call<void (*)(const char*, int)>("JLinkSim_AddNetworkProbe")(host, port);
  }
  int Calls(const char* name = nullptr) { return Call<int (*)(const char*)>("JLinkSim_Calls")(name); }
  std::string Last(const char* what) { return Call<const char* (*)(const char*)>("JLinkSim_Last")(what); }
  void Set(const char* setter, int value) { Call<void (*)(int)>(setter)(value); }
  void SetOpenError(const char* text) { Call<void (*)(const char*)>("JLinkSim_SetOpenError")(text); }
  void RejectCommand(const char* prefix) { Call<void (*)(const char*)>("JLinkSim_RejectCommand")(prefix); }
  void Write(uint32_t address, const std::vector<unsigned char>& data) {
    Call<void (*)(uint32_t, const unsigned char*, uint32_t)>("JLinkSim_WriteMemory")(
        address, data.data(), static_cast<uint32_t>(data.size()));
  }
  std::vector<unsigned char> Read(uint32_t address, uint32_t count) {
    std::vector<unsigned char> data(count);
    Call<void (*)(uint32_t, unsigned char*, uint32_t)>("JLinkSim_ReadMemory")(address, data.data(), count);
    return data;
  }
  uint32_t Reg(uint32_t id) { return Call<uint32_t (*)(uint32_t)>("JLinkSim_GetReg")(id); }
  void SetReg(uint32_t id, uint32_t value) { Call<void (*)(uint32_t, uint32_t)>("JLinkSim_SetReg")(id, value); }
  void StopAt(uint32_t pc) { Call<void (*)(uint32_t)>("JLinkSim_StopAt")(pc); }
  bool LastDataEvent(JLinkSim_DataEvent& event) {
    return Call<bool (*)(JLinkSim_DataEvent*)>("JLinkSim_LastDataEvent")(&event);
  }
  void SetNetworkCapability(const char* key, bool network) {
    Call<JLinkSim_SetNetworkCapabilityFn>("JLinkSim_SetNetworkCapability")(key, network);
  }
  // IP address, subnet mask, gateway, DNS server; first octet most significant.
  void SetNetworkInfo(const char* key, const std::vector<uint32_t>& values) {
    Call<JLinkSim_SetNetworkInfoFn>("JLinkSim_SetNetworkInfo")(key, values.data());
  }
  std::vector<unsigned char> Config(const char* key, uint32_t offset, uint32_t count) {
    std::vector<unsigned char> data(count);
    if (!Call<JLinkSim_ConfigReadFn>("JLinkSim_ConfigRead")(key, offset, data.data(), count)) ADD_FAILURE() << key;
    return data;
  }
  void SetConfig(const char* key, uint32_t offset, const std::vector<unsigned char>& data) {
    if (!Call<JLinkSim_ConfigWriteFn>("JLinkSim_ConfigWrite")(key, offset, data.data(),
                                                              static_cast<uint32_t>(data.size())))
      ADD_FAILURE() << key;
  }
  void SetSpeedInfo(uint32_t baseFreq, uint16_t minDiv, uint16_t supportAdaptive) {
    const JLinkSim_SpeedInfo info{12, baseFreq, minDiv, supportAdaptive};
    Call<JLinkSim_SetSpeedInfoFn>("JLinkSim_SetSpeedInfo")(&info);
  }
  void SetResetTypes(const std::vector<const char*>& names) {
    Call<JLinkSim_SetResetTypesFn>("JLinkSim_SetResetTypes")(names.data(), static_cast<int>(names.size()));
  }
  void SetCallbackTexts(const char* log, const char* error, const char* warning) {
    Call<JLinkSim_SetCallbackTextsFn>("JLinkSim_SetCallbackTexts")(log, error, warning);
  }
  // Shorthands for the hex-image tests.
  void SetReadResult(int result) { Set("JLinkSim_SetReadResult", result); }
  int Reads() { return Calls("JLINKARM_ReadMem"); }

 private:
  // F has to match the exported function exactly, since dlsym returns an untyped address and a
  // wrong signature is undefined behaviour. A missing name throws with that name as its text,
  // which fails the test instead of calling a null pointer.
  template <typename F>
  F Call(const char* name) {
    F function = m_library ? reinterpret_cast<F>(dlsym(m_library, name)) : nullptr;
    if (!function) throw std::runtime_error(name);
    return function;
  }
  void* m_library = nullptr;
};
