#pragma once
// The part families the agent describes, read from the adapter library's
// device tables: for every hardware id the library connects to, one family
// per memory layout its derivatives share.
#include <cstdint>
#include <string>
#include <vector>

namespace korvel_devices {

struct MemorySpace {
  std::string id;  // the memory's suffix in context IDs ("C", "X", ...)
  std::string name;
  std::string specifier;
  uint32_t start = 0, end = 0;
  unsigned numBanks = 0;  // 0: not banked
  std::vector<MemorySpace> children;
};

struct Register {
  std::string name;
  unsigned address = 0;  // in the SFR space
  int page = 0;          // the SFR page; ignored on a part without pages
  bool banked = false;   // selects the code bank
  std::string description;
};

struct DeviceFamily {
  std::string key;  // the connection's "PartName"
  int hardwareId = 0;
  std::vector<uint8_t> derivatives;
  int pageRegister = -1;  // the SFR page register, -1 without pages
  int bankRegister = -1;  // the code bank register, -1 without banks
  std::vector<MemorySpace> memories;
  std::vector<Register> registers;
};

// Every family, ordered by hardware id and then by the lowest derivative.
std::vector<DeviceFamily> DeviceFamilies();

}  // namespace korvel_devices
