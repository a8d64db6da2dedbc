// The agent the Streams wire tests drive: the framework, the "Streams"
// service, and a "StreamsTest" service that plays the agent's side of the
// streams (create, delete, add, get) and records the callbacks they got.
#include <map>
#include <string>
#include <vector>

#include "agent_framework/AgentFramework.h"
#include "agent_framework/StreamsService.h"

namespace {

// Its address is handed to the stream as the callback argument, so it lives on the heap and must
// outlast the stream.
struct Endpoint {
  VirtualStream* stream = nullptr;
  Json::Value callbacks{Json::arrayValue};  // the events, in order
};

// Owns the endpoints, keyed by the ID the stream reports. An entry is added after a successful
// create and leaves through Delete or the service's destructor.
std::map<std::string, Endpoint*> gEndpoints;

void OnStreamEvent(VirtualStream*, int event, void* arg) {
  static_cast<Endpoint*>(arg)->callbacks.append(event);
}

// The handlers read their arguments up to readComplete before they touch a stream, so a malformed
// request changes nothing.
class StreamsTestService : public BaseVRXTCFService {
 public:
  explicit StreamsTestService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "StreamsTest") {
    AddCommand("create", &StreamsTestService::Create);
    AddCommand("delete", &StreamsTestService::Delete);
    AddCommand("add", &StreamsTestService::Add);
    AddCommand("get", &StreamsTestService::Get);
    AddCommand("state", &StreamsTestService::State);
  }
  // The stream goes before its endpoint, because a callback during deletion would still use the
  // endpoint.
  ~StreamsTestService() override {
    for (auto& e : gEndpoints) {
      virtual_stream_delete(e.second->stream);
      delete e.second;
    }
    gEndpoints.clear();
  }

 private:
  // Writes the form with one result: header, empty error slot, result, zero, end. Get has two
  // results and therefore writes its own reply.
  static void Reply(const char* token, TCFOutputStream& out, const Json::Value& v) {
    out.writeReplyHeader(token);
    out.writeError(0);
    out.writeJson(v);
    out.writeZero();
    out.writeComplete();
  }
  // Looks up with find, since operator[] would add a null entry for an unknown ID. The exception
  // leaves the handler before any part of a reply is written.
  static Endpoint* Find(const std::string& id) {
    auto it = gEndpoints.find(id);
    if (it == gEndpoints.end()) throw AgentException("unknown stream " + id, ERR_INV_CONTEXT);
    return it->second;
  }

  // {"Type", "Context", "Size", "Access"} -> the stream's ID
  void Create(const char* token, TCFChannel& ch) {
    Json::Value a = ch.getInputStream().readJson();
    ch.getInputStream().readZero();
    ch.getInputStream().readComplete();
    auto* e = new Endpoint;
    // The text pointers belong to a, which stays alive until the handler returns. The new stream
    // is stored straight into the endpoint.
    if (virtual_stream_create(a["Type"].asCString(), a["Context"].asCString(), a["Size"].asUInt64(),
                              a["Access"].asUInt(), &OnStreamEvent, e, &e->stream) != 0) {
      // The endpoint is not in the map yet, so nothing else would free it.
      delete e;
      throw AgentException("create failed");
    }
    char id[256];
    virtual_stream_get_id(e->stream, id, sizeof id);
    gEndpoints[id] = e;
    Reply(token, ch.getOutputStream(), id);
  }

  void Delete(const char* token, TCFChannel& ch) {
    std::string id = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    ch.getInputStream().readComplete();
    Endpoint* e = Find(id);
    // The order matters: the stream stops using the endpoint first, then the map forgets it, and
    // then it is freed.
    virtual_stream_delete(e->stream);
    gEndpoints.erase(id);
    delete e;
    Reply(token, ch.getOutputStream(), Json::Value());
  }

  // id, Base64 bytes, eos -> the count taken
  void Add(const char* token, TCFChannel& ch) {
    TCFInputStream& in = ch.getInputStream();
    std::string id = in.readString();
    in.readZero();
    std::vector<uint8_t> data = in.readBinaryData();
    in.readZero();
    bool eos = in.readBoolean();
    in.readZero();
    in.readComplete();
    // Starts at zero and is filled by the call. It is reported on its own because the stream may
    // take fewer bytes than were offered.
    size_t done = 0;
    // A nonzero result becomes an exception, so a count is sent back just for a call that
    // succeeded.
    if (virtual_stream_add_data(Find(id)->stream, reinterpret_cast<const char*>(data.data()), data.size(), &done,
                                eos) != 0)
      throw AgentException("add failed");
    Reply(token, ch.getOutputStream(), Json::UInt64(done));
  }

  // id, max -> {"Data": Base64, "EOS": bool}
  void Get(const char* token, TCFChannel& ch) {
    TCFInputStream& in = ch.getInputStream();
    std::string id = in.readString();
    in.readZero();
    size_t max = in.readULong();
    in.readZero();
    in.readComplete();
    // One byte more than asked, so that data() points at real storage even when max is 0. The call
    // below still gets max as its limit.
    std::vector<char> buf(max + 1);
    size_t n = 0;
    int eos = 0;
    if (virtual_stream_get_data(Find(id)->stream, buf.data(), max, &n, &eos) != 0) throw AgentException("get failed");
    std::string text;
    TCFOutputStream& out = ch.getOutputStream();
    // The header waits until the data has been read, so a failed read leaves no half-written reply
    // in the stream.
    out.writeReplyHeader(token);
    out.writeError(0);
    out.writeBinaryData(buf.data(), static_cast<int>(n));
    // The int flag is turned into a bool so that the client gets true or false, not a number.
    out.writeJson(eos != 0);
    out.writeZero();
    out.writeComplete();
  }

  // id -> {"Type", "Access", "Space", "Callbacks"}
  void State(const char* token, TCFChannel& ch) {
    std::string id = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    ch.getInputStream().readComplete();
    Endpoint* e = Find(id);
    Json::Value v;
    v["Type"] = virtual_stream_get_type(e->stream);
    v["Access"] = virtual_stream_get_access(e->stream);
    v["Space"] = Json::UInt64(virtual_stream_get_available_space(e->stream));
    // The list is copied and not cleared, so a later call shows the earlier events again with the
    // new ones after them.
    v["Callbacks"] = e->callbacks;
    Reply(token, ch.getOutputStream(), v);
  }
};

class StreamsTestAgent : public DebugAgent {
 public:
  StreamsTestAgent() : DebugAgent("Streams Test Agent") {}
  // The framework's own plugins are registered first, then the test service, and the Streams
  // service is set up last on the agent's protocol object.
  void RegisterBuiltinPlugins(AgentPluginIntf* context) override {
    DebugAgent::RegisterBuiltinPlugins(context);
    context->RegisterService(new StreamsTestService(context));
    ini_streams_service(DebugAgent::proto);
  }
};

}  // namespace

int main(int argc, char** argv) {
  StreamsTestAgent agent;
  return agent.main(argc, argv);
}
