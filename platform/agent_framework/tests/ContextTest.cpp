// The context tree: properties, ownership, locks, registers and banking.
#include <gtest/gtest.h>

#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/ContextUtils.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/RegisterInAgent.h"

namespace {

// Exercises the context tree in process, with no agent or socket. The tests build small trees of
// devices, memories, register groups and registers, mostly through the static functions of
// ContextManager, and then query them by ID, by parent and child links or through ContextUtils. A
// child names its parent by ID, so the parent has to be added first. The manager's registry
// outlives a single test, which is why the fixture empties it after each one.
class ContextTest : public ::testing::Test {
 protected:
  // IDs such as dev and d1 are used again from test to test; a context left behind would make the
  // next addContext with its ID throw.
  void TearDown() override { ContextManager::clear(); }
};

TEST_F(ContextTest, AbsentPropertiesReadEmptyAndAreNotAdded) {
  Context c("dev", "");
  EXPECT_EQ(c.GetProperty("Family").GetString(), "");
  EXPECT_FALSE(c.HasProperty("Family"));
  // The empty parent ID given to the constructor is not stored as a ParentID property.
  EXPECT_EQ(c.GetProperties().size(), 1u);  // "ID" only
  c.SetProperty("Sticky", true);
  EXPECT_EQ(c.GetProperty("Sticky").GetString(), "true");
  c.UnsetProperty("Sticky");
  EXPECT_FALSE(c.HasProperty("Sticky"));
  EXPECT_EQ(c.GetProperty("ID").GetString(), "dev");
  Context child("dev.m", "dev");
  // Neither context was added to the manager, so ParentID works without a registered parent.
  EXPECT_EQ(child.GetProperty("ParentID").GetString(), "dev");
}

TEST_F(ContextTest, TheManagerOwnsTheTreeAndRefusesBadAdds) {
  Context* dev = ContextManager::addContext(new DeviceContext("dev"));
  ContextManager::addContext(new MemoryInAgent("dev.m.R", "dev"));
  ContextManager::addContext(new MemoryInAgent("dev.m.S", "dev"));
  EXPECT_EQ(ContextManager::findContext("dev"), dev);
  EXPECT_EQ(ContextManager::findContext("nope"), nullptr);
  ASSERT_EQ(dev->GetChildCount(), 2u);
  // Children keep the order in which they were added.
  EXPECT_EQ(dev->GetChildren()[1]->GetID(), "dev.m.S");
  EXPECT_EQ(dev->GetChildren()[0]->GetParent(), dev);
  EXPECT_THROW(ContextManager::addContext(new Context("dev")), AgentException);
  EXPECT_THROW(ContextManager::addContext(dev), AgentException);  // added twice: kept, not freed
  // Reads the context again after the refused second add, so a dev that had been freed or dropped
  // would show up here.
  EXPECT_EQ(ContextManager::findContext("dev")->GetID(), "dev");
  EXPECT_THROW(ContextManager::addContext(new Context("orphan", "missing")), AgentException);
  EXPECT_EQ(ContextManager::getRootContexts().size(), 1u);
  // dev and its two memories: the three refused adds left nothing behind.
  EXPECT_EQ(ContextManager::getAllContexts().size(), 3u);
}

TEST_F(ContextTest, RemovingTakesTheSubtreeUnlessSomethingInItIsLocked) {
  Context* dev = ContextManager::addContext(new DeviceContext("dev"));
  Context* mem = ContextManager::addContext(new MemoryInAgent("dev.m.C", "dev"));
  ContextManager::addContext(new MemoryInAgent("dev.m.B1", "dev.m.C"));
  mem->Lock();
  // Locks are counted. After two calls the first Unlock leaves mem locked, and the second one
  // frees it.
  mem->Lock();
  // The lock sits on a child, yet it blocks the removal of the device above it.
  EXPECT_FALSE(ContextManager::removeContext("dev"));
  mem->Unlock();
  EXPECT_TRUE(mem->IsLocked());
  mem->Unlock();
  EXPECT_FALSE(mem->IsLocked());
  // B1 goes along with its parent. The pointer mem must not be used after this.
  EXPECT_TRUE(ContextManager::removeContext("dev.m.C"));
  EXPECT_EQ(ContextManager::findContext("dev.m.B1"), nullptr);
  EXPECT_EQ(dev->GetChildCount(), 0u);
  EXPECT_TRUE(ContextManager::removeContext("dev"));
  EXPECT_TRUE(ContextManager::getAllContexts().empty());
  // An ID that is no longer known gives false and no exception.
  EXPECT_FALSE(ContextManager::removeContext("dev"));
}

TEST_F(ContextTest, RegistersLiveInGroupsFoundOrCreatedOnce) {
  ContextManager::addContext(new DeviceContext("d1"));
  RegisterGroupInAgent* g = RegisterGroupInAgent::findOrCreateRegisterGroup("Core", "KCORE_0", "d1");
  // The ID is the parent's ID, a dot and the second argument; the first argument only becomes the
  // Name.
  EXPECT_EQ(g->GetID(), "d1.KCORE_0");
  EXPECT_EQ(g->GetProperty("Name").GetString(), "Core");
  EXPECT_EQ(RegisterGroupInAgent::findOrCreateRegisterGroup("Core", "KCORE_0", "d1"), g);

  RegisterInAgent* pc = RegisterInAgent::CreateRegister("PC", 4, g->GetID(), "PC", "Program Counter");
  // A null role and an empty description leave their properties unset, so HasProperty is false for
  // both below.
  RegisterInAgent* r0 = RegisterInAgent::CreateRegister("R0", 1, g->GetID(), nullptr, "");
  EXPECT_EQ(pc->GetID(), "d1.KCORE_0.PC");
  EXPECT_EQ(pc->GetSize(), 4u);
  EXPECT_EQ(pc->GetProperty("Role").GetString(), "PC");
  EXPECT_EQ(pc->GetProperty("Description").GetString(), "Program Counter");
  EXPECT_FALSE(r0->HasProperty("Role"));
  EXPECT_FALSE(r0->HasProperty("Description"));
  EXPECT_EQ(ContextUtils::getRegisterContexts().size(), 2u);

  EXPECT_THROW(RegisterInAgent::CreateRegister("PC", 4, g->GetID(), "PC", ""), AgentException);
  EXPECT_THROW(RegisterInAgent::CreateRegister("X", 0, g->GetID(), nullptr, nullptr), AgentException);
  // d1 exists but is a device; a register needs a group as its parent.
  EXPECT_THROW(RegisterInAgent::CreateRegister("X", 1, "d1", nullptr, nullptr), AgentException);
  EXPECT_THROW(RegisterGroupInAgent::findOrCreateRegisterGroup("Core", "KCORE_0", "none"), AgentException);
  // The ID works out as d1.KCORE_0.PC, which is already taken by a register, so there is no group
  // to find and none can be created.
  EXPECT_THROW(RegisterGroupInAgent::findOrCreateRegisterGroup("PC", "KCORE_0.PC", "d1"), AgentException);
}

TEST_F(ContextTest, DeviceLookupAndContextQueriesFollowTheTree) {
  DeviceContext* d1 = static_cast<DeviceContext*>(ContextManager::addContext(new DeviceContext("d1")));
  ContextManager::addContext(new DeviceContext("d2"));
  ContextManager::addContext(new MemoryInAgent("d1.m.C", "d1"));
  Context* bank = ContextManager::addContext(new MemoryInAgent("d1.m.B", "d1.m.C"));
  ContextManager::addContext(new MemoryInAgent("d2.m.C", "d2"));
  // The search goes up from the bank through d1.m.C to the device. A device is its own answer, and
  // null or a context with no device above it gives null.
  EXPECT_EQ(ContextUtils::getDeviceContext(bank), d1);
  EXPECT_EQ(ContextUtils::getDeviceContext(d1), d1);
  EXPECT_EQ(ContextUtils::getDeviceContext(nullptr), nullptr);
  Context loose("loose");
  EXPECT_EQ(ContextUtils::getDeviceContext(&loose), nullptr);
  EXPECT_EQ(ContextUtils::getMemoryContexts().size(), 3u);
  // Counts the whole subtree of d1, so the bank below d1.m.C is included and the memory of d2 is
  // not.
  auto mine = ContextUtils::getMemoryContexts(d1);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]->GetID(), "d1.m.C");
  EXPECT_TRUE(ContextUtils::getRegisterContexts(d1).empty());
}

TEST_F(ContextTest, BankingIsReadFromTheNearestNumBanks) {
  Context* dev = ContextManager::addContext(new DeviceContext("d"));
  Context* code = ContextManager::addContext(new MemoryInAgent("d.m.C", "d"));
  Context* bank = ContextManager::addContext(new MemoryInAgent("d.m.B2", "d.m.C"));
  // With no NumBanks on the context or above it the answer is 0.
  EXPECT_EQ(ContextUtils::getNumBanks(bank), 0);
  EXPECT_FALSE(ContextUtils::contextIsBanked(bank));
  dev->SetProperty("NumBanks", 1);
  // code inherits the 1 from the device, and a single bank does not count as banked.
  EXPECT_FALSE(ContextUtils::contextIsBanked(code));
  code->SetProperty("NumBanks", 4);
  // The lookup stops at code, so its 4 hides the device's 1; the device itself still reads 1.
  EXPECT_EQ(ContextUtils::getNumBanks(bank), 4);
  EXPECT_TRUE(ContextUtils::contextIsBanked(bank));
  EXPECT_EQ(ContextUtils::getNumBanks(dev), 1);
}

}  // namespace
