// An agent that opens ports for the pump tests the way the "Serial" service
// does: the serial handle, its input and output stream adapters and its
// worker; "close" destroys the handle, which joins the worker.
#include <map>
#include <memory>
#include <string>

#include "IOHandle.h"
#include "IOVirtualStream.h"
#include "agent_framework/AgentFramework.h"
#include "serial/SerialBridge.h"

namespace {

const char* const kStreamType = "com.quillon.serial";

// Keeps one handle per port name: Open enters it in m_ports once its worker has been started, and
// Close or the destructor takes it out. The map holds raw pointers, so each handle has to be
// deleted by this class.
class PumpTestService : public BaseVRXTCFService {
 public:
  explicit PumpTestService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "PumpTest"), m_bridge(CreateSerialBridge()) {
    AddCommand("open", &PumpTestService::Open);
    AddCommand("close", &PumpTestService::Close);
  }
  ~PumpTestService() override {
    // Runs before the members are destroyed, so the bridge is still there while the handles left
    // open are deleted.
    for (auto& port : m_ports) delete port.second;
  }

 private:
  // port, input chunk size -> [input stream ID, output stream ID]
  void Open(const char* token, TCFChannel& ch) {
    // The arguments are taken in wire order and read to the end before anything can be refused, so
    // an error leaves no half-read command in the channel.
    TCFInputStream& in = ch.getInputStream();
    std::string port = in.readString();
    in.readZero();
    uint64_t chunk = in.readULong();
    in.readZero();
    in.readComplete();
    // Tested before the bridge is asked, so a second open of the same name leaves the running port
    // and its map entry alone.
    if (m_ports.count(port)) throw AgentException("already open", ERR_ALREADY_ATTACHED);
    IOHandle* handle = m_bridge->Open(port.c_str(), Properties());
    // Only the input adapter gets the client's chunk size; the output adapter has 0 in that place.
    auto* input = new IOVirtualStreamAdapter(port, kStreamType, handle, 0x100000, chunk, true);
    auto* output = new IOVirtualStreamAdapter(port, kStreamType, handle, 0x8000, 0, false);
    // The streams must be set before the thread starts, since the worker moves bytes between them
    // and the handle.
    handle->SetStreams(input, output);
    handle->StartThread(new IOHandle::StreamThreadInfo{port, handle});
    m_ports[port] = handle;
    Json::Value ids(Json::arrayValue);
    ids.append(input->GetID());
    ids.append(output->GetID());
    TCFOutputStream& out = ch.getOutputStream();
    out.writeReplyHeader(token);
    out.writeError(0);
    out.writeJson(ids);
    out.writeZero();
    out.writeComplete();
  }

  void Close(const char* token, TCFChannel& ch) {
    std::string port = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    ch.getInputStream().readComplete();
    auto it = m_ports.find(port);
    if (it == m_ports.end()) throw AgentException("not open", ERR_NOT_ACTIVE);
    // The entry is erased right after the delete, so no later command finds the dangling pointer
    // and the name can be opened again.
    delete it->second;
    m_ports.erase(it);
    ch.getOutputStream().writeCompleteReply(token, 0);
  }

  std::unique_ptr<SerialBridge> m_bridge;
  std::map<std::string, IOHandle*> m_ports;
};

class PumpTestAgent : public DebugAgent {
 public:
  PumpTestAgent() : DebugAgent("Pump Test Agent") {}
  void RegisterBuiltinPlugins(AgentPluginIntf* context) override {
    DebugAgent::RegisterBuiltinPlugins(context);
    context->RegisterService(new PumpTestService(context));
    ini_streams_service(DebugAgent::proto);
  }
};

}  // namespace

int main(int argc, char** argv) {
  PumpTestAgent agent;
  return agent.main(argc, argv);
}
