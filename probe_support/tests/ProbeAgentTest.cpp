// The J-Link library in an agent program of its own (agent/), driven over
// TCP by a TCF client: probes found by serial number, USB address and
// network address on the stand-in, their configuration written into the
// stand-in's configuration memory (kept in the test's folder), reset types,
// breakpoints and memory.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "WireTestSupport.h"

namespace {

typedef std::vector<unsigned char> Bytes;

const char kUsbProbe[] = R"("SerialNumber":"4711","TransportType":"usb")";

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

class ProbeAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.File("probes")) << "usb 4711 network\nusb 123456\nip 192.0.2.5 19020 network\n";
    setenv("QLON_JLINK_SIM_DIR", dir.File("").c_str(), 1);
    setenv("QLON_JLINK_DIR", JLINK_SIM_DIR, 1);
    setenv("HOME", dir.File("").c_str(), 1);
    ASSERT_TRUE(agent.Start()) << "the agent did not report its port";
    client = std::make_unique<TcfTestClient>(agent.Port());
    ASSERT_TRUE(client->Connected());
    ASSERT_TRUE(client->Next());  // the agent's Hello
    client->SendHello({"Locator"});
  }
  void TearDown() override {
    client.reset();
    EXPECT_EQ(agent.Stop(), 0) << "the agent did not shut down cleanly";
  }

  TcfMessage Call(const std::string& service, const std::string& name, const std::vector<std::string>& args = {}) {
    std::optional<TcfMessage> r = client->Reply(client->Command(service, name, args));
    EXPECT_TRUE(r) << "no reply to " << service << " " << name;
    return r.value_or(TcfMessage());
  }
  // The error text of a reply ("" when it succeeded).
  static std::string ErrorText(const TcfMessage& m) { return ParseJson(m.Field(2))["Format"].asString(); }

  // Connects a device of the test's family on the probe the properties name
  // and waits for the first stop; the context ID, "" when it failed.
  std::string Connect(const std::string& probe, std::string* error = nullptr) {
    const TcfMessage r = Call("DebugAdapter", "connect", {R"({"Family":"PROBEFAM","PartName":"W1",)" + probe + "}"});
    if (error) *error = ErrorText(r);
    if (!ErrorText(r).empty()) return "";
    const std::string id = ParseJson(r.Field(3)).asString();
    EXPECT_TRUE(client->WaitEvent("RunControl", "contextSuspended")) << "no first stop";
    client->Events().clear();
    return id;
  }
  void Disconnect(const std::string& id) { EXPECT_EQ(ErrorText(Call("DebugAdapter", "disconnect", {Quoted(id)})), ""); }

  Json::Value GetConfig(const std::string& id) { return ParseJson(Call("DebugAdapter", "getConfig", {Quoted(id)}).Field(3)); }
  std::string SetConfig(const std::string& id, const std::string& config) {
    return ErrorText(Call("DebugAdapter", "setConfig", {Quoted(id), config}));
  }
  // The stand-in's configuration memory of a probe, as it lies in the folder.
  Bytes ConfigMemory(const std::string& probe, size_t offset, size_t count) {
    const std::string bytes = TempDir::Read(dir.File(probe + ".cfg"));
    if (bytes.size() < offset + count) return {};
    return Bytes(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + count));
  }

  // The next stop: its PC and reason.
  std::pair<std::string, std::string> NextStop() {
    std::optional<TcfMessage> stop = client->WaitEvent("RunControl", "contextSuspended");
    EXPECT_TRUE(stop) << "no stop";
    return stop ? std::make_pair(stop->Field(4), stop->Field(5)) : std::make_pair(std::string(), std::string());
  }

  TempDir dir;
  AgentProcess agent;
  std::unique_ptr<TcfTestClient> client;
};

TEST_F(ProbeAgent, ConnectsBySerialNumberUsbAddressAndNetworkAddress) {
  struct Case {
    const char* name;
    std::string probe;
    bool network;  // the probe has network settings
  };
  const Case cases[] = {
      {"serial number", kUsbProbe, true},
      {"USB address", R"("SerialNumber":"123456 (USB #2","TransportType":"usb")", false},
      {"network address", R"("IPAddress":"192.0.2.5","IPPort":19020,"TransportType":"tcp")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Connect(c.probe);
    ASSERT_NE(id, "");
    const Json::Value config = GetConfig(id);
    EXPECT_EQ(config["addressingMode"].asString(), "usb0") << "a record never written reads as USB #0";
    EXPECT_EQ(config.isMember("ipaddress"), c.network);
    if (c.network) {
      EXPECT_EQ(config["ipaddress"].asString(), "192.0.2.20");
    }
    Disconnect(id);
  }
  std::string error;
  EXPECT_EQ(Connect(R"("SerialNumber":"99","TransportType":"usb")", &error), "");
  EXPECT_EQ(error, "No adapter found");
  EXPECT_NE(Connect(kUsbProbe), "") << "a failed connect leaves the probe free";
}

TEST_F(ProbeAgent, ConfigurationLandsInTheProbesMemory) {
  const std::string id = Connect(kUsbProbe);
  ASSERT_NE(id, "");
  const Json::Value options = ParseJson(Call("DebugAdapter", "getConfigOptions", {Quoted(id)}).Field(3));
  EXPECT_EQ(options.getMemberNames(), (std::vector<std::string>{"addressingMode", "dhcp", "dnsserver", "gateway",
                                                                "ipaddress", "jlinkspeed", "subnetmask"}));
  EXPECT_EQ(options["addressingMode"]["Values"]["usb2"].asString(), "USB #2");
  EXPECT_EQ(options["dhcp"]["Type"].asString(), "bool");
  EXPECT_EQ(options["jlinkspeed"]["Type"].asString(), "enum");
  EXPECT_TRUE(options["jlinkspeed"]["Values"].isMember("baseFreq"));

  ASSERT_EQ(SetConfig(id, R"({"addressingMode":"usb2"})"), "");
  EXPECT_EQ(ConfigMemory("usb_4711", 0, 2), Bytes({0x02, 0x00}));
  ASSERT_EQ(SetConfig(id, R"({"ipaddress":"192.168.1.10","subnetmask":"255.255.0.0",)"
                          R"("gateway":"192.168.1.1","dnsserver":"192.168.1.2"})"),
            "");
  EXPECT_EQ(ConfigMemory("usb_4711", 0x20, 8), Bytes({0x0A, 0x01, 0xA8, 0xC0, 0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(ConfigMemory("usb_4711", 0x40, 4), Bytes({0x01, 0x01, 0xA8, 0xC0}));
  EXPECT_EQ(ConfigMemory("usb_4711", 0x48, 4), Bytes({0x02, 0x01, 0xA8, 0xC0}));
  ASSERT_EQ(SetConfig(id, R"({"jlinkspeed":"4000000"})"), "");

  Json::Value config = GetConfig(id);
  EXPECT_EQ(config["addressingMode"].asString(), "usb2");
  EXPECT_EQ(config["jlinkspeed"].asString(), "4000000");
  EXPECT_FALSE(config["dhcp"].asBool());
  EXPECT_EQ(config["gateway"].asString(), "192.0.2.1") << "the values in use, not the stored ones";
  EXPECT_EQ(config["subnetmask"].asString(), "255.255.255.0");
  EXPECT_EQ(config["dnsserver"].asString(), "192.0.2.53");

  // Refusals write nothing.
  const Bytes before = ConfigMemory("usb_4711", 0, 0x52);
  EXPECT_EQ(SetConfig(id, R"({"ipaddress":"192.168.1"})"), "Invalid setting for ipaddress");
  // The addressing modes are a list of choices, which the framework holds to.
  EXPECT_EQ(SetConfig(id, R"({"addressingMode":"usb7"})"), "Invalid value for addressingMode: not one of its choices");
  EXPECT_EQ(SetConfig(id, R"({"jlinkspeed":"fast"})"), "Invalid setting for jlinkspeed");
  EXPECT_EQ(ConfigMemory("usb_4711", 0, 0x52), before);

  ASSERT_EQ(SetConfig(id, R"({"dhcp":true,"gateway":"10.0.0.1"})"), "");
  EXPECT_EQ(ConfigMemory("usb_4711", 0x20, 8), Bytes(8, 0xFF));
  EXPECT_EQ(ConfigMemory("usb_4711", 0x40, 4), Bytes({0x01, 0x01, 0xA8, 0xC0})) << "DHCP keeps the gateway";
  EXPECT_TRUE(GetConfig(id)["dhcp"].asBool());
  Disconnect(id);

  // A probe without network settings is offered none and takes none.
  const std::string other = Connect(R"("SerialNumber":"123456 (USB #0","TransportType":"usb")");
  ASSERT_NE(other, "");
  EXPECT_EQ(ParseJson(Call("DebugAdapter", "getConfigOptions", {Quoted(other)}).Field(3)).getMemberNames(),
            (std::vector<std::string>{"addressingMode", "jlinkspeed"}));
  EXPECT_EQ(SetConfig(other, R"({"ipaddress":"192.168.1.10"})"), "TCP/IP settings are not supported by this adapter");
  EXPECT_EQ(ConfigMemory("usb_123456", 0x20, 4), Bytes(4, 0xFF));
}

TEST_F(ProbeAgent, ListsTheResetTypes) {
  const std::string id = Connect(kUsbProbe);
  ASSERT_NE(id, "");
  EXPECT_EQ(ParseJson(Call("DeviceSupport", "getResetTypes", {Quoted(id)}).Field(3)),
            ParseJson(R"({"00":"Normal","01":"Core","02":"ResetPin"})"));
}

TEST_F(ProbeAgent, RunsToABreakpointAndResumesPastIt) {
  const std::string id = Connect(kUsbProbe);
  ASSERT_NE(id, "");
  for (const char* bp : {R"({"ID":"first","Enabled":true,"Location":"16"})",
                         R"({"ID":"second","Enabled":true,"Location":"32"})"})
    ASSERT_EQ(ErrorText(Call("Breakpoints", "add", {bp})), "");
  ASSERT_EQ(ErrorText(Call("RunControl", "resume", {Quoted(id), "0", "1"})), "");
  EXPECT_EQ(NextStop(), std::make_pair(std::string("16"), std::string("\"Breakpoint\"")));
  // Going on steps off the breakpoint at the PC first, so the run reaches the next.
  ASSERT_EQ(ErrorText(Call("RunControl", "resume", {Quoted(id), "0", "1"})), "");
  EXPECT_EQ(NextStop(), std::make_pair(std::string("32"), std::string("\"Breakpoint\"")));
}

TEST_F(ProbeAgent, MemoryReadsShowTheProgramAroundAPlantedBreakpoint) {
  const std::string id = Connect(kUsbProbe);
  ASSERT_NE(id, "");
  const std::string code = Quoted(id + ".m.code");
  const std::string program = "\"AQIDBAUGBwg=\"";  // 01 02 03 04 05 06 07 08 at 0x30
  ASSERT_EQ(ErrorText(Call("Memory", "set", {code, "48", "1", "8", "0", program})), "");
  ASSERT_EQ(ErrorText(Call("Breakpoints", "add", {R"({"ID":"s","Enabled":true,"Location":"52","BreakpointType":"Software"})"})), "");
  // The reply carries the data first, then the error.
  const TcfMessage read = Call("Memory", "get", {code, "48", "1", "8", "0"});
  EXPECT_EQ(read.Field(2), program) << "the program's bytes, not the planted instruction";
  EXPECT_EQ(ParseJson(read.Field(3)), Json::Value());
  // The breakpoint is planted: the run stops on it.
  ASSERT_EQ(ErrorText(Call("RunControl", "resume", {Quoted(id), "0", "1"})), "");
  EXPECT_EQ(NextStop(), std::make_pair(std::string("52"), std::string("\"Breakpoint\"")));
}

// A program loaded again while its breakpoints stay set (as a debugger does
// on a reload): the new bytes under a breakpoint are what the target holds
// and what a read shows, before and after the breakpoint goes, and the
// breakpoint still stops the run.
TEST_F(ProbeAgent, AWriteOverAPlantedBreakpointKeepsBothTheWriteAndTheBreakpoint) {
  const std::string id = Connect(kUsbProbe);
  ASSERT_NE(id, "");
  const std::string code = Quoted(id + ".m.code");
  const std::string first = "\"AQIDBAUGBwg=\"";   // 01 02 03 04 05 06 07 08 at 0x30
  const std::string second = "\"ERESERERERE=\"";  // 11 x 8 at 0x30
  ASSERT_EQ(ErrorText(Call("Memory", "set", {code, "48", "1", "8", "0", first})), "");
  ASSERT_EQ(ErrorText(Call("Breakpoints", "add", {R"({"ID":"s","Enabled":true,"Location":"52","BreakpointType":"Software"})"})), "");
  ASSERT_EQ(ErrorText(Call("Memory", "set", {code, "48", "1", "8", "0", second})), "");
  EXPECT_EQ(Call("Memory", "get", {code, "48", "1", "8", "0"}).Field(2), second) << "with the breakpoint planted";

  ASSERT_EQ(ErrorText(Call("RunControl", "resume", {Quoted(id), "0", "1"})), "");
  EXPECT_EQ(NextStop(), std::make_pair(std::string("52"), std::string("\"Breakpoint\"")));

  // Once more over the breakpoint planted again; then it goes, and nothing
  // of it stays in the target's memory.
  const std::string third = "\"IiIiIiIiIiI=\"";  // 22 x 8 at 0x30
  ASSERT_EQ(ErrorText(Call("Memory", "set", {code, "48", "1", "8", "0", third})), "");
  ASSERT_EQ(ErrorText(Call("Breakpoints", "remove", {R"(["s"])"})), "");
  EXPECT_EQ(Call("Memory", "get", {code, "48", "1", "8", "0"}).Field(2), third) << "after the breakpoint went";
}

// A debugger that disconnects, or terminates the session leaving the target
// halted, keeps its breakpoints for the next session, but the target must
// not keep their planted instructions in its program.
TEST_F(ProbeAgent, EndingASessionLeavesNoPlantedInstructionInTheTarget) {
  const std::string program = "\"AQIDBAUGBwg=\"";  // 01 02 03 04 05 06 07 08 at 0x30
  for (const auto& [service, command] : {std::pair{"DebugAdapter", "disconnect"}, std::pair{"RunControl", "terminate"}}) {
    SCOPED_TRACE(command);
    std::string id = Connect(kUsbProbe);
    ASSERT_NE(id, "");
    ASSERT_EQ(ErrorText(Call("Memory", "set", {Quoted(id + ".m.code"), "48", "1", "8", "0", program})), "");
    ASSERT_EQ(ErrorText(Call("Breakpoints", "add", {R"({"ID":"s","Enabled":true,"Location":"52","BreakpointType":"Software"})"})), "");
    ASSERT_EQ(ErrorText(Call(service, command, {Quoted(id)})), "");
    ASSERT_EQ(ErrorText(Call("Breakpoints", "remove", {R"(["s"])"})), "");

    id = Connect(kUsbProbe);
    ASSERT_NE(id, "");
    EXPECT_EQ(Call("Memory", "get", {Quoted(id + ".m.code"), "48", "1", "8", "0"}).Field(2), program);
    Disconnect(id);
  }
}

}  // namespace
