#pragma once
// The 8051 address spaces behind the agent's memory contexts. One object is
// built for one request's context, used once and deleted, so the bank count,
// the banking flag and the active bank are read afresh for every request.
#include <cstdint>
#include <string>
#include <vector>

#include "QLON8051.h"

class MemoryInAgent;
class BankMemoryType;

class MemoryType8051 {
 public:
  enum MemoryOperation_t { READ = 0, WRITE = 1 };

  // Statuses of this layer, beside the library's (0 = success).
  static constexpr QLON8051_STATUS ERROR_INVALID_ADDRESS = 487;     // range outside the bounds
  static constexpr QLON8051_STATUS ERROR_INCORRECT_ADDRESS = 1228;  // not in this space or bank
  static constexpr QLON8051_STATUS ERROR_INVALID_OPERATION = 4317;  // neither READ nor WRITE
  static constexpr QLON8051_STATUS ERROR_CANNOT_COPY = 266;         // bank table beyond its count

  // One context that must hear of a flash change, in its own addresses.
  struct MemoryChange {
    MemoryInAgent* context;
    uint32_t address;
    uint32_t size;
  };

  MemoryType8051() = default;
  // Bounds from the context's "StartBound" and "EndBound" (0 and 0 without one).
  explicit MemoryType8051(const MemoryInAgent* context);

  virtual QLON8051_STATUS GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size);
  virtual QLON8051_STATUS SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size);
  // True when the object announces its own writes; the bridge announces the rest.
  virtual bool SendsMemoryChangedEvent() const;
  virtual QLON8051_STATUS GetLinearAddress(uint32_t spaceAddress, uint32_t& linearAddress);
  virtual QLON8051_STATUS GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress);
  virtual QLON8051_STATUS GetAddressAndSizeInMemorySpace(uint32_t linearAddress, uint32_t linearSize,
                                                         uint32_t& spaceAddress, uint32_t& size);
  virtual ~MemoryType8051() = default;
  virtual bool AddressOutOfBounds(uint32_t address) const;

  // True for the spaces that show the flash: "code", "exec", "common", "bank1" to "bank3".
  static bool IsCodeSpecifier(const std::string& specifier);

  // A new object of the class the context's "Specifier" selects, built with
  // that context; null for a null context. The caller deletes it.
  static MemoryType8051* GetMemoryType8051(MemoryInAgent* context);

  static QLON8051_STATUS GetFlashBlocks(MemoryInAgent* context, uint32_t linearAddress, BYTE* buffer, uint32_t size);
  // Announces the write to the code contexts whether or not it succeeded.
  static QLON8051_STATUS SetFlashBlocks(MemoryInAgent* context, BYTE* buffer, uint32_t linearAddress, uint32_t size);
  static QLON8051_STATUS PerformOperation(MemoryOperation_t operation, MemoryInAgent* context, BYTE* buffer,
                                          uint32_t linearAddress, uint32_t size);

  // Sends a memory-changed event to every code-related context the linear
  // flash range shows in (see MemorySpaceChangesOf).
  static void InformLinearMemorySpaceUsersOfChange(MemoryInAgent* written, uint32_t linearAddress, uint32_t size);
  // The events InformLinearMemorySpaceUsersOfChange sends: every context of
  // a code space, then the written context's parent when it is a memory
  // context with more than one child (once only).
  static std::vector<MemoryChange> MemorySpaceChangesOf(const MemoryInAgent* written, uint32_t linearAddress,
                                                        uint32_t size);

  uint32_t startBound = 0;
  uint32_t endBound = 0;

 protected:
  // True when [address, address + size) leaves the bounds; a size of 0
  // checks the address alone.
  bool RangeOutOfBounds(uint32_t address, uint32_t size) const;
  // Identity, or `failure` when the address is out of bounds.
  QLON8051_STATUS IdentityInBounds(uint32_t linearAddress, uint32_t& spaceAddress,
                                   QLON8051_STATUS failure) const;
};

// "common", "bank1", "bank2", "bank3": one 32 KB bank of the linear flash,
// seen at 0x0000-0x7FFF (bank 0) or 0x8000-0xFFFF (the others).
class BankMemoryType : public MemoryType8051 {
 public:
  BankMemoryType(const MemoryInAgent* context, uint8_t bankNumber);
  BankMemoryType(const BankMemoryType&) = default;
  BankMemoryType& operator=(const BankMemoryType&) = default;

  QLON8051_STATUS GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  QLON8051_STATUS SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  bool SendsMemoryChangedEvent() const override;
  QLON8051_STATUS GetLinearAddress(uint32_t spaceAddress, uint32_t& linearAddress) override;
  QLON8051_STATUS GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) override;
  QLON8051_STATUS GetAddressAndSizeInMemorySpace(uint32_t linearAddress, uint32_t linearSize,
                                                 uint32_t& spaceAddress, uint32_t& size) override;

  uint8_t bank = 0;
  uint32_t minLinearAddress = 0;
  uint32_t maxLinearAddress = 0;

 private:
  QLON8051_STATUS Transfer(MemoryOperation_t operation, MemoryInAgent* context, BYTE* buffer, uint32_t address,
                           uint32_t size);
};

// "code": the whole linear flash, split over the banks when banked.
class LinearMemoryType : public MemoryType8051 {
 public:
  explicit LinearMemoryType(const MemoryInAgent* context);

  QLON8051_STATUS GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  QLON8051_STATUS SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  bool SendsMemoryChangedEvent() const override;
  QLON8051_STATUS GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) override;

  uint8_t nBanks = 0;
  bool isBanked = false;
  std::vector<BankMemoryType> banks;

 private:
  QLON8051_STATUS Transfer(MemoryOperation_t operation, MemoryInAgent* context, BYTE* buffer, uint32_t address,
                           uint32_t size);
};

// "exec": the CPU's 64 KB view, the common bank below 0x8000 and the active
// bank above it.
class ExecCodeMemoryType : public MemoryType8051 {
 public:
  explicit ExecCodeMemoryType(const MemoryInAgent* context);

  QLON8051_STATUS GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  QLON8051_STATUS SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  bool SendsMemoryChangedEvent() const override;
  QLON8051_STATUS GetLinearAddress(uint32_t spaceAddress, uint32_t& linearAddress) override;
  QLON8051_STATUS GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) override;
  QLON8051_STATUS GetAddressAndSizeInMemorySpace(uint32_t linearAddress, uint32_t linearSize,
                                                 uint32_t& spaceAddress, uint32_t& size) override;

  QLON8051_STATUS UpdateCurrentBank();
  // A copy of the bank's object; 1228 when the table has none for it.
  QLON8051_STATUS GetBankMemory(uint8_t bankNumber, BankMemoryType& bankMemory) const;

  uint8_t currentBank = 0;
  uint8_t nBanks = 0;
  bool isBanked = false;
  std::vector<BankMemoryType> banks;

 private:
  QLON8051_STATUS Transfer(MemoryOperation_t operation, MemoryInAgent* context, BYTE* buffer, uint32_t address,
                           uint32_t size);
};

// The spaces the library reads and writes as they are, checking the range itself.
class SimpleMemoryType : public MemoryType8051 {
 public:
  using Access = QLON8051_STATUS (*)(BYTE* buffer, DWORD address, unsigned int size);
  SimpleMemoryType(const MemoryInAgent* context, Access get, Access set);

  QLON8051_STATUS GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  QLON8051_STATUS SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  QLON8051_STATUS GetMemorySpaceAddress(uint32_t linearAddress, uint32_t& spaceAddress) override;

 private:
  Access m_get;
  Access m_set;
};

// "data"
class RAMMemoryType : public SimpleMemoryType {
 public:
  explicit RAMMemoryType(const MemoryInAgent* context) : SimpleMemoryType(context, GetRAMMemory, SetRAMMemory) {}
};

// "xdata"
class XRAMMemoryType : public SimpleMemoryType {
 public:
  explicit XRAMMemoryType(const MemoryInAgent* context) : SimpleMemoryType(context, GetXRAMMemory, SetXRAMMemory) {}
  // The library takes any XRAM address: a range past the space's end is
  // refused here, before bytes are lost beyond it.
  QLON8051_STATUS GetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
  QLON8051_STATUS SetMemory(MemoryInAgent* context, BYTE* buffer, uint32_t address, uint32_t size) override;
};

// "io"
class SFRMemoryType : public SimpleMemoryType {
 public:
  explicit SFRMemoryType(const MemoryInAgent* context) : SimpleMemoryType(context, GetSFRMemory, SetSFRMemory) {}
};

// "usb": the USB FIFOs are mapped into XRAM.
class USBFIFOMemoryType : public SimpleMemoryType {
 public:
  explicit USBFIFOMemoryType(const MemoryInAgent* context)
      : SimpleMemoryType(context, GetXRAMMemory, SetXRAMMemory) {}
};

// "scratchpad"
class ScratchpadMemoryType : public SimpleMemoryType {
 public:
  explicit ScratchpadMemoryType(const MemoryInAgent* context)
      : SimpleMemoryType(context, GetScratchPadMemory, SetScratchPadMemory) {}
};
