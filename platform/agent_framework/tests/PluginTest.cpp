// Plug-in registration, ownership, extension lookup and the extension defaults.
#include <vector>

#include <gtest/gtest.h>

#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/Protocol.h"
#include "agent_framework/TCFService.h"

namespace {

// Set to the running fixture's list and null between tests, which is why the destructors below
// check it before recording a name.
std::vector<std::string>* gDestroyed = nullptr;

// The family decides which contexts a factory applies to; the name only tells apart two factories
// of the same family and shows up in the destruction record.
class FamilyFactory : public DebugBridgeFactory {
 public:
  FamilyFactory(AgentPluginIntf* intf, std::string family, std::string name)
      : DebugBridgeFactory(intf), m_family(std::move(family)), m_name(std::move(name)) {}
  ~FamilyFactory() override {
    if (gDestroyed) gDestroyed->push_back(m_name);
  }
  // The family is read from the device above the context, so a child context matches through its
  // parent. Without a device the answer is false.
  bool IsApplicableFor(const Context* c) override {
    const Context* device = GetDeviceContext(c);
    return device && device->GetProperty("Family").GetString() == m_family;
  }
  // No bridge is needed: these factories are looked up and destroyed, not connected with.
  DebugBridge* CreateDebugBridge(TCFChannel&, Properties&) override { return nullptr; }
  std::string m_family, m_name;
};

// Applies even to a null context, which makes it the counterpart of FamilyFactory: same key,
// another kind, no condition.
class AnyHelper : public DebugClientDLLHelper {
 public:
  explicit AnyHelper(AgentPluginIntf* intf) : DebugClientDLLHelper(intf) {}
  bool IsApplicableFor(const Context*) override { return true; }
  bool IsClientDLLOpen() override { return false; }
  bool SupportsMultipleConnections() override { return false; }
};

// Built as the agents build theirs: on the virtual base, most derived last.
class PlainDeviceSupport : public DeviceSupportServiceExtension {
 public:
  explicit PlainDeviceSupport(AgentPluginIntf* intf) : DeviceSupportServiceExtension(intf) {}
  bool IsApplicableFor(const Context*) override { return true; }
};

// Overrides nothing but the applicability check, so the configuration calls made on it reach the
// base class's defaults.
class PlainAdapterOptions : public DebugAdapterServiceExtension {
 public:
  explicit PlainAdapterOptions(AgentPluginIntf* intf) : DebugAdapterServiceExtension(intf) {}
  bool IsApplicableFor(const Context*) override { return true; }
};

class NamedService : public BaseVRXTCFService {
 public:
  NamedService(AgentPluginIntf* intf, const char* name) : BaseVRXTCFService(intf, name) {}
  ~NamedService() override {
    if (gDestroyed) gDestroyed->push_back(GetName());
  }
};

// The list belongs to the fixture and the interfaces are locals of the test bodies, so their
// destructors run while the list still exists.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override { gDestroyed = &destroyed; }
  // ContextManager's contexts are shared by the whole process; clearing them here keeps one test's
  // IDs out of the next.
  void TearDown() override {
    ContextManager::clear();
    gDestroyed = nullptr;
  }
  std::vector<std::string> destroyed;
  Protocol proto;
};

// Each extension registered ahead of "first" misses in one way: the helper is of another kind,
// "other" has another family, and "wrong key" has the right family under the wrong key. "second"
// would match too, but comes later.
TEST_F(PluginTest, LookupTakesTheFirstApplicableExtensionOfKeyAndKind) {
  AgentPluginIntf intf(&proto);
  intf.RegisterServiceExtension("DebugAdapter", new AnyHelper(&intf));
  intf.RegisterServiceExtension("DebugAdapter", new FamilyFactory(&intf, "other", "other"));
  intf.RegisterServiceExtension("DeviceSupport", new FamilyFactory(&intf, "TESTFAM", "wrong key"));
  intf.RegisterServiceExtension("DebugAdapter", new FamilyFactory(&intf, "TESTFAM", "first"));
  intf.RegisterServiceExtension("DebugAdapter", new FamilyFactory(&intf, "TESTFAM", "second"));

  auto* device = new DeviceContext("d");
  device->SetProperty("Family", "TESTFAM");
  ContextManager::addContext(device);
  // The memory context has no Family of its own; it names "d" as its parent, so the lookup has to
  // climb to the device.
  Context* memory = ContextManager::addContext(new Context("d.m", "d"));

  auto* found = intf.FindServiceExtension<FamilyFactory>("DebugAdapter", memory);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->m_name, "first");
  EXPECT_EQ(found->GetPluginIntf(), &intf);
  // A null context has no device, so no FamilyFactory applies, yet the same lookup for the helper
  // succeeds because that one accepts null.
  EXPECT_EQ(intf.FindServiceExtension<FamilyFactory>("DebugAdapter", nullptr), nullptr);
  EXPECT_EQ(intf.FindServiceExtension<FamilyFactory>("Nothing", memory), nullptr);
  EXPECT_NE(intf.FindServiceExtension<DebugClientDLLHelper>("DebugAdapter", nullptr), nullptr);
  // The plain list is filtered by key alone: the helper and three factories, without the one under
  // "DeviceSupport".
  EXPECT_EQ(intf.GetServiceExtensions("DebugAdapter").size(), 4u);
}

TEST_F(PluginTest, RegisteredObjectsAreOwnedOnceAndFreedLatestFirst) {
  {
    // The inner scope destroys the interface before the record is compared below.
    AgentPluginIntf intf(&proto);
    auto* a = new FamilyFactory(&intf, "f", "ext-a");
    intf.RegisterServiceExtension("DebugAdapter", a);
    intf.RegisterServiceExtension("DebugAdapter", a);  // handed over twice, owned once
    intf.RegisterServiceExtension("DeviceSupport", new FamilyFactory(&intf, "f", "ext-b"));
    auto* s = new NamedService(&intf, "First");
    intf.RegisterService(s);
    intf.RegisterService(s);
    intf.RegisterService(new NamedService(&intf, "Second"));
    // Null registrations are ignored, and the repeated service is not listed again, so two
    // services remain.
    intf.RegisterService(nullptr);
    intf.RegisterServiceExtension("DebugAdapter", nullptr);
    EXPECT_EQ(intf.GetServices().size(), 2u);
    EXPECT_EQ(intf.FindService("Second"), intf.GetServices()[1]);
    EXPECT_EQ(intf.FindService("Third"), nullptr);
  }
  // Extensions go before services, each group in reverse of its registration. Freeing an object
  // once per registration would delete "ext-a" and "First" twice.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"ext-b", "ext-a", "Second", "First"}));
}

// A service with one command that counts its calls.
class CountingService : public BaseVRXTCFService {
 public:
  CountingService(AgentPluginIntf* intf, const char* name) : BaseVRXTCFService(intf, name) {
    AddCommand("count", &CountingService::commandCount);
  }
  ~CountingService() override {
    if (gDestroyed) gDestroyed->push_back(std::string(GetName()) + " #" + std::to_string(calls));
  }
  void commandCount(const char*, TCFChannel&) { ++calls; }
  int calls = 0;
};

TEST_F(PluginTest, ASecondServiceOfOneNameIsRefusedAndTheFirstKeepsItsCommands) {
  {
    AgentPluginIntf intf(&proto);
    auto* first = new CountingService(&intf, "Twin");
    intf.RegisterService(first);
    auto* second = new CountingService(&intf, "Twin");
    try {
      intf.RegisterService(second);
      ADD_FAILURE() << "the second service of the name was registered";
    } catch (const AgentException& e) {
      EXPECT_STREQ(e.what(), "service \"Twin\" refused: a service of that name is registered already");
    }
    EXPECT_THROW(intf.RegisterService(second), AgentException) << "handed over again: refused again";
    EXPECT_EQ(intf.GetServices(), (std::vector<TCFService*>{first}));
    EXPECT_EQ(intf.FindService("Twin"), first);
    EXPECT_EQ(proto.ServiceNames(), (std::vector<std::string>{"Locator", "Twin"})) << "offered once";
    char token[] = "1";
    ASSERT_TRUE(proto.Dispatch("Twin", "count", token, nullptr));
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(second->calls, 0) << "the second one took over the command";

    // Made before the first is registered, the second one still loses.
    auto* early = new CountingService(&intf, "Early");
    auto* late = new CountingService(&intf, "Early");
    intf.RegisterService(early);
    EXPECT_THROW(intf.RegisterService(late), AgentException);
    ASSERT_TRUE(proto.Dispatch("Early", "count", token, nullptr));
    EXPECT_EQ(early->calls, 1);
  }
  // Both refused ones are freed with the rest, exactly once.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"Early #1", "Twin #1", "Early #0", "Twin #0"}));
}

TEST_F(PluginTest, ServicesAreOfferedInHelloInTheOrderMade) {
  AgentPluginIntf intf(&proto);
  intf.RegisterService(new NamedService(&intf, "Zeta"));
  intf.RegisterService(new NamedService(&intf, "Alpha"));
  // "Locator" is there without being registered by the test. "Zeta" ahead of "Alpha" shows that
  // names are not sorted.
  EXPECT_EQ(proto.ServiceNames(), (std::vector<std::string>{"Locator", "Zeta", "Alpha"}));
}

TEST_F(PluginTest, ConfigurationDefaultsOfferNothingAndRefuseToWrite) {
  AgentPluginIntf intf(&proto);
  // These live on the stack and are deliberately not registered, as the interface would otherwise
  // delete them.
  PlainDeviceSupport support(&intf);
  PlainAdapterOptions options(&intf);
  Context c("c");
  Properties props = {{"keep", "me"}};
  for (ConfigurableContextServiceExtension* ext :
       std::vector<ConfigurableContextServiceExtension*>{&support, &options}) {
    EXPECT_EQ(ext->GetPluginIntf(), &intf);
    EXPECT_EQ(ext->GetSupportedConfigOptions(&c), nullptr);
    ext->GetConfig(&c, props);
    // The default GetConfig neither adds entries nor clears the caller's, so the single "keep"
    // entry remains.
    EXPECT_EQ(props.size(), 1u);
    try {
      ext->SetConfig(&c, props);
      // Reached only when nothing was thrown; without it a silent SetConfig would pass.
      ADD_FAILURE() << "SetConfig did not throw";
    } catch (const AgentException& e) {
      EXPECT_STREQ(e.what(), "SetConfig not implemented");
    }
  }
  EXPECT_EQ(support.GetSupportedResetTypes(nullptr), nullptr);
  // A plain context with no device above it yields null, which applicability checks have to allow
  // for.
  EXPECT_EQ(support.GetDeviceContext(&c), nullptr);
}

TEST(Version, PartsAreCombinedAsPlugInsCombineThem) {
  struct Case {
    unsigned major, minor, build;
    uint32_t value;
  };
  const Case cases[] = {
      {3, 0, 0, 0x03000000u},
      {1, 2, 3, 0x01002003u},
      {2, 0x1001, 0x1FFF, 0x03001FFFu},  // minor and build reach into the fields above
      {0, 0, 0x12345, 0x00012345u},
      {0x1FF, 0, 0, 0xFF000000u},        // bits above 31 are gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.build);
    const Version v(c.major, c.minor, c.build);
    EXPECT_EQ(v.GetValue(), c.value);
    EXPECT_EQ(static_cast<uint32_t>(v), c.value);
    EXPECT_EQ(v.GetMajor(), c.value >> 24);
  }
}

}  // namespace
