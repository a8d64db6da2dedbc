#include "SerialService.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "IOHandle.h"
#include "IOVirtualStream.h"
#include "SerialBridge.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Errors.h"
#include "agent_framework/Logging.h"

PropertyTypeInfoMap SerialService::sSerialPortOptionMap;
PropertyEnumMap SerialService::sStopBits;
PropertyEnumMap SerialService::sParities;

namespace {

const char kStreamType[] = "com.quillon.serial";
constexpr uint64_t kInputBufferSize = 0x100000;
constexpr uint64_t kOutputBufferSize = 0x8000;

// Bytes per chunk for a rate that divides the port's bytes per second; 0
// (unchunked) for rate 0. Negative when the options give a negative size.
int ChunkSize(const Properties& options, const char* rateOption) {
  auto get = [&](const char* key) {
    auto it = options.find(key);
    return it == options.end() ? 0 : it->second.GetInt();
  };
  const int rate = get(rateOption);
  if (rate == 0) return 0;
  // With baudRate 115200 and a rate of 100, 14400 / 100 gives chunks of 144 bytes. A rate above
  // 14400 divides to 0 and so also means unchunked.
  return (get("baudRate") >> 3) / rate;
}

// The live services, for the channel close listener (dispatch thread only).
std::set<SerialService*>& Services() {
  static std::set<SerialService*> services;
  return services;
}

}  // namespace

SerialService::SerialService(AgentPluginIntf* intf, SerialBridge* bridge)
    : VRXTCFService(intf, "Serial"), m_bridge(bridge) {
  static const bool listening = (add_channel_close_listener(&SerialService::OnChannelClosed), true);
  (void)listening;
  Services().insert(this);
  AddCommand("openPort", &SerialService::commandOpenPort);
  AddCommand("closePort", &SerialService::commandClosePort);
  for (const char* v : {"1", "1.5", "2"}) sStopBits[v] = v;
  for (const char* v : {"even", "odd", "none", "mark", "space"}) sParities[v] = v;
  sSerialPortOptionMap["baudRate"] = PropertyTypeInfo(PVT_INT);
  sSerialPortOptionMap["dataBits"] = PropertyTypeInfo(PVT_INT);
  sSerialPortOptionMap["stopBits"] = PropertyTypeInfo(&sStopBits);
  sSerialPortOptionMap["parity"] = PropertyTypeInfo(&sParities);
  sSerialPortOptionMap["portReadRate"] = PropertyTypeInfo(PVT_INT);
  sSerialPortOptionMap["portWriteRate"] = PropertyTypeInfo(PVT_INT);
}

SerialService::~SerialService() {
  Services().erase(this);
  // Each handle is closed, its worker joined and its streams disposed here,
  // so no worker outlives the service and the event loop it posts to.
  for (auto& [id, handle] : m_openPorts) {
    if (!handle->IsClosed()) handle->Close();
    delete handle;
  }
  m_openPorts.clear();
  m_portOwners.clear();
}

void SerialService::ClosePort(std::map<std::string, IOHandle*>::iterator port) {
  IOHandle* handle = port->second;
  m_portOwners.erase(port->first);
  m_openPorts.erase(port);
  delete handle;
}

void SerialService::OnChannelClosed(Channel* channel) {
  // Another client may open the port once its owner has gone.
  for (SerialService* service : Services()) {
    for (auto it = service->m_openPorts.begin(); it != service->m_openPorts.end();) {
      auto next = std::next(it);
      auto owner = service->m_portOwners.find(it->first);
      if (owner != service->m_portOwners.end() && owner->second == channel) service->ClosePort(it);
      it = next;
    }
  }
}

void SerialService::commandOpenPort(const char* token, TCFChannel& channel) {
  if (log_file) print_trace(LOG_AGENT, "SerialService::commandOpenPort");
  TCFInputStream& inp = channel.getInputStream();
  const std::string portID = inp.readString();
  inp.readZero();
  Properties options;
  inp.readProperties(options, &sSerialPortOptionMap);
  inp.readZero();
  inp.readComplete();
  TCFOutputStream& out = channel.getOutputStream();
  auto fail = [&](int code, const char* message = nullptr) { out.writeCompleteReply(token, code, 2, message); };

  if (!m_bridge) return fail(ERR_UNSUPPORTED);
  if (auto it = m_openPorts.find(portID); it != m_openPorts.end()) {
    if (!it->second->IsClosed()) return fail(ERR_ALREADY_ATTACHED);
    // Its worker ended on a failure: the port opens afresh.
    ClosePort(it);
  }
  // A negative size would be read as an endless chunk.
  const int inputChunk = ChunkSize(options, "portReadRate");
  const int outputChunk = ChunkSize(options, "portWriteRate");
  if (inputChunk < 0) return fail(ERR_OTHER, "portReadRate gives a negative chunk size");
  if (outputChunk < 0) return fail(ERR_OTHER, "portWriteRate gives a negative chunk size");

  std::unique_ptr<IOHandle> handle;
  try {
    handle.reset(m_bridge->Open(portID.c_str(), options));
  } catch (const AgentException& e) {
    return fail(ERR_OTHER, e.what());
  }
  if (log_file) print_trace(LOG_AGENT, "SerialService::commandOpenPort Port: %s", portID.c_str());

  std::unique_ptr<IOVirtualStreamAdapter> input, output;
  try {
    input = std::make_unique<IOVirtualStreamAdapter>(portID, kStreamType, handle.get(), kInputBufferSize,
                                                     static_cast<uint64_t>(inputChunk), true);
    output = std::make_unique<IOVirtualStreamAdapter>(portID, kStreamType, handle.get(), kOutputBufferSize,
                                                      static_cast<uint64_t>(outputChunk), false);
  } catch (const AgentException& e) {
    return fail(ERR_OTHER, e.what());
  }
  const std::string inputID = input->GetID();
  const std::string outputID = output->GetID();
  handle->SetStreams(input.release(), output.release());

  auto* info = new IOHandle::StreamThreadInfo{portID, handle.get()};
  if (handle->StartThread(info) != 0) {
    delete info;
    return fail(ERR_OTHER, "cannot start the port's worker thread");
  }
  m_openPorts[portID] = handle.release();
  m_portOwners[portID] = channel.getChannel();

  out.writeReplyHeader(token);
  out.writeZero();
  out.writeString(inputID);
  out.writeZero();
  out.writeString(outputID);
  out.writeZero();
  out.writeComplete();
}

void SerialService::commandClosePort(const char* token, TCFChannel& channel) {
  LogTrace trace("SerialService::commandClosePort", "token: %s", token);
  TCFInputStream& inp = channel.getInputStream();
  const std::string portID = inp.readString();
  inp.readZero();
  inp.readComplete();
  TCFOutputStream& out = channel.getOutputStream();

  if (!m_bridge) return out.writeCompleteReply(token, ERR_UNSUPPORTED);
  auto it = m_openPorts.find(portID);
  if (it == m_openPorts.end()) return out.writeCompleteReply(token, ERR_NOT_ACTIVE);
  // Another client's close would end the owner's streams under it.
  if (auto owner = m_portOwners.find(portID); owner != m_portOwners.end() && owner->second != channel.getChannel()) {
    const std::string refusal = "port " + portID + " belongs to another client";
    return out.writeCompleteReply(token, ERR_ALREADY_ATTACHED, 0, refusal.c_str());
  }
  ClosePort(it);
  out.writeCompleteReply(token, 0);
}
