// The device descriptions the agent ships: the parts clients already know
// keep what they had, and on a simulated chip of every hardware id the
// simulator models each memory space of its description reaches the chip
// from its first to its last byte and no further. The simulator's device
// profiles are typed in apart from the library's tables the descriptions
// come from, so the two are held against each other here.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "Agent8051Support.h"
#include "DeviceProfile.h"
#include "agent_framework/DeviceDescription.h"

namespace agent8051 {
namespace {
namespace fs = std::filesystem;

Json::Value ReadJson(const fs::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return ParseJson(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// What the descriptions of these parts held when they were written by hand.
TEST(ShippedDescriptions, ThePartsClientsKnowKeepTheirDescriptions) {
  const fs::path built = fs::path(QUAGENT_8051).parent_path() / "devices";
  for (const char* name : {"q8051-f12.json", "q8051-f42.json", "q8051-j1.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(built / name));
    EXPECT_EQ(ReadJson(built / name).toStyledString(),
              ReadJson(fs::path(AGENT_8051_TEST_DEVICES) / name).toStyledString());
  }
}

// Every description the build wrote is one the agent takes, under a key of its own.
TEST(ShippedDescriptions, EveryDescriptionLoadsUnderItsOwnKey) {
  const fs::path built = fs::path(QUAGENT_8051).parent_path() / "devices";
  std::set<std::string> keys;
  for (const fs::directory_entry& e : fs::directory_iterator(built)) {
    SCOPED_TRACE(e.path().string());
    DeviceDescription d;
    ASSERT_NO_THROW(d = DeviceDescription::Load(e.path().string()));
    EXPECT_EQ(d.GetFamily(), "8051");
    EXPECT_TRUE(keys.insert(d.GetKey()).second) << d.GetKey() << " twice";
    std::string name = d.GetKey();
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(e.path().filename().string(), name + ".json");
  }
  EXPECT_TRUE(keys.count("Q8051-F12") && keys.count("Q8051-F42") && keys.count("Q8051-J1"));
}

struct SimChip {
  int hardwareId;
  int derivativeId;
  const char* interface;
  const char* part;
};

// One chip of every device profile of the simulator.
const SimChip kSimChips[] = {
    {0, 0x00, "JTAG", "Q8051-J0"},   {1, 0x08, "JTAG", "Q8051-J1"},  {1, 0x0E, "JTAG", "Q8051-J1-0E"},
    {7, 0x48, "JTAG", "Q8051-J7"},   {12, 0x67, "C2", "Q8051-F12"},  {12, 0x69, "C2", "Q8051-F12-69"},
    {16, 0x85, "C2", "Q8051-T16"},   {32, 0xD0, "C2", "Q8051-F32"},  {41, 0xF0, "C2", "Q8051-F41-F0"},
    {42, 0xD0, "C2", "Q8051-F42"},   {50, 0x01, "C2", "Q8051-F50"},  {57, 0x01, "C2", "Q8051-F57"},
};

TEST(SimulatedChips, EveryModeledHardwareIdIsWalked) {
  std::set<int> walked;
  for (const SimChip& chip : kSimChips) {
    walked.insert(chip.hardwareId);
    EXPECT_TRUE(qlonsim::FindDeviceProfile(static_cast<uint16_t>(chip.hardwareId),
                                           static_cast<uint8_t>(chip.derivativeId)))
        << chip.part << ": the simulator has no such chip";
  }
  for (uint16_t id : qlonsim::ModeledHardwareIds()) EXPECT_TRUE(walked.count(id)) << "hardware id " << id;
}

class SpaceBoundsTest : public AgentTest {
 protected:
  // The error text of a one-byte read, empty when it served a byte.
  std::string ReadError(TcfTestClient& c, const std::string& memory, uint64_t address) {
    TcfMessage m = Call(c, "Memory", "get", {Quoted(memory), std::to_string(address), "1", "1", "0"});
    const std::string error = ParseJson(m.Field(3))["Format"].asString();
    if (error.empty() && FromBase64(ParseJson(m.Field(2)).asString()).size() != 1) return "no byte in the reply";
    return error;
  }

  // Every memory context under the parent, children included, by specifier.
  std::map<std::string, Json::Value> Spaces(TcfTestClient& c, const std::string& parent) {
    std::map<std::string, Json::Value> spaces;
    Json::Value ids = ParseJson(Call(c, "Memory", "getChildren", {Quoted(parent)}).Field(3));
    for (const Json::Value& id : ids) {
      Json::Value context = ParseJson(Call(c, "Memory", "getContext", {Quoted(id.asString())}).Field(3));
      EXPECT_FALSE(spaces.count(context["Specifier"].asString())) << context["Specifier"].asString() << " twice";
      spaces[context["Specifier"].asString()] = context;
      spaces.merge(Spaces(c, id.asString()));
    }
    return spaces;
  }

  void Walk(TcfTestClient& c, const SimChip& chip, const std::string& serial);
};

void SpaceBoundsTest::Walk(TcfTestClient& c, const SimChip& chip, const std::string& serial) {
  const std::optional<qlonsim::DeviceProfile> profile =
      qlonsim::FindDeviceProfile(static_cast<uint16_t>(chip.hardwareId), static_cast<uint8_t>(chip.derivativeId));
  ASSERT_TRUE(profile);
  const std::string id = Connect(c, chip.part,
                                 std::string(R"("SerialNumber":")") + serial + R"(","TargetInterface":")" +
                                     chip.interface + "\"");
  ASSERT_FALSE(id.empty());
  const std::map<std::string, Json::Value> spaces = Spaces(c, id);

  // What the simulated chip has, space by space: [first, last].
  std::map<std::string, std::pair<uint64_t, uint64_t>> expected = {
      // The simulator counts a scratch area addressed above flash into the
      // code size; the code space is the flash.
      {"code", {0, (profile->codeSize & ~0xFFu) - 1}},
      {"data", {0, 0xFF}},
      {"io", {0x80, 0xFF}},
  };
  if (profile->xramSize > 0) expected["xdata"] = {0, profile->xramSize - 1};
  if (profile->scratchSize > 0) expected["scratchpad"] = {0, profile->scratchSize - 1};
  const unsigned banks = profile->bankSfr != 0 ? profile->codeSize / 0x8000 : 0;
  if (banks > 0) {
    expected["common"] = {0, 0x7FFF};
    for (unsigned b = 1; b < banks; ++b) expected["bank" + std::to_string(b)] = {0x8000, 0xFFFF};
    // The CPU's view follows the active bank, which the library reads over C2.
    if (std::string(chip.interface) == "C2") expected["exec"] = {0, 0xFFFF};
  }

  std::set<std::string> described, wanted;
  for (const auto& [specifier, context] : spaces) described.insert(specifier);
  for (const auto& [specifier, bounds] : expected) wanted.insert(specifier);
  EXPECT_EQ(described, wanted);

  for (const auto& [specifier, bounds] : expected) {
    SCOPED_TRACE(specifier);
    auto it = spaces.find(specifier);
    if (it == spaces.end()) continue;
    const Json::Value& context = it->second;
    EXPECT_EQ(context["StartBound"].asUInt64(), bounds.first);
    EXPECT_EQ(context["EndBound"].asUInt64(), bounds.second);
    if (specifier == "code" || specifier == "exec") {
      EXPECT_EQ(context["NumBanks"].asUInt(), banks);
    }
    const std::string memory = context["ID"].asString();
    const uint64_t first = context["StartBound"].asUInt64(), last = context["EndBound"].asUInt64();
    EXPECT_EQ(ReadError(c, memory, first), "") << "first byte";
    EXPECT_EQ(ReadError(c, memory, last), "") << "last byte";
    EXPECT_NE(ReadError(c, memory, last + 1), "") << "one past the end";
    if (first > 0) {
      EXPECT_NE(ReadError(c, memory, first - 1), "") << "one below the start";
    }
  }

  // The page and bank registers where the chip has them.
  Json::Value device = ParseJson(Call(c, "RunControl", "getContext", {Quoted(id)}).Field(3));
  EXPECT_EQ(device["Paged"].asBool(), profile->pageRegister >= 0);
  if (profile->pageRegister >= 0) {
    EXPECT_EQ(device["SFRPageAddr"].asInt(), profile->pageRegister);
    EXPECT_EQ(GetReg(c, id + ".SFR.SFRPAGE").size(), 1u);
  }
  if (banks > 0) {
    EXPECT_EQ(device["BankRegisterAddress"].asUInt(), profile->bankSfr);
    EXPECT_EQ(GetReg(c, id + ".SFR.PSBANK").size(), 1u);
  } else {
    EXPECT_FALSE(device.isMember("BankRegisterAddress"));
  }
  EXPECT_EQ(Call(c, "DebugAdapter", "disconnect", {Quoted(id)}).Field(2), "");
  EXPECT_TRUE(c.WaitEvent("RunControl", "contextRemoved", 10000));
  c.Events().clear();
}

// One agent, the chips one after the other, each on its own adapter.
TEST_F(SpaceBoundsTest, EverySpaceReachesItsFirstAndLastByteAndNoFurther) {
  auto c = Open();
  int n = 0;
  for (const SimChip& chip : kSimChips) {
    SCOPED_TRACE(chip.part);
    e2e::SimAdapter adapter;
    adapter.serial = "SIMW" + std::to_string(++n);
    adapter.hardwareId = chip.hardwareId;
    adapter.derivativeId = chip.derivativeId;
    adapter.interface = chip.interface;
    ASSERT_EQ(e2e::AddAdapter(QLON_SIM_TOOL, m_dir + "/sim", adapter), "");
    Walk(*c, chip, adapter.serial);
  }
}

}  // namespace
}  // namespace agent8051
