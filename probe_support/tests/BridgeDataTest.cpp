// Registers, memory, breakpoints and watchpoints of the J-Link bridge on the
// stand-in target.
#include <cstring>

#include "TestFamilyBridge.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/RegisterInAgent.h"

namespace {

// Connects before each test, so the tests can talk to the bridge at once.
class Data : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    Connect(0x100);
  }
  // A register group covering [0x4000, 0x4008) with registers in it.
  RegisterInAgent* GroupRegister(const std::string& name, unsigned long address, unsigned size) {
    // The first call makes the group and later ones find it by its id, so the registers of a test
    // share one window of 8 bytes.
    if (!ContextManager::findContext("grp")) {
      auto* group = new RegisterGroupInAgent("grp");
      group->SetProperty("MemoryAddress", 0x4000ul);
      group->SetProperty("Size", 8ul);
      ContextManager::addContext(group);
    }
    auto* reg = new RegisterInAgent("grp." + name, "grp");
    reg->SetProperty("Size", size);
    reg->SetProperty("MemoryAddress", address);
    ContextManager::addContext(reg);
    return reg;
  }
};

TEST_F(Data, CoreRegistersByIndex) {
  RegisterInAgent reg("r3");
  // Two bytes of a wider core register: of 0x11223344 the caller gets 0x44 and 0x33, lowest byte
  // first.
  reg.SetProperty("Size", 2u);
  reg.SetProperty("RegisterID", 3ul);
  sim.SetReg(3, 0x11223344);
  unsigned char bytes[2] = {0, 0};
  ASSERT_EQ(bridge->GetRegister(&reg, bytes), nullptr);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[1], 0x33);

  const unsigned char value[2] = {0xCD, 0xAB};
  ASSERT_EQ(bridge->SetRegister(&reg, value), nullptr);
  // The upper half becomes 0; the 0x1122 that stood there is not merged in.
  EXPECT_EQ(sim.Reg(3), 0xABCDu) << "only the register's own bytes are sent";

  // It has neither a register number nor a memory address, so reading and writing both fail.
  RegisterInAgent nowhere("nowhere");
  nowhere.SetProperty("Size", 4u);
  EXPECT_STREQ(bridge->GetRegister(&nowhere, bytes), "Unknown register location");
  EXPECT_STREQ(bridge->SetRegister(&nowhere, value), "Unknown register location");
}

TEST_F(Data, MemoryMappedRegistersOfAGroupComeFromOneRead) {
  // Ten bytes, two more than the window, so that the register reaching past it has known data as
  // well.
  sim.Write(0x4000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  RegisterInAgent* first = GroupRegister("first", 0x4000, 2);
  RegisterInAgent* last = GroupRegister("last", 0x4004, 4);     // ends on the window's last byte
  RegisterInAgent* beyond = GroupRegister("beyond", 0x4006, 4);  // one byte past it
  unsigned char bytes[4] = {};
  // This read fetches the whole window 0x4000 to 0x4007; the next register is then served without
  // another one.
  ASSERT_EQ(bridge->GetRegister(first, bytes), nullptr);
  EXPECT_EQ(bytes[1], 2);
  ASSERT_EQ(bridge->GetRegister(last, bytes), nullptr);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{5, 6, 7, 8}));
  EXPECT_EQ(sim.Reads(), 1);
  // 0x4006 plus 4 ends at 0x400A, beyond the window, so this register needs a read of its own.
  ASSERT_EQ(bridge->GetRegister(beyond, bytes), nullptr);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{7, 8, 9, 10}));
  EXPECT_EQ(sim.Reads(), 2);

  const unsigned char value[2] = {0xEE, 0xFF};
  // The write empties the cache, which makes the register read after it the third read of the
  // target.
  ASSERT_EQ(bridge->SetRegister(first, value), nullptr);
  ASSERT_EQ(bridge->GetRegister(first, bytes), nullptr);
  EXPECT_EQ(bytes[0], 0xEE) << "a register write empties the cache";
  EXPECT_EQ(sim.Reads(), 3);
  // One write, one event. It names the address but no memory context, since the change came
  // through a register.
  ASSERT_EQ(bridge->changes.size(), 1u);
  EXPECT_EQ(bridge->changes[0].address, 0x4000u);
  EXPECT_EQ(bridge->changes[0].memory, nullptr);
}

// The same bytes reached as memory: a register read after a memory write
// shows what was written, also after a write that failed part way.
TEST_F(Data, RegistersShowWhatAMemoryWriteLeftInTheirWindow) {
  sim.Write(0x4000, {1, 2, 3, 4, 5, 6, 7, 8});
  RegisterInAgent* reg = GroupRegister("r", 0x4004, 2);
  MemoryInAgent xdata("xdata");
  unsigned char bytes[2] = {};
  // Fills the cache with the old bytes; without this the checks below would prove nothing.
  ASSERT_EQ(bridge->GetRegister(reg, bytes), nullptr);
  EXPECT_EQ(bytes[0], 5);

  unsigned char data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  // Covers the whole window as plain memory; the register at 0x4004 must then show bytes 4 and 5
  // of the data.
  ASSERT_EQ(bridge->SetMemory(&xdata, 0x4000, data, 8), nullptr);
  ASSERT_EQ(bridge->GetRegister(reg, bytes), nullptr);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 2), (std::vector<unsigned char>{0xA4, 0xA5}));

  // Six of the eight bytes get through before the write fails. The register lies within those six,
  // so a cache kept after the failure would still show 0xA4 and 0xA5.
  sim.Set("JLinkSim_SetWriteLimit", 6);
  unsigned char more[8] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
  EXPECT_STREQ(bridge->SetMemory(&xdata, 0x4000, more, 8), "Failed to write memory");
  ASSERT_EQ(bridge->GetRegister(reg, bytes), nullptr);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 2), (std::vector<unsigned char>{0xB4, 0xB5}));
}

TEST_F(Data, AFailedGroupReadIsNotCached) {
  RegisterInAgent* reg = GroupRegister("r", 0x4000, 2);
  unsigned char bytes[2] = {};
  // The first read of the group fails, so its buffer holds nothing worth keeping.
  sim.SetReadResult(-1);
  EXPECT_STREQ(bridge->GetRegister(reg, bytes), "Failed to read memory");
  sim.SetReadResult(0);
  // Written after the failure: a cached window could not contain these bytes.
  sim.Write(0x4000, {0x42, 0x43});
  ASSERT_EQ(bridge->GetRegister(reg, bytes), nullptr);
  EXPECT_EQ(bytes[0], 0x42);
}

TEST_F(Data, RegisterWalksStopAtTheFirstFailure) {
  RegisterInAgent a("a"), nowhere("nowhere"), b("b");
  a.SetProperty("Size", 1u);
  a.SetProperty("RegisterID", 1ul);
  nowhere.SetProperty("Size", 1u);
  b.SetProperty("Size", 1u);
  b.SetProperty("RegisterID", 2ul);
  sim.SetReg(1, 0x5A);
  sim.SetReg(2, 0x6B);
  // Each entry gives the register, its offset in the data and its size. The offsets run against
  // the order of the walk, so the first register read lands in the second byte.
  std::vector<TLocation> walk = {{&a, 1, 1}, {&b, 0, 1}};
  unsigned char data[2] = {};
  ASSERT_EQ(bridge->GetRegisters(walk, data), nullptr);
  EXPECT_EQ(data[0], 0x6B);
  EXPECT_EQ(data[1], 0x5A);

  // The register without a location sits in the middle, to tell what was done before it from what
  // was not done after.
  std::vector<TLocation> broken = {{&a, 0, 1}, {&nowhere, 1, 1}, {&b, 1, 1}};
  const unsigned char values[2] = {0x01, 0x02};
  EXPECT_STREQ(bridge->SetRegisters(broken, values), "Unknown register location");
  // The write made before the failure is not undone.
  EXPECT_EQ(sim.Reg(1), 0x01u);
  EXPECT_EQ(sim.Reg(2), 0x6Bu) << "nothing after the failure";
}

TEST_F(Data, MemoryReadAndWrite) {
  MemoryInAgent xdata("xdata");
  unsigned char data[4] = {9, 8, 7, 6};
  ASSERT_EQ(bridge->SetMemory(&xdata, 0x2000, data, 4), nullptr);
  EXPECT_EQ(sim.Read(0x2000, 4), (std::vector<unsigned char>{9, 8, 7, 6}));
  ASSERT_EQ(bridge->changes.size(), 1u);
  // Unlike a register write, a memory write names its memory context in the event.
  EXPECT_EQ(bridge->changes[0].memory, &xdata);

  unsigned char back[4] = {};
  ASSERT_EQ(bridge->GetMemory(&xdata, 0x2000, back, 4), nullptr);
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
  sim.SetReadResult(-1);
  EXPECT_STREQ(bridge->GetMemory(&xdata, 0x2000, back, 4), "Failed to read memory");
}

TEST_F(Data, FailedWritesSendNoEvent) {
  MemoryInAgent xdata("xdata"), flash("code_flash");
  RegisterInAgent* reg = GroupRegister("r", 0x4000, 4);
  unsigned char data[4] = {1, 2, 3, 4};
  // Two of four bytes get through: a short write, reported with a general text that differs for
  // memory and registers.
  sim.Set("JLinkSim_SetWriteLimit", 2);
  EXPECT_STREQ(bridge->SetMemory(&xdata, 0x2000, data, 4), "Failed to write memory");
  EXPECT_STREQ(bridge->SetRegister(reg, data), "Failed to write register");
  // A negative value makes the write fail with that error code, and its own text then replaces the
  // general one.
  sim.Set("JLinkSim_SetWriteLimit", -259);
  EXPECT_STREQ(bridge->SetMemory(&xdata, 0x2000, data, 4), "The target system has no power.");
  EXPECT_STREQ(bridge->SetRegister(reg, data), "The target system has no power.");
  sim.Set("JLinkSim_SetWriteLimit", -1);
  // Flash is refused with another text than a failed write, and the byte at 0x0000 stays 0.
  EXPECT_STREQ(bridge->SetMemory(&flash, 0x0000, data, 4), "Not implemented");
  EXPECT_EQ(sim.Read(0x0000, 1)[0], 0) << "flash goes to the family's writer only";
  // None of the five failed writes above may have announced a change.
  EXPECT_TRUE(bridge->changes.empty());
}

TEST_F(Data, ReadsHideTheInstructionsOfSoftwareBreakpoints) {
  // What the target holds. The original bytes are entered by hand below, so they can appear in a
  // read only through the bridge's replacement.
  sim.Write(0x3000, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7});
  TBreakpoint& soft = Breakpoint("soft", 0x3002, eBP_TYPE_SOFTWARE);
  const unsigned char original[4] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(soft.originalBytes, original, 4);
  soft.originalBytesCount = 4;
  // A hardware breakpoint changes no memory. It carries the same original bytes to show that they
  // are not used: 0x3000 must still read 0xB0.
  TBreakpoint& hard = Breakpoint("hard", 0x3000, eBP_TYPE_HARDWARE);
  std::memcpy(hard.originalBytes, original, 4);
  hard.originalBytesCount = 4;

  struct Case {
    unsigned long address;
    unsigned size;
    std::vector<unsigned char> expected;
  };
  // The software breakpoint covers 0x3002 to 0x3005. A read at 0x3003 therefore starts with its
  // second byte, 0x22, and one at 0x3006 begins just past it.
  const Case cases[] = {
      {0x3000, 8, {0xB0, 0xB1, 0x11, 0x22, 0x33, 0x44, 0xB6, 0xB7}},
      {0x3000, 4, {0xB0, 0xB1, 0x11, 0x22}},  // only the bytes inside the read
      {0x3003, 3, {0x22, 0x33, 0x44}},        // starts inside the breakpoint
      {0x3005, 2, {0x44, 0xB6}},
      {0x3006, 2, {0xB6, 0xB7}},
  };
  MemoryInAgent code("code");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<unsigned char> data(c.size);
    ASSERT_EQ(bridge->GetMemory(&code, c.address, data.data(), c.size), nullptr);
    EXPECT_EQ(data, c.expected);
  }
}

// Planted as the framework plants them (its breakpoint entry handed to the
// bridge), with nothing but the family operations of the bridge supplied:
// reads show the program, the target holds the instruction.
TEST_F(Data, ReadsShowTheProgramUnderBreakpointsPlantedThroughTheBridge) {
  const std::vector<unsigned char> program = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
  sim.Write(0x3000, program);
  TBreakpoint& first = Breakpoint("first", 0x3002, eBP_TYPE_SOFTWARE);
  ASSERT_EQ(bridge->SetBreakpoint(&first), nullptr);
  // A second client's breakpoint on the same instruction, one on the next.
  TBreakpoint& again = Breakpoint("again", 0x3002, eBP_TYPE_SOFTWARE);
  // The target already holds break bytes at 0x3002. Were those kept as the original, the reads
  // below would show them instead of the program.
  ASSERT_EQ(bridge->SetBreakpoint(&again), nullptr);
  TBreakpoint& next = Breakpoint("next", 0x3005, eBP_TYPE_SOFTWARE);
  ASSERT_EQ(bridge->SetBreakpoint(&next), nullptr);
  // Each instruction takes two bytes, which leaves 0x3004 between the two untouched.
  ASSERT_EQ(sim.Read(0x3002, 2), (std::vector<unsigned char>{kJLinkSimBreakByte, kJLinkSimBreakByte}));
  ASSERT_EQ(sim.Read(0x3005, 2), (std::vector<unsigned char>{kJLinkSimBreakByte, kJLinkSimBreakByte}));

  struct Case {
    unsigned long address;
    unsigned size;
  };
  // Chosen for the edges: the whole range, an end inside the first instruction, its second byte
  // alone, from there across the next instruction, and a start on the second byte of that one.
  const Case cases[] = {{0x3000, 8}, {0x3000, 3}, {0x3003, 1}, {0x3003, 4}, {0x3006, 2}};
  MemoryInAgent code("code");
  auto expectProgram = [&](const char* when) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << when << ", " << std::hex << c.address << "+" << c.size);
      std::vector<unsigned char> data(c.size);
      ASSERT_EQ(bridge->GetMemory(&code, c.address, data.data(), c.size), nullptr);
      // The program begins at 0x3000, so the distance from there is the index of the expected
      // bytes.
      const auto from = program.begin() + static_cast<long>(c.address - 0x3000);
      EXPECT_EQ(data, std::vector<unsigned char>(from, from + c.size));
    }
  };
  expectProgram("all planted");

  // One of two breakpoints on the same instruction goes, while the other stays and its bytes must
  // stay hidden.
  ASSERT_EQ(bridge->ClearSoftwareBreakpoint(&again), nullptr);
  DebugBridge::sBreakPointMap.erase("again");
  expectProgram("the first one of the instruction gone");

  // Only the instruction's own bytes are kept: what the program writes
  // beside it shows as written.
  sim.Write(0x3004, {0x5A});
  std::vector<unsigned char> beside(1);
  ASSERT_EQ(bridge->GetMemory(&code, 0x3004, beside.data(), 1), nullptr);
  EXPECT_EQ(beside[0], 0x5A);
  // Put back, because the checks that follow compare with the unchanged program.
  sim.Write(0x3004, {0xB4});

  // The last breakpoint on each instruction goes, and the target must get its own bytes back.
  for (const char* id : {"first", "next"}) {
    ASSERT_EQ(bridge->ClearSoftwareBreakpoint(&DebugBridge::sBreakPointMap[id]), nullptr);
    DebugBridge::sBreakPointMap.erase(id);
  }
  EXPECT_EQ(sim.Read(0x3000, 8), program) << "nothing planted stays in the target";
  expectProgram("none planted");
}

TEST_F(Data, SoftwareAndHardwareBreakpoints) {
  TBreakpoint soft;
  soft.address = 0x200;
  ASSERT_EQ(bridge->SetSoftwareBreakpoint(&soft), nullptr);
  // The handle is stored in the breakpoint itself and is what clearing goes by later.
  EXPECT_GT(soft.bpID, 0);
  EXPECT_EQ(sim.Last("bpMode"), "16");
  int id = 0;
  ASSERT_EQ(bridge->SetHardwareBreakpoint(0x300, id), nullptr);
  EXPECT_GT(id, soft.bpID);
  EXPECT_EQ(sim.Last("bpMode"), std::to_string(0xFFFFFF00u));

  ASSERT_EQ(bridge->ClearSoftwareBreakpoint(&soft), nullptr);
  // The handle was used up by the first clear, so a second one must fail and not pass silently.
  EXPECT_STREQ(bridge->ClearSoftwareBreakpoint(&soft), "Failed to clear software breakpoint");
  ASSERT_EQ(bridge->ClearHardwareBreakpoint(0xDEAD, id), nullptr);  // the handle counts, not the address
  EXPECT_STREQ(bridge->ClearHardwareBreakpoint(0x300, id), "Failed to clear hardware breakpoint");

  // Makes setting fail for both kinds, each with its own text.
  sim.Set("JLinkSim_SetBPFails", 1);
  EXPECT_STREQ(bridge->SetSoftwareBreakpoint(&soft), "Failed to set software breakpoint");
  EXPECT_STREQ(bridge->SetHardwareBreakpoint(0x300, id), "Failed to set hardware breakpoint");
}

TEST_F(Data, BreakpointsStopARunningCore) {
  TBreakpoint bp;
  bp.address = 0x180;
  ASSERT_EQ(bridge->SetBreakpoint(&bp), nullptr);  // hardware, through the framework's choice
  ASSERT_EQ(bridge->Resume(), nullptr);
  // Waits for the stop to be reported before the program counter is read; until then the core may
  // still be running.
  ASSERT_TRUE(bridge->WaitForReportedStop());
  EXPECT_EQ(sim.Reg(kJLinkSimPcRegister), 0x180u);
}

TEST_F(Data, WatchpointRecords) {
  struct Case {
    int accessMode;
    uint8_t access;
    uint8_t mask;
  };
  // A change can only come from a write, so "change" watches writes.
  const Case cases[] = {{eAccessRead, 0, 0x16},
                        {eAccessWrite, 1, 0x16},
                        {eAccessRead | eAccessWrite, 0, 0x17},
                        {eAccessChange, 1, 0x16},
                        {eAccessChange | eAccessWrite, 1, 0x16},
                        {eAccessChange | eAccessRead, 0, 0x17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accessMode);
    TBreakpoint bp;
    bp.address = 0x20001000;
    bp.accessMode = c.accessMode;
    ASSERT_EQ(bridge->SetWatchpoint(&bp), nullptr);
    JLinkSim_DataEvent event{};
    ASSERT_TRUE(sim.LastDataEvent(event));
    EXPECT_EQ(event.SizeOfStruct, 28);
    EXPECT_EQ(event.Type, 1);
    EXPECT_EQ(event.Addr, 0x20001000u);
    EXPECT_EQ(event.AddrMask, 0u);
    EXPECT_EQ(event.DataMask, 0xFFFFFFFFu);
    EXPECT_EQ(event.Access, c.access);
    EXPECT_EQ(event.AccessMask, c.mask);
    // Gives the watchpoint back before the next case. Clearing it a second time has to be reported
    // as an error.
    ASSERT_EQ(bridge->ClearWatchpoint(&bp), nullptr);
    EXPECT_STREQ(bridge->ClearWatchpoint(&bp), "Error removing watchpoint.");
  }
}

TEST_F(Data, WatchpointFailures) {
  TBreakpoint bp;
  bp.accessMode = eAccessWrite;
  sim.Set("JLinkSim_SetWatchpointUnits", 1);
  // Takes the only unit, so the same request fails on the next line.
  ASSERT_EQ(bridge->SetWatchpoint(&bp), nullptr);
  EXPECT_STREQ(bridge->SetWatchpoint(&bp), "Error setting watchpoint.") << "no unit left";
  // No units at all is a different failure from all units taken, and has its own text.
  sim.Set("JLinkSim_SetWatchpointUnits", 0);
  EXPECT_STREQ(bridge->SetWatchpoint(&bp), "Watchpoint is not supported");
}

}  // namespace
