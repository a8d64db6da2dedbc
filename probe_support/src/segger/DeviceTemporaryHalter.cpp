#include "segger/DeviceTemporaryHalter.h"

#include "segger/JLinkDll.h"

// An error reading the state counts as halted, so nothing is started that
// was not running.
DeviceTemporaryHalter::DeviceTemporaryHalter() : m_wasHalted(JLINKARM_IsHalted() != 0) {
  if (!m_wasHalted) JLINKARM_Halt();
}

DeviceTemporaryHalter::~DeviceTemporaryHalter() {
  if (!m_wasHalted) JLINKARM_Go();
}
