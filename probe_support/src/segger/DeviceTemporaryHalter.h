// Holds the target halted for one scope: a running target is halted here
// and goes again when the scope ends; a halted one is left as it is.
#pragma once
#include "segger/ProbeSupportExport.h"

class PROBE_SUPPORT_API DeviceTemporaryHalter {
 public:
  DeviceTemporaryHalter();
  ~DeviceTemporaryHalter();
  DeviceTemporaryHalter(const DeviceTemporaryHalter&) = delete;
  DeviceTemporaryHalter& operator=(const DeviceTemporaryHalter&) = delete;

  bool wasHalted() const { return m_wasHalted; }

 private:
  bool m_wasHalted;
};
