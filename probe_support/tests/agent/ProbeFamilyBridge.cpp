#include "ProbeFamilyBridge.h"

#include "segger/JLinkDll.h"

namespace {
const char kFamily[] = "PROBEFAM";
// The stand-in core keeps its PC here.
constexpr uint32_t kPcRegister = 15;
}  // namespace

ProbeFamilyBridge::ProbeFamilyBridge(Channel* channel, bool debugging) : DebugBridgeSegger(channel, debugging) {}

ProbeFamilyBridge::~ProbeFamilyBridge() = default;

const char* ProbeFamilyBridge::GetFamily() { return kFamily; }

void ProbeFamilyBridge::CreateCoreRegisterContexts(Context*) {}

ERROR_STRING ProbeFamilyBridge::GetPCLocked(int* pc) {
  *pc = static_cast<int>(JLINKARM_ReadReg(kPcRegister));
  return nullptr;
}

void ProbeFamilyBridge::SendMemoryChangedEvents(unsigned long, unsigned long, MemoryInAgent*) {}

ProbeFamilyBridgeFactory::ProbeFamilyBridgeFactory(AgentPluginIntf* intf) : DebugBridgeFactory(intf) {}

bool ProbeFamilyBridgeFactory::IsApplicableFor(const Context* context) {
  const DeviceContext* device = GetDeviceContext(context);
  return device && device->GetProperty("Family").GetString() == kFamily;
}

DebugBridge* ProbeFamilyBridgeFactory::CreateDebugBridge(TCFChannel& channel, Properties& props) {
  if (ERROR_STRING error = DebugBridgeSegger::ConnectToDevice(props)) throw AgentException(error);
  return new ProbeFamilyBridge(channel.getChannel(), !props["noDebugging"].GetBool());
}
