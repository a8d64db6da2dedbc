#include "DeviceFamilies.h"

#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "DeviceTables.h"
#include "PartNames.h"
#include "SfrConfig.h"

namespace korvel_devices {
namespace {

constexpr uint32_t kBankSize = 0x8000;
constexpr uint32_t kCpuSpaceEnd = 0x10000;
constexpr uint32_t kRamSize = 0x100;  // every part the tables give a RAM size for
constexpr unsigned kSfrFirst = 0x80, kSfrLast = 0xFF;
constexpr unsigned kMaxBanks = 4;  // the bank spaces are "common" and "bank1" to "bank3"
constexpr int kHardwareIds = 64;

// Registers the library's tables do not hold, kept for the parts whose
// descriptions clients already know with them.
struct ExtraRegister {
  const char* key;
  Register reg;
};
const ExtraRegister kExtraRegisters[] = {
    {"Q8051-F12", {"P1", 0x90, 0, false, "Port 1 Latch"}},
    {"Q8051-F12", {"P1MDOUT", 0xA5, 15, false, "Port 1 Output Mode"}},
};

// What a description holds of one part; parts of one hardware id with equal
// layouts make one family.
struct Layout {
  uint32_t flash = 0, scratch = 0, xram = 0;
  int pageRegister = -1, bankRegister = -1;
  unsigned banks = 0;
  bool exec = false;  // the execution view needs the active bank, which the library reads over C2 only

  bool operator==(const Layout& o) const {
    return std::tie(flash, scratch, xram, pageRegister, bankRegister, banks, exec) ==
           std::tie(o.flash, o.scratch, o.xram, o.pageRegister, o.bankRegister, o.banks, o.exec);
  }
};

bool Connectable(int hw, BYTE derivative) {
  for (const devtables::ValidIdRow& r : devtables::ValidIdRows())
    if (r.hw.Contains(hw) && r.derivs.Contains(derivative)) return true;
  return false;
}

bool Named(int hw, BYTE derivative) {
  for (const devtables::PartNameRow& r : devtables::PartNameRows())
    if (r.hw.Contains(hw) && r.derivs.Contains(derivative)) return true;
  return false;
}

// A part without a row of its own keeps what the library's connect left
// there: the description of hardware id 0 that every connect starts with.
Layout LayoutOf(int hw, BYTE derivative) {
  const devtables::CodeMapRow* code = devtables::FindCodeMapRow(hw, derivative);
  if (!code) code = devtables::FindCodeMapRow(0, 0);
  const devtables::RamRow* ram = devtables::FindRamRow(hw, derivative);
  if (!ram) ram = devtables::FindRamRow(0, 0);
  Layout l;
  // Flash comes in whole erase pages; a code size beyond them counts the
  // scratch area that such a part addresses above its flash.
  l.flash = code->codeSz - code->codeSz % code->pageSz;
  l.scratch = code->scratchSz;
  l.xram = ram->xramSz;
  l.pageRegister = sfrtables::PageRegister(static_cast<WORD>(hw));
  if (const devtables::CodeBankingRow* banking = devtables::FindCodeBankingRow(hw); banking && l.flash > kBankSize) {
    l.banks = (l.flash + kBankSize - 1) / kBankSize;
    if (l.banks > kMaxBanks) throw std::runtime_error("hardware id " + std::to_string(hw) + " has more code banks than spaces");
    l.bankRegister = banking->bankSfr;
    l.exec = banking->bankedOverC2;
  }
  return l;
}

// J: debugged over JTAG (no C2 debug registers), T: one-time-programmable, F: flash over C2.
char KindLetter(int hw) {
  if (!devtables::FindC2SfrRow(hw)) return 'J';
  return devtables::IsOTPHardwareId(hw) ? 'T' : 'F';
}

MemorySpace Space(std::string id, std::string name, uint32_t start, uint32_t end, unsigned banks = 0) {
  MemorySpace m;
  m.id = std::move(id);
  m.specifier = m.name = std::move(name);
  m.start = start;
  m.end = end;
  m.numBanks = banks;
  return m;
}

std::vector<MemorySpace> MemoriesOf(const Layout& l) {
  std::vector<MemorySpace> memories;
  MemorySpace code = Space("C", "code", 0, l.flash - 1);
  if (l.banks > 0) {
    code.numBanks = l.banks;
    code.children.push_back(Space("B0", "common", 0, kBankSize - 1));
    for (unsigned b = 1; b < l.banks; ++b) {
      code.children.push_back(Space("B" + std::to_string(b), "bank" + std::to_string(b), kBankSize, kCpuSpaceEnd - 1));
    }
  }
  memories.push_back(code);
  if (l.exec) memories.push_back(Space("E", "exec", 0, kCpuSpaceEnd - 1, l.banks));
  memories.push_back(Space("R", "data", 0, kRamSize - 1));
  if (l.xram > 0) memories.push_back(Space("X", "xdata", 0, l.xram - 1));
  if (l.scratch > 0) memories.push_back(Space("P", "scratchpad", 0, l.scratch - 1));
  MemorySpace sfr = Space("S", "sfr", kSfrFirst, kSfrLast);
  sfr.specifier = "io";
  memories.push_back(sfr);
  return memories;
}

std::vector<Register> RegistersOf(const std::string& key, const Layout& l) {
  std::vector<Register> regs = {
      {"ACC", 0xE0, 0, false, "Accumulator"}, {"B", 0xF0, 0, false, ""},
      {"PSW", 0xD0, 0, false, "Program Status Word"}, {"DPL", 0x82, 0, false, ""},
      {"DPH", 0x83, 0, false, ""},
  };
  if (l.pageRegister >= 0) regs.push_back({"SFRPAGE", static_cast<unsigned>(l.pageRegister), 0, false, "SFR Page Select"});
  if (l.bankRegister >= 0) regs.push_back({"PSBANK", static_cast<unsigned>(l.bankRegister), 0, true, "Code Bank Select"});
  for (const ExtraRegister& e : kExtraRegisters)
    if (key == e.key) regs.push_back(e.reg);
  return regs;
}

std::string Hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v & 0xFF);
  return text;
}

}  // namespace

std::vector<DeviceFamily> DeviceFamilies() {
  std::vector<DeviceFamily> families;
  for (int hw = 0; hw < kHardwareIds; ++hw) {
    std::vector<std::pair<Layout, std::vector<uint8_t>>> groups;
    for (int d = 0; d <= 0xFF; ++d) {
      const BYTE derivative = static_cast<BYTE>(d);
      if (!Named(hw, derivative) || !Connectable(hw, derivative)) continue;
      const Layout layout = LayoutOf(hw, derivative);
      auto group = groups.begin();
      while (group != groups.end() && !(group->first == layout)) ++group;
      if (group == groups.end()) groups.push_back({layout, {derivative}});
      else group->second.push_back(derivative);
    }
    const std::string base = std::string("Q8051-") + KindLetter(hw) + std::to_string(hw);
    for (const auto& [layout, derivatives] : groups) {
      DeviceFamily f;
      // The layout of the lowest derivative takes the plain name, the others
      // add their own lowest derivative.
      f.key = families.empty() || families.back().hardwareId != hw ? base : base + "-" + Hex2(derivatives.front());
      f.hardwareId = hw;
      f.derivatives = derivatives;
      f.pageRegister = layout.pageRegister;
      f.bankRegister = layout.bankRegister;
      f.memories = MemoriesOf(layout);
      f.registers = RegistersOf(f.key, layout);
      families.push_back(std::move(f));
    }
  }
  return families;
}

}  // namespace korvel_devices
