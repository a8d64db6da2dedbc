// Device descriptions: found beside the program by family and key, checked,
// and turned into contexts.
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/ContextUtils.h"
#include "agent_framework/DeviceDescription.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/RegisterInAgent.h"

namespace {

// Contexts live in ContextManager, which is global, so TearDown clears them; otherwise a device
// such as dev1 from one test would still be found by ID in the next.
class DeviceDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/af_devices_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so each file recorded by Write has to go first.
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(dir.c_str());
    ContextManager::clear();
  }
  // The path is recorded before the file is made, so TearDown knows of it whatever happens next.
  // The temporary stream closes at the end of its statement, which puts the text on disk before a
  // test calls Load or Find.
  void Write(const std::string& name, const std::string& text) {
    files.push_back(dir + "/" + name);
    std::ofstream(files.back()) << text;
  }
  std::string dir;
  std::vector<std::string> files;
};

TEST_F(DeviceDescriptionTest, TheFolderBesideTheProgramHoldsTheTestFamily) {
  DeviceDescription d;
  std::string error;
  ASSERT_TRUE(DeviceDescription::Find(DeviceDescription::DefaultFolder(), "TESTFAM", "7", d, error)) << error;
  EXPECT_EQ(d.GetKey(), "7");
  // A key that no description carries is reported through the return value and the error text, not
  // by an exception, and the text has to name both parts of the search.
  EXPECT_FALSE(DeviceDescription::Find(DeviceDescription::DefaultFolder(), "TESTFAM", "8", d, error));
  EXPECT_NE(error.find("family TESTFAM and key 8"), std::string::npos) << error;
  // The family is compared with case: "testfam" does not find "TESTFAM".
  EXPECT_FALSE(DeviceDescription::Find(DeviceDescription::DefaultFolder(), "testfam", "7", d, error));
}

TEST_F(DeviceDescriptionTest, ApplyingBuildsTheDevicesContexts) {
  DeviceDescription d;
  std::string error;
  ASSERT_TRUE(DeviceDescription::Find(DeviceDescription::DefaultFolder(), "TESTFAM", "7", d, error)) << error;
  auto* device = static_cast<DeviceContext*>(ContextManager::addContext(new DeviceContext("dev1")));
  d.ApplyTo(device);

  EXPECT_EQ(device->GetProperty("Family").GetString(), "TESTFAM");
  EXPECT_EQ(device->GetProperty("Name").GetString(), "Widget 7");
  EXPECT_TRUE(device->GetProperty("Paged").GetBool());
  EXPECT_EQ(device->GetProperty("SFRPageAddr").GetInt(), 167);

  auto memories = ContextUtils::getMemoryContexts(device);
  ASSERT_EQ(memories.size(), 5u);
  // A memory's context ID is made of the device ID, "m" and the memory's own ID, so memory C of
  // dev1 becomes "dev1.m.C".
  auto* code = dynamic_cast<MemoryInAgent*>(ContextManager::findContext("dev1.m.C"));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->GetSpecifier(), "code");
  EXPECT_EQ(code->GetStartBound(), 0u);
  // The end bound is the last valid address, not one past it: 0 to 131071 (0x1FFFF) is 131072
  // addresses, or 128 KiB.
  EXPECT_EQ(code->GetEndBound(), 131071u);
  EXPECT_EQ(code->GetChildCount(), 2u);
  // Banks are children of the memory they divide, yet their IDs stay flat: "dev1.m.B1", not
  // "dev1.m.C.B1". The parent ID alone shows the nesting.
  Context* bank1 = ContextManager::findContext("dev1.m.B1");
  ASSERT_NE(bank1, nullptr);
  EXPECT_EQ(bank1->GetParentID(), "dev1.m.C");
  // The number of banks is asked of a single bank, while the question whether a memory is banked
  // is put to the parent.
  EXPECT_EQ(ContextUtils::getNumBanks(bank1), 4);
  EXPECT_TRUE(ContextUtils::contextIsBanked(code));
  EXPECT_FALSE(ContextUtils::contextIsBanked(ContextManager::findContext("dev1.m.R")));

  auto* psbank = dynamic_cast<RegisterInAgent*>(ContextManager::findContext("dev1.SFR.PSBANK"));
  ASSERT_NE(psbank, nullptr);
  EXPECT_EQ(psbank->GetSize(), 1u);
  EXPECT_EQ(psbank->GetProperty("MemoryAddress").GetULong(), 228u);
  // The stored kind is checked besides the value, so a change that kept 228 but stored it as
  // another type would still fail here.
  EXPECT_EQ(psbank->GetProperty("MemoryAddress").GetKind(), PropertyValue::PV_ULONG);
  // The register names its memory by full context ID, which findContext can look up directly.
  EXPECT_EQ(psbank->GetProperty("MemoryContext").GetString(), "dev1.m.S");
  EXPECT_EQ(psbank->GetProperty("Page").GetInt(), 15);
  EXPECT_TRUE(psbank->GetProperty("Banked").GetBool());
  EXPECT_EQ(psbank->GetProperty("Description").GetString(), "Code bank select");
  EXPECT_EQ(ContextManager::findContext("dev1.SFR")->GetProperty("Description").GetString(),
            "Special function registers");
  EXPECT_EQ(ContextUtils::getRegisterContexts(device).size(), 2u);
}

TEST_F(DeviceDescriptionTest, BrokenFilesAreNamedAndNeverApplied) {
  const std::string good = R"({"Family":"F","Key":"1","Memories":[{"ID":"R","Specifier":"data","StartBound":0,"EndBound":9}]})";
  struct Case {
    const char* name;
    std::string text;
    const char* fault;
  };
  // Each case pairs a broken text with a fragment its error must contain. Cases c to g carry
  // family F and key 2 and break one rule each, so the later search for that pair would succeed if
  // one of them were accepted.
  const Case cases[] = {
      {"a.json", "{ not json", "is not a JSON object"},
      {"b.json", R"({"Key":"2"})", "\"Family\""},
      {"c.json", R"({"Family":"F","Key":"2","Memories":[{"ID":"R","Specifier":"data","StartBound":9,"EndBound":1}]})",
       "StartBound is above EndBound"},
      {"d.json", R"({"Family":"F","Key":"2","Memories":[{"ID":"R","Specifier":"data","StartBound":-1,"EndBound":1}]})",
       "\"StartBound\" must be an unsigned number"},
      {"e.json",
       R"({"Family":"F","Key":"2","RegisterGroups":[{"ID":"G","Name":"G","Registers":[{"Name":"A","Size":1,"MemoryContext":"X"}]}]})",
       "unknown MemoryContext X"},
      {"f.json",
       R"({"Family":"F","Key":"2","RegisterGroups":[{"ID":"G","Name":"G","Registers":[{"Name":"A","Size":0}]}]})",
       "Size must be 1 to 64"},
      {"g.json", R"({"Family":"F","Key":"2","Memories":[{"ID":"R","Specifier":"data","StartBound":0,"EndBound":1},{"ID":"R","Specifier":"io","StartBound":0,"EndBound":1}]})",
       "defined twice"},
  };
  for (const Case& c : cases) {
    Write(c.name, c.text);
    try {
      DeviceDescription::Load(dir + "/" + c.name);
      // Reached only when Load returned without throwing. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const AgentException& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
      // The message must name the file as well as the fault, since a folder can hold many
      // descriptions.
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
  // The seven broken files are still in the folder, so Find has to get past them to reach this
  // one.
  Write("z.json", good);
  DeviceDescription d;
  std::string error;
  EXPECT_TRUE(DeviceDescription::Find(dir, "F", "1", d, error));
  EXPECT_FALSE(DeviceDescription::Find(dir, "F", "2", d, error));
  // A failed search also lists the files it could not use, in name order, because the wanted
  // description may be one of them.
  EXPECT_NE(error.find("unreadable: a.json, b.json, c.json"), std::string::npos) << error;
  EXPECT_FALSE(DeviceDescription::Find(dir + "/missing", "F", "1", d, error));
  EXPECT_NE(error.find("no device description folder"), std::string::npos);
}

}  // namespace
