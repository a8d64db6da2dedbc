// Memory: the connections' memory contexts, read, written and filled.
#include <limits>

#include "Base64.h"
#include "DebugServices.h"
#include "DebugServiceSupport.h"
#include "JsonText.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/VRXTCFService.h"

namespace {
// The most one command moves; larger requests are refused, not truncated.
constexpr unsigned long long kMaxTransfer = 1u << 20;

// Error-address entry flags.
constexpr int kStatInvalid = 0x02, kStatCannotRead = 0x04, kStatCannotWrite = 0x08;

// One checked transfer. ReadRequest returns it only when the memory context and its bridge exist
// and address + size fits an unsigned long.
struct Request {
  MemoryInAgent* memory;
  DebugBridge* bridge;
  unsigned long address;
  unsigned size;
};

class MemoryService : public VRXTCFService {
 public:
  explicit MemoryService(AgentPluginIntf* intf) : VRXTCFService(intf, "Memory") {
    AddCommand("get", &MemoryService::Get);
    AddCommand("set", &MemoryService::Set);
    AddCommand("fill", &MemoryService::Fill);
  }

  bool isContextRecognized(const Context* context) override {
    return dynamic_cast<const MemoryInAgent*>(context) != nullptr;
  }
  // A null parent is the top level: the memory spaces of every device.
  bool isParentContextRecognized(const Context* parent) override {
    return !parent || dynamic_cast<const DeviceContext*>(parent) || isContextRecognized(parent);
  }
  // The spaces of the connected devices (not of one whose connect is still on).
  std::vector<Context*> getTopLevelContexts() override { return ConnectedDevicesChildren(*this); }

 private:
  // "id" addr word_size byte_count mode, as given.
  struct Arguments {
    std::string id;
    unsigned long long address = 0;
    unsigned long long size = 0;
  };
  static Arguments ReadArguments(TCFInputStream& in) {
    Arguments a;
    a.id = ReadStringArgument(in);
    a.address = in.readULong();
    in.readZero();
    in.readULong();  // word size: every space here is byte addressed
    in.readZero();
    a.size = in.readULong();
    in.readZero();
    in.readULong();  // mode
    in.readZero();
    return a;
  }
  static Request Resolve(const Arguments& a) {
    auto* memory = dynamic_cast<MemoryInAgent*>(FindContextOrThrow(a.id));
    if (!memory) throw AgentException("Not a memory context: " + a.id, ERR_INV_CONTEXT);
    if (a.size > kMaxTransfer)
      throw AgentException("At most " + std::to_string(kMaxTransfer) + " bytes per command", ERR_INV_DATA_SIZE);
    if (a.address > std::numeric_limits<unsigned long>::max() - a.size)
      throw AgentException("The range passes the end of the address space", ERR_INV_ADDRESS);
    return Request{memory, BridgeOrThrow(memory), static_cast<unsigned long>(a.address),
                   static_cast<unsigned>(a.size)};
  }
  static Request ReadRequest(TCFInputStream& in) { return Resolve(ReadArguments(in)); }

  // The error-address list of a failed transfer: the whole range, with the text.
  static Json::Value ErrorAddresses(const Request& r, ERROR_STRING error, int stat) {
    // Success gives a null value, which still takes its place in the reply.
    if (!error) return Json::Value();
    Json::Value range(Json::objectValue);
    // The bridge reports only a text, not where the transfer failed, so the entry covers the whole
    // requested range.
    range["addr"] = static_cast<Json::UInt64>(r.address);
    range["size"] = r.size;
    range["stat"] = stat;
    range["msg"] = MakeErrorReport(ERR_OTHER, error, nullptr);
    Json::Value list(Json::arrayValue);
    list.append(range);
    return list;
  }

  void Get(const char* token, TCFChannel& ch) {
    TCFOutputStream& out = ch.getOutputStream();
    Request r{};
    Arguments args;
    try {
      args = ReadArguments(ch.getInputStream());
      ch.getInputStream().readComplete();
      r = Resolve(args);
    } catch (const AgentException& x) {
      // Data first here, also on a refusal, and as long as asked (zeros):
      // a client takes its length without looking at the error. Malformed
      // arguments or a refused size leave no length to honour.
      const std::vector<uint8_t> zeros(args.size <= kMaxTransfer ? args.size : 0);
      out.writeReplyHeader(token);
      out.writeBinaryData(zeros.data(), static_cast<int>(zeros.size()));
      out.writeError(x.GetCode(), x.what());
      out.writeStringZ("null");
      out.writeComplete();
      return;
    }
    std::vector<uint8_t> data(r.size);
    ERROR_STRING e = r.size ? r.bridge->GetMemory(r.memory, r.address, data.data(), r.size) : nullptr;
    // The data comes first and always has the full length (zeros where unread).
    if (e) std::fill(data.begin(), data.end(), 0);
    out.writeReplyHeader(token);
    out.writeBinaryData(data.data(), static_cast<int>(data.size()));
    out.writeError(e ? ERR_OTHER : 0, e);
    out.writeJson(ErrorAddresses(r, e, kStatInvalid | kStatCannotRead));
    out.writeZero();
    out.writeComplete();
  }

  // The common end of Set and Fill. The bridge is told to take r.size bytes, so data must hold
  // that many: Set compares the two sizes, and Fill creates the buffer with that size.
  void Write(const char* token, TCFChannel& ch, const Request& r, std::vector<uint8_t>& data) {
    ERROR_STRING e = r.size ? r.bridge->SetMemory(r.memory, r.address, data.data(), r.size) : nullptr;
    ReplyWithResults(ch.getOutputStream(), token, e, {ErrorAddresses(r, e, kStatInvalid | kStatCannotWrite)});
  }

  void Set(const char* token, TCFChannel& ch) {
    TCFInputStream& in = ch.getInputStream();
    Request r = ReadRequest(in);
    std::vector<uint8_t> data = in.readBinaryData();
    in.readZero();
    in.readComplete();
    // Checked once the whole command has been read and before the bridge is called, so a mismatch
    // changes no memory.
    if (data.size() != r.size)
      throw AgentException("byte_count is " + std::to_string(r.size) + " but " + std::to_string(data.size()) +
                               " bytes were given",
                           ERR_INV_DATA_SIZE);
    Write(token, ch, r, data);
  }

  void Fill(const char* token, TCFChannel& ch) {
    TCFInputStream& in = ch.getInputStream();
    Request r = ReadRequest(in);
    Json::Value pattern = ReadJsonArgument(in);
    in.readComplete();
    std::vector<uint8_t> bytes;
    if (pattern.isArray())
      for (const Json::Value& b : pattern)
        if (b.isUInt() && b.asUInt() <= 0xFF) bytes.push_back(static_cast<uint8_t>(b.asUInt()));
    // Elements that are not numbers from 0 to 255 were left out above, so a difference in size
    // reveals them: [1, 300] yields one byte for two elements and is refused.
    if (!pattern.isArray() || pattern.empty() || bytes.size() != pattern.size())
      throw AgentException("The fill pattern must be a non-empty array of byte values", ERR_INV_FORMAT);
    std::vector<uint8_t> data(r.size);
    // The pattern starts at the first address, repeats, and is cut at the end of the range: [1, 2,
    // 3] over 5 bytes writes 1 2 3 1 2.
    for (size_t i = 0; i < data.size(); ++i) data[i] = bytes[i % bytes.size()];
    Write(token, ch, r, data);
  }
};
}  // namespace

TCFService* NewMemoryService(AgentPluginIntf* intf) { return new MemoryService(intf); }
