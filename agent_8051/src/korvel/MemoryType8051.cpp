#include "MemoryType8051.h"

#include <algorithm>
#include <memory>
#include <string>

#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/ContextUtils.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/MemoryInAgent.h"

namespace {

// Size, mask and the shifts by 15 further down describe the same 32 KB bank and must change
// together. Linear 0x1A345 is bank 3 (0x1A345 >> 15) at offset 0x2345, which the CPU sees at
// 0x8000 + 0x2345 = 0xA345.
constexpr uint32_t kBankSize = 0x8000;
constexpr uint32_t kBankOffsetMask = 0x7FFF;
constexpr uint32_t kCpuSpaceEnd = 0x10000;  // one past the CPU's 64 KB view

// The framework's bank count as the 8-bit count the spaces keep; nonsense
// counts are clamped so that the bank table stays within what a BYTE names.
uint8_t BankCountOf(const MemoryInAgent* context) {
  return static_cast<uint8_t>(std::clamp(ContextUtils::getNumBanks(context), 0, 255));
}

// The index is the bank number, which lets callers use banks[n] directly. Each entry takes the
// bounds of the given context, not those of a single bank, so later bounds checks are against the
// whole space that owns the table.
std::vector<BankMemoryType> BankTable(const MemoryInAgent* context, uint8_t count) {
  std::vector<BankMemoryType> banks;
  banks.reserve(count);
  for (unsigned b = 0; b < count; ++b) banks.emplace_back(context, static_cast<uint8_t>(b));
  return banks;
}

// Where the context's own space shows the linear range, when it shows any of it.
bool ChangeIn(MemoryInAgent* context, uint32_t linearAddress, uint32_t size,
              std::vector<MemoryType8051::MemoryChange>& changes) {
  // The factory passes ownership, so the object is freed on every return. For an "exec" context,
  // building it also asks the library for the active bank.
  std::unique_ptr<MemoryType8051> space(MemoryType8051::GetMemoryType8051(context));
  uint32_t spaceAddress = 0, spaceSize = 0;
  if (!space || space->GetAddressAndSizeInMemorySpace(linearAddress, size, spaceAddress, spaceSize) != 0 ||
      spaceSize == 0)
    return false;
  changes.push_back({context, spaceAddress, spaceSize});
  return true;
}

}  // namespace

// ---- MemoryType8051 ----

bool MemoryType8051::IsCodeSpecifier(const std::string& specifier) {
  static const char* const kCodeSpecifiers[] = {"code", "exec", "common", "bank1", "bank2", "bank3"};
  return std::any_of(std::begin(kCodeSpecifiers), std::end(kCodeSpecifiers),
                     [&](const char* s) { return specifier == s; });
}

MemoryType8051::MemoryType8051(const MemoryInAgent* context) {
  if (!context) return;
  // Both bounds are inclusive: 0 and 0x7FFF describe 0x8000 bytes. Without a context they stay 0
  // and 0, which leaves address 0 as the sole valid one.
  startBound = static_cast<uint32_t>(context->GetStartBound());
  endBound = static_cast<uint32_t>(context->GetEndBound());
}

// A context with a specifier the factory does not know gets these two: they report success and
// leave the buffer untouched.
QLON8051_STATUS MemoryType8051::GetMemory(MemoryInAgent*, BYTE*, uint32_t, uint32_t) { return 0; }
QLON8051_STATUS MemoryType8051::SetMemory(MemoryInAgent*, BYTE*, uint32_t, uint32_t) { return 0; }
bool MemoryType8051::SendsMemoryChangedEvent() const { return false; }

// Identity with no bounds check. The "code" space and the spaces built on SimpleMemoryType inherit
// it as it is.
QLON8051_STATUS MemoryType8051::GetLinearAddress(uint32_t spaceAddress, uint32_t& linearAddress) {
  linearAddress = spaceAddress;
  return 0;
}

QLON8051_STATUS MemoryType8051::GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) {
  return IdentityInBounds(linearAddress, spaceAddress, ERROR_INVALID_ADDRESS);
}

QLON8051_STATUS MemoryType8051::GetAddressAndSizeInMemorySpace(uint32_t linearAddress, uint32_t linearSize,
                                                               uint32_t& spaceAddress, uint32_t& size) {
  if (AddressOutOfBounds(linearAddress)) return ERROR_INCORRECT_ADDRESS;
  spaceAddress = linearAddress;
  // Computed in 64 bits because bounds of 0 and 0xFFFFFFFF would make the room wrap to 0. With an
  // end bound of 0xFFFF, a range of 0x40 bytes at 0xFFF0 has room for 0x10 and is cut to that.
  const uint64_t room = uint64_t{endBound} - linearAddress + 1;
  size = static_cast<uint32_t>(std::min<uint64_t>(linearSize, room));
  return 0;
}

bool MemoryType8051::AddressOutOfBounds(uint32_t address) const {
  return address < startBound || address > endBound;
}

bool MemoryType8051::RangeOutOfBounds(uint32_t address, uint32_t size) const {
  if (AddressOutOfBounds(address)) return true;
  // In 64 bits, so that a range running past 4 GB cannot wrap back into bounds.
  return size > 0 && uint64_t{address} + size - 1 > endBound;
}

QLON8051_STATUS MemoryType8051::IdentityInBounds(uint32_t linearAddress, uint32_t& spaceAddress,
                                                 QLON8051_STATUS failure) const {
  if (AddressOutOfBounds(linearAddress)) return failure;
  spaceAddress = linearAddress;
  return 0;
}

MemoryType8051* MemoryType8051::GetMemoryType8051(MemoryInAgent* context) {
  if (!context) return nullptr;
  // The match is exact and case-sensitive. Banks above 3 have no specifier of their own; they are
  // reached through "code", or through "exec" while active.
  const std::string specifier = context->GetSpecifier();
  if (specifier == "code") return new LinearMemoryType(context);
  if (specifier == "exec") return new ExecCodeMemoryType(context);
  if (specifier == "common") return new BankMemoryType(context, 0);
  if (specifier == "bank1") return new BankMemoryType(context, 1);
  if (specifier == "bank2") return new BankMemoryType(context, 2);
  if (specifier == "bank3") return new BankMemoryType(context, 3);
  if (specifier == "data") return new RAMMemoryType(context);
  if (specifier == "xdata") return new XRAMMemoryType(context);
  if (specifier == "io") return new SFRMemoryType(context);
  if (specifier == "usb") return new USBFIFOMemoryType(context);
  if (specifier == "scratchpad") return new ScratchpadMemoryType(context);
  return new MemoryType8051(context);
}

// Takes the address before the buffer, while SetFlashBlocks takes the buffer first.
QLON8051_STATUS MemoryType8051::GetFlashBlocks(MemoryInAgent*, uint32_t linearAddress, BYTE* buffer,
                                               uint32_t size) {
  return GetCodeMemory(buffer, linearAddress, size);
}

QLON8051_STATUS MemoryType8051::SetFlashBlocks(MemoryInAgent* context, BYTE* buffer, uint32_t linearAddress,
                                               uint32_t size) {
  // The status is held back until the events are out, so the caller still learns how the write
  // itself went.
  const QLON8051_STATUS status = SetCodeMemory(buffer, linearAddress, size);
  // A failed write may have programmed some pages: the views must re-read.
  InformLinearMemorySpaceUsersOfChange(context, linearAddress, size);
  return status;
}

QLON8051_STATUS MemoryType8051::PerformOperation(MemoryOperation_t operation, MemoryInAgent* context, BYTE* buffer,
                                                 uint32_t linearAddress, uint32_t size) {
  // There is no default case: a value outside the enum falls through to the error below, and the
  // library is not called.
  switch (operation) {
    case READ: return GetFlashBlocks(context, linearAddress, buffer, size);
    case WRITE: return SetFlashBlocks(context, buffer, linearAddress, size);
  }
  return ERROR_INVALID_OPERATION;
}

std::vector<MemoryType8051::MemoryChange> MemoryType8051::MemorySpaceChangesOf(const MemoryInAgent* written,
                                                                               uint32_t linearAddress,
                                                                               uint32_t size) {
  std::vector<MemoryChange> changes;
  std::vector<const Context*> asked;
  for (MemoryInAgent* memory : ContextUtils::getMemoryContexts()) {
    if (!IsCodeSpecifier(memory->GetSpecifier())) continue;
    // Noted before the range is tested and whatever the test says, so a code parent that does not
    // show the range is not asked a second time below.
    asked.push_back(memory);
    ChangeIn(memory, linearAddress, size, changes);
  }
  if (!written) return changes;
  // The cast gives null when the parent is missing or is not a memory context, and then no parent
  // event is added.
  auto* parent = dynamic_cast<MemoryInAgent*>(ContextManager::findContext(written->GetParentID()));
  // A parent that is itself a code space has heard already; one event per context.
  if (parent && parent->GetChildCount() > 1 && std::find(asked.begin(), asked.end(), parent) == asked.end())
    ChangeIn(parent, linearAddress, size, changes);
  return changes;
}

void MemoryType8051::InformLinearMemorySpaceUsersOfChange(MemoryInAgent* written, uint32_t linearAddress,
                                                          uint32_t size) {
  // The written context is not left out: if it is a code space showing the range, it receives an
  // event like the others.
  for (const MemoryChange& change : MemorySpaceChangesOf(written, linearAddress, size))
    EventClientNotifier::SendMemoryChangedEvent(change.context, change.address, change.size);
}

// ---- BankMemoryType ----

BankMemoryType::BankMemoryType(const MemoryInAgent* context, uint8_t bankNumber)
    : MemoryType8051(context),
      bank(bankNumber),
      minLinearAddress(uint32_t{bankNumber} * kBankSize),
      maxLinearAddress(uint32_t{bankNumber} * kBankSize + kBankOffsetMask) {}

QLON8051_STATUS BankMemoryType::GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) {
  return Transfer(READ, context, buffer, address, size);
}

QLON8051_STATUS BankMemoryType::SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) {
  return Transfer(WRITE, context, buffer, address, size);
}

// Writes go through SetFlashBlocks, which already informs the code contexts, this one included.
bool BankMemoryType::SendsMemoryChangedEvent() const { return true; }

QLON8051_STATUS BankMemoryType::GetLinearAddress(uint32_t spaceAddress, uint32_t& linearAddress) {
  if (spaceAddress >= kCpuSpaceEnd) return ERROR_INCORRECT_ADDRESS;
  // The upper window of bank b >= 1 shows linear b * 0x8000 onwards.
  linearAddress = spaceAddress;
  // Banks 0 and 1 need no shift, since linear 0x8000 is where bank 1 lies anyway. For bank 3,
  // 0xA345 becomes 0xA345 + 2 * 0x8000 = 0x1A345. Addresses below 0x8000 stay as they are in every
  // bank, because the lower half shows the common bank.
  if (spaceAddress >= kBankSize && bank > 1) linearAddress += (uint32_t{bank} - 1) * kBankSize;
  return 0;
}

QLON8051_STATUS BankMemoryType::GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) {
  // The bank bits of the linear address are dropped without comparing them with this bank: bank 2
  // also turns 0x1A345 into 0xA345. The caller must have chosen the right bank first. The bounds
  // tested next are those of the window address.
  const uint32_t address = (bank > 0 ? kBankSize : 0) + (linearAddress & kBankOffsetMask);
  if (AddressOutOfBounds(address)) return ERROR_INCORRECT_ADDRESS;
  spaceAddress = address;
  return 0;
}

QLON8051_STATUS BankMemoryType::GetAddressAndSizeInMemorySpace(uint32_t linearAddress, uint32_t linearSize,
                                                               uint32_t& spaceAddress, uint32_t& size) {
  // Exclusive end, in 64 bits so that a range near 4 GB cannot wrap.
  const uint64_t end = uint64_t{linearAddress} + linearSize;
  // A range that stops exactly where the bank begins gets past this test and yields size 0, so
  // callers have to cope with an empty result.
  if (end < minLinearAddress || linearAddress > maxLinearAddress) return ERROR_INCORRECT_ADDRESS;
  // Keeps just the part inside this bank. For bank 1, 0x200 bytes at linear 0x7F00 start at 0x8000
  // and end before 0x8100, giving window address 0x8000 and size 0x100. The caller is not told how
  // many bytes were skipped in front.
  const uint32_t start = std::max(linearAddress, minLinearAddress);
  const uint32_t segment =
      end > maxLinearAddress ? maxLinearAddress - start + 1 : static_cast<uint32_t>(end - start);
  if (QLON8051_STATUS status = GetMemorySpaceAddress(start, spaceAddress)) return status;
  size = segment;
  return 0;
}

QLON8051_STATUS BankMemoryType::Transfer(MemoryOperation_t operation, MemoryInAgent* context, BYTE* buffer,
                                         uint32_t address, uint32_t size) {
  if (RangeOutOfBounds(address, size)) return ERROR_INVALID_ADDRESS;
  // A range crossing 0x8000 leaves the common half for the bank's window,
  // which lies elsewhere in flash: each half goes to its own flash.
  const uint32_t lowSize =
      address < kBankSize && uint64_t{address} + size > kBankSize ? kBankSize - address : size;
  uint32_t lowLinear = 0, highLinear = 0;
  // Both linear addresses are settled before any data moves, so an address error leaves flash and
  // buffer untouched. In bank 3, 0x200 bytes at 0x7F00 become 0x100 at linear 0x7F00 and 0x100 at
  // linear 0x18000.
  if (QLON8051_STATUS status = GetLinearAddress(address, lowLinear)) return status;
  if (lowSize < size)
    if (QLON8051_STATUS status = GetLinearAddress(kBankSize, highLinear)) return status;
  if (QLON8051_STATUS status = PerformOperation(operation, context, buffer, lowLinear, lowSize)) return status;
  if (lowSize == size) return 0;
  // Reached only after the lower half succeeded; if this part of a write fails, the lower half has
  // already been written.
  return PerformOperation(operation, context, buffer + lowSize, highLinear, size - lowSize);
}

// ---- LinearMemoryType ----

LinearMemoryType::LinearMemoryType(const MemoryInAgent* context)
    : MemoryType8051(context), isBanked(ContextUtils::contextIsBanked(context)) {
  // An unbanked space keeps an empty table and a count of 0; Transfer tests the flag first and
  // never walks the table then.
  if (!isBanked) return;
  nBanks = BankCountOf(context);
  banks = BankTable(context, nBanks);
}

QLON8051_STATUS LinearMemoryType::GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) {
  return Transfer(READ, context, buffer, address, size);
}

QLON8051_STATUS LinearMemoryType::SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) {
  return Transfer(WRITE, context, buffer, address, size);
}

bool LinearMemoryType::SendsMemoryChangedEvent() const { return true; }

QLON8051_STATUS LinearMemoryType::GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) {
  // Same identity as the base class, but an address outside the bounds is reported as 1228 instead
  // of 487.
  return IdentityInBounds(linearAddress, spaceAddress, ERROR_INCORRECT_ADDRESS);
}

QLON8051_STATUS LinearMemoryType::Transfer(MemoryOperation_t operation, MemoryInAgent* context, BYTE* buffer,
                                           uint32_t address, uint32_t size) {
  if (RangeOutOfBounds(address, size)) return ERROR_INVALID_ADDRESS;
  if (!isBanked) return PerformOperation(operation, context, buffer, address, size);
  // The choice below treats whatever is not READ as a write, so other values have to be turned
  // away here.
  if (operation != READ && operation != WRITE) return ERROR_INVALID_OPERATION;
  QLON8051_STATUS status = 0;
  uint32_t done = 0;
  // Walks the banks upwards, each taking the next piece it holds. For 0x200 bytes at 0x7F00, bank
  // 0 moves 0x100, then bank 1 is asked for 0x100 at 0x8000 and finishes the range. An empty range
  // never enters the loop and returns 0.
  for (size_t i = 0; i < banks.size() && i < nBanks && done != size; ++i) {
    BankMemoryType& bankMemory = banks[i];
    uint32_t spaceAddress = 0, segment = 0;
    status = bankMemory.GetAddressAndSizeInMemorySpace(address + done, size - done, spaceAddress, segment);
    // A bank the range does not touch is no failure: the status is cleared and the next bank is
    // tried.
    if (size == 0 || status == ERROR_INCORRECT_ADDRESS) {
      status = 0;
      continue;
    }
    if (status != 0) return status;
    uint32_t linear = 0;
    if ((status = bankMemory.GetLinearAddress(spaceAddress, linear)) != 0) return status;
    // The bank object takes its own window address, not the linear one, and converts it itself. A
    // write therefore announces its changes once per bank piece.
    status = operation == READ ? bankMemory.GetMemory(context, buffer + done, spaceAddress, segment)
                               : bankMemory.SetMemory(context, buffer + done, spaceAddress, segment);
    if (status != 0) return status;
    done += segment;
  }
  return status;
}

// ---- ExecCodeMemoryType ----

ExecCodeMemoryType::ExecCodeMemoryType(const MemoryInAgent* context)
    : MemoryType8051(context),
      nBanks(BankCountOf(context)),
      isBanked(ContextUtils::contextIsBanked(context)),
      banks(BankTable(context, nBanks)) {
  // A device without banking answers 0 and leaves the bank as it was: 0.
  BYTE active = 0;
  (void)GetCurrentActiveBank(active);
  // The status is ignored because banked transfers ask again before using the upper half. The bank
  // table is sized by nBanks, so nBanks must stay declared before banks in the class, as members
  // are initialised in that order.
  currentBank = active;
}

QLON8051_STATUS ExecCodeMemoryType::GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address,
                                              uint32_t size) {
  return Transfer(READ, context, buffer, address, size);
}

QLON8051_STATUS ExecCodeMemoryType::SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address,
                                              uint32_t size) {
  return Transfer(WRITE, context, buffer, address, size);
}

bool ExecCodeMemoryType::SendsMemoryChangedEvent() const { return true; }

QLON8051_STATUS ExecCodeMemoryType::UpdateCurrentBank() {
  // A local copy receives the answer, so a failed query leaves currentBank at its last known
  // value.
  BYTE active = currentBank;
  if (QLON8051_STATUS status = GetCurrentActiveBank(active)) return status;
  currentBank = active;
  return 0;
}

QLON8051_STATUS ExecCodeMemoryType::GetBankMemory(uint8_t bankNumber, BankMemoryType& bankMemory) const {
  if (banks.size() > nBanks) return ERROR_CANNOT_COPY;
  // The device may report a bank the framework's count does not cover.
  if (bankNumber >= banks.size()) return ERROR_INCORRECT_ADDRESS;
  // Overwrites the caller's object entirely, including its bounds, which is why callers can pass
  // one built from a null context.
  bankMemory = banks[bankNumber];
  return 0;
}

QLON8051_STATUS ExecCodeMemoryType::Transfer(MemoryOperation_t operation, MemoryInAgent* context, BYTE* buffer,
                                             uint32_t address, uint32_t size) {
  // The CPU sees 64 KB: a range running past it is refused whole, not cut
  // (a cut write would report success for bytes it never wrote).
  if (size > 0 && uint64_t{address} + size > kCpuSpaceEnd) return ERROR_INVALID_ADDRESS;
  if (!isBanked) return PerformOperation(operation, context, buffer, address, size);
  if (operation != READ && operation != WRITE) return ERROR_INVALID_OPERATION;
  BankMemoryType common(nullptr, 0);
  if (QLON8051_STATUS status = GetBankMemory(0, common)) return status;

  uint32_t commonAddress = 0, commonSize = 0;
  QLON8051_STATUS status = common.GetAddressAndSizeInMemorySpace(address, size, commonAddress, commonSize);
  if (size == 0 || status == ERROR_INCORRECT_ADDRESS) commonSize = 0;
  else if (status != 0) return status;

  // The banked part is located before anything moves, so a range the
  // active bank cannot take is refused whole.
  BankMemoryType active(nullptr, 0);
  uint32_t bankedAddress = 0, bankedSize = 0;
  if (commonSize < size) {
    if ((status = UpdateCurrentBank()) != 0) return status;
    if ((status = GetBankMemory(currentBank, active)) != 0) return status;
    uint32_t linear = 0;
    if ((status = active.GetLinearAddress(address + commonSize, linear)) != 0) return status;
    status = active.GetAddressAndSizeInMemorySpace(linear, size - commonSize, bankedAddress, bankedSize);
    if (status != 0) return status;
  }
  status = 0;
  if (commonSize > 0) {
    status = operation == READ ? common.GetMemory(context, buffer, address, commonSize)
                               : common.SetMemory(context, buffer, address, commonSize);
    if (status != 0) return status;
  }
  if (bankedSize > 0)
    status = operation == READ ? active.GetMemory(context, buffer + commonSize, bankedAddress, bankedSize)
                               : active.SetMemory(context, buffer + commonSize, bankedAddress, bankedSize);
  return status;
}

QLON8051_STATUS ExecCodeMemoryType::GetAddressAndSizeInMemorySpace(uint32_t linearAddress, uint32_t linearSize,
                                                                   uint32_t& spaceAddress, uint32_t& size) {
  uint32_t address = linearAddress;
  if (!isBanked) {
    // Without banking the CPU sees the flash as it lies, up to 0xFFFF.
    if (linearAddress >= kCpuSpaceEnd) return ERROR_INCORRECT_ADDRESS;
  } else if (linearAddress > kBankOffsetMask) {
    // Above the common half the answer depends on which bank is active now, so the device is asked
    // again and a failed query is passed on.
    if (QLON8051_STATUS status = UpdateCurrentBank()) return status;
    // Linear 0x1A345 is visible, at 0xA345, only while bank 3 is active; otherwise this view does
    // not show it and ChangeIn records no event for it.
    if (currentBank != linearAddress >> 15) return ERROR_INCORRECT_ADDRESS;
    address = (linearAddress & kBankOffsetMask) + kBankSize;
  }
  spaceAddress = address;
  // Both branches leave the address below 0x10000, so the subtraction cannot go under zero. At
  // 0xA345 there is room for 0x5CBB bytes. The context's own bounds play no part here.
  size = static_cast<uint32_t>(std::min<uint64_t>(linearSize, kCpuSpaceEnd - address));
  return 0;
}

QLON8051_STATUS ExecCodeMemoryType::GetLinearAddress(uint32_t spaceAddress, uint32_t& linearAddress) {
  if (!isBanked) return MemoryType8051::GetLinearAddress(spaceAddress, linearAddress);
  BankMemoryType view(nullptr, 0);
  // Uses the bank as last read, without a new query; call UpdateCurrentBank first when the present
  // one matters.
  const uint8_t bankNumber = spaceAddress > kBankOffsetMask ? currentBank : 0;
  if (QLON8051_STATUS status = GetBankMemory(bankNumber, view)) return status;
  return view.GetLinearAddress(spaceAddress, linearAddress);
}

QLON8051_STATUS ExecCodeMemoryType::GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) {
  if (!isBanked) return IdentityInBounds(linearAddress, spaceAddress, ERROR_INCORRECT_ADDRESS);
  // Linear flash runs past the view's 64 KB: the bank checks the window address it gives.
  const uint32_t bankNumber = linearAddress > kBankOffsetMask ? linearAddress >> 15 : 0;
  // The bank need not be active: with enough banks, 0x1A345 gives 0xA345 whichever one the CPU
  // sees. GetAddressAndSizeInMemorySpace is the method that tests visibility. This check also
  // protects the unchecked index below.
  if (bankNumber >= banks.size()) return ERROR_INCORRECT_ADDRESS;
  return banks[bankNumber].GetMemorySpaceAddress(linearAddress, spaceAddress);
}

// ---- the spaces the library checks itself ----

SimpleMemoryType::SimpleMemoryType(const MemoryInAgent* context, Access get, Access set)
    : MemoryType8051(context), m_get(get), m_set(set) {}

// The library function was fixed at construction by the derived class; address and size go to it
// unchanged and its status comes straight back.
QLON8051_STATUS SimpleMemoryType::GetMemory(MemoryInAgent*, BYTE* buffer, uint32_t address, uint32_t size) {
  return m_get(buffer, address, size);
}

// No event is sent from here, in keeping with SendsMemoryChangedEvent, which these spaces inherit
// as false.
QLON8051_STATUS SimpleMemoryType::SetMemory(MemoryInAgent*, BYTE* buffer, uint32_t address, uint32_t size) {
  return m_set(buffer, address, size);
}

QLON8051_STATUS XRAMMemoryType::GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) {
  if (RangeOutOfBounds(address, size)) return ERROR_INVALID_ADDRESS;
  return SimpleMemoryType::GetMemory(context, buffer, address, size);
}

QLON8051_STATUS XRAMMemoryType::SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) {
  if (RangeOutOfBounds(address, size)) return ERROR_INVALID_ADDRESS;
  return SimpleMemoryType::SetMemory(context, buffer, address, size);
}

QLON8051_STATUS SimpleMemoryType::GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) {
  return IdentityInBounds(linearAddress, spaceAddress, ERROR_INCORRECT_ADDRESS);
}
