// The agent the wire tests drive: the framework plus a "Test" service whose
// commands exercise replies, errors, events, delays and channel closing.
#include <atomic>
#include <cstdlib>
#include <string>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "PebbleExtensions.h"
#include "agent_framework/AgentFramework.h"

namespace {

// Answers commands that arrive over a TCF channel, with handlers that read their arguments from
// the channel's input and write to its output. Some reply before they return; others make a
// Pending, which keeps the channel locked until SendPending answers from the event queue, from a
// release command or from the destructor. Worker threads hand their replies back through
// post_event, so the held list and the claims are touched by handlers without a mutex.
// BoardService adds contexts with children, OpenService adds none, and TestAgent registers all
// three beside the framework's plug-ins and parses the command line.
class TestService : public BaseVRXTCFService {
 public:
  explicit TestService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "Test") {
    // The close listener is a plain function that gets only the channel, so it reaches the claims
    // through this pointer.
    sInstance = this;
    AddCommand("echo", &TestService::Echo);
    AddCommand("echoString", &TestService::EchoString);
    AddCommand("echoBinary", &TestService::EchoBinary);
    AddCommand("fail", &TestService::Fail);
    AddCommand("throw", &TestService::Throw);
    AddCommand("partial", &TestService::Partial);
    AddCommand("delay", &TestService::Delay);
    AddCommand("hold", &TestService::Hold);
    AddCommand("release", &TestService::Release);
    AddCommand("fromThread", &TestService::FromThread);
    AddCommand("cancel", &TestService::Cancel);
    AddCommand("props", &TestService::Props);
    AddCommand("notify", &TestService::Notify);
    AddCommand("claim", &TestService::Claim);
    AddCommand("contexts", &TestService::Contexts);
    AddCommand("events", &TestService::Events);
    AddCommand("flood", &TestService::Flood);
    add_channel_close_listener(&TestService::OnChannelClosed);
  }

  ~TestService() override {
    // Held commands are answered first, which also gives back their channel locks. The threads
    // must then be joined, because destroying a std::thread that is still joinable ends the
    // process.
    for (Pending* p : m_held) SendPending(p);
    for (std::thread& t : m_threads) t.join();
    sInstance = nullptr;
  }

 private:
  // The error field goes before the data here, and error 0 means success. SendPending uses this
  // too, so immediate and delayed replies have the same layout.
  static void ReplyJson(const char* token, TCFOutputStream& out, const Json::Value& v) {
    out.writeReplyHeader(token);
    out.writeError(0);
    out.writeJson(v);
    out.writeZero();
    out.writeComplete();
  }

  void Echo(const char* token, TCFChannel& ch) {
    Json::Value v = ch.getInputStream().readJson();
    ch.getInputStream().readZero();
    ch.getInputStream().readComplete();
    ReplyJson(token, ch.getOutputStream(), v);
  }

  // Through the plain C helpers, as agents written against them do.
  void EchoString(const char* token, TCFChannel& ch) {
    Channel* c = ch.getChannel();
    // Room for 255 characters and the terminator.
    char text[256];
    json_read_string(&c->inp, text, sizeof text);
    json_test_zero(&c->inp);
    json_test_eom(&c->inp);
    write_stringz(&c->out, "R");
    write_stringz(&c->out, token);
    // A lone zero is the empty error field, which means no error. For token 5 the reply is R, 0,
    // 5, 0, 0, the JSON string, 0 and the end marker.
    write_stream(&c->out, 0);
    json_write_string(&c->out, text);
    write_stream(&c->out, 0);
    write_stream(&c->out, MARKER_EOM);
  }

  // Data first, error after it.
  void EchoBinary(const char* token, TCFChannel& ch) {
    std::vector<uint8_t> data = ch.getInputStream().readBinaryData();
    ch.getInputStream().readZero();
    ch.getInputStream().readComplete();
    TCFOutputStream& out = ch.getOutputStream();
    out.writeReplyHeader(token);
    out.writeBinaryData(data.data(), static_cast<int>(data.size()));
    out.writeError(0, nullptr, nullptr, true);
    out.writeZero();
    out.writeComplete();
  }

  void Fail(const char* token, TCFChannel& ch) {
    int code = static_cast<int>(ch.getInputStream().readLong());
    ch.getInputStream().readZero();
    std::string text = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    // An empty text is passed as null. Codes from 0x10000 up to 0x1FFFF also carry the name
    // "Test": 0x10005 gets it, while 5 and 0x20000 get null.
    ch.getOutputStream().writeCompleteReply(token, code, 1, text.empty() ? nullptr : text.c_str(),
                                            code >= 0x10000 && code < 0x20000 ? "Test" : nullptr);
  }

  // Throws with the argument's closing zero and the message end still unread and no reply begun,
  // so both the rest of the input and the error reply fall to whoever catches the exception.
  void Throw(const char* token, TCFChannel& ch) {
    std::string text = ch.getInputStream().readString();
    throw AgentException(text, ERR_INV_CONTEXT);
  }

  // Returns with a reply begun but without an error field, data or end marker.
  void Partial(const char* token, TCFChannel& ch) { ch.getOutputStream().writeReplyHeader(token); }

  // A reply still owed. It is made by MakePending and used up by exactly one SendPending, which
  // frees it; the result may be filled in between the two, as BurstEvent and ReportCancel do.
  struct Pending {
    Channel* channel;
    std::string token;
    Json::Value result;
  };

  // Takes void* so that it can serve as an event handler as well as be called directly. The
  // argument is deleted on return, so a caller must not touch it afterwards.
  static void SendPending(void* arg) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(arg));
    // A closed channel gets no reply, but its lock is still given back. The unlock comes last
    // because the channel may go away once nobody holds it.
    if (!is_channel_closed(p->channel)) ReplyJson(p->token.c_str(), p->channel->out, p->result);
    channel_unlock(p->channel);
  }

  static Pending* MakePending(const char* token, TCFChannel& ch, Json::Value result) {
    // The lock keeps the Channel object valid after the command returns, even if the client
    // disconnects. Each call needs one SendPending to balance it.
    channel_lock(ch.getChannel());
    return new Pending{ch.getChannel(), token, std::move(result)};
  }

  // Replies after the given milliseconds (the client may be gone by then).
  void Delay(const char* token, TCFChannel& ch) {
    long long ms = ch.getInputStream().readLong();
    ch.getInputStream().readZero();
    // Event delays are in microseconds: an argument of 250 ms is posted as 250000.
    post_event_with_delay(&TestService::SendPending, MakePending(token, ch, "done"),
                          static_cast<unsigned long>(ms) * 1000);
  }

  // Replies when another command releases it: pending for as long as a test
  // needs, whatever the scheduler does.
  void Hold(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    m_held.push_back(MakePending(token, ch, "released"));
  }

  // Answers every held command, then itself.
  void Release(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    std::vector<Pending*> held;
    // Empties the member before answering, so no released command can be found there again. The
    // local list keeps its size for the reply: after two holds the result is 2, and a release with
    // nothing held answers 0.
    held.swap(m_held);
    for (Pending* p : held) SendPending(p);
    ReplyJson(token, ch.getOutputStream(), Json::Value(static_cast<Json::UInt64>(held.size())));
  }

  // Another thread posts `count` events; each records its index and whether
  // it ran on the dispatch thread; the last one replies.
  struct Burst {
    std::vector<int> order;
    bool allOnDispatch = true;
    bool threadWasDispatch = true;
    int count = 0;
    Pending* reply = nullptr;
  };
  struct BurstItem {
    Burst* burst;
    int index;
  };
  // Runs once for each posted index and frees its own item. The events run one after another, so
  // the shared Burst needs no mutex.
  static void BurstEvent(void* arg) {
    std::unique_ptr<BurstItem> item(static_cast<BurstItem*>(arg));
    Burst* b = item->burst;
    b->order.push_back(item->index);
    b->allOnDispatch = b->allOnDispatch && is_dispatch_thread();
    // With a count of 3, the first two events stop here and the third builds the reply. The order
    // is right only if the list reads 0, 1, 2.
    if (static_cast<int>(b->order.size()) < b->count) return;
    Json::Value r(Json::objectValue);
    bool inOrder = true;
    for (int i = 0; i < b->count; ++i) inOrder = inOrder && b->order[i] == i;
    r["inOrder"] = inOrder;
    r["allOnDispatch"] = b->allOnDispatch;
    r["threadWasDispatch"] = b->threadWasDispatch;
    b->reply->result = r;
    // SendPending frees the reply and the burst goes next; nothing may use either after this,
    // which is why only the last event gets here.
    SendPending(b->reply);
    delete b;
  }

  void FromThread(const char* token, TCFChannel& ch) {
    int count = static_cast<int>(ch.getInputStream().readLong());
    ch.getInputStream().readZero();
    auto* burst = new Burst;
    // At least one event must run, since the last one sends the reply and frees the burst. A count
    // of 0 or less therefore becomes 1.
    burst->count = count < 1 ? 1 : count;
    burst->reply = MakePending(token, ch, Json::Value());
    m_threads.emplace_back([burst, n = burst->count] {
      // Written before the first post, so the events see the finished value.
      burst->threadWasDispatch = is_dispatch_thread();
      // The last event frees the burst: only the copied count is read after posting.
      for (int i = 0; i < n; ++i) post_event(&TestService::BurstEvent, new BurstItem{burst, i});
    });
  }

  static void MarkFired(void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }

  struct CancelCheck {
    Pending* reply;
    int first, second, third;
  };
  // Never reset, so it counts over all cancel commands of this process.
  static std::atomic<int> sFired;
  static void ReportCancel(void* arg) {
    std::unique_ptr<CancelCheck> c(static_cast<CancelCheck*>(arg));
    Json::Value r(Json::objectValue);
    r["first"] = c->first;
    r["second"] = c->second;
    r["third"] = c->third;
    r["fired"] = sFired.load();
    c->reply->result = r;
    SendPending(c->reply);
  }

  // Posts two events and cancels both; reports later whether either ran.
  void Cancel(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    // Both events share one handler and one argument, so cancel_event cannot tell them apart by
    // these. Two are posted and three cancels follow, so the third call shows the answer when none
    // should be left.
    post_event_with_delay(&TestService::MarkFired, &sFired, 50000);
    post_event(&TestService::MarkFired, &sFired);
    auto* check = new CancelCheck{MakePending(token, ch, Json::Value()), 0, 0, 0};
    check->first = cancel_event(&TestService::MarkFired, &sFired, 0);
    check->second = cancel_event(&TestService::MarkFired, &sFired, 0);
    check->third = cancel_event(&TestService::MarkFired, &sFired, 0);
    // Reports after 200 ms, well past the 50 ms at which the delayed event would have fired had
    // its cancel failed.
    post_event_with_delay(&TestService::ReportCancel, check, 200000);
  }

  // Reads options against a type table and reports each value's kind and text.
  void Props(const char* token, TCFChannel& ch) {
    // Static because the type table keeps a pointer to this map, so the map must live as long as
    // the table.
    static const PropertyEnumMap parities = {{"even", "even"}, {"odd", "odd"}, {"none", "none"}};
    static const PropertyTypeInfoMap types = {{"baudRate", PropertyTypeInfo(PVT_INT)},
                                              {"flag", PropertyTypeInfo(PVT_BOOL)},
                                              {"name", PropertyTypeInfo(PVT_STRING)},
                                              {"parity", PropertyTypeInfo(&parities)}};
    Properties props;
    ch.getInputStream().readProperties(props, &types);
    ch.getInputStream().readZero();
    ch.getInputStream().readComplete();
    // Indexed by the numeric value of GetKind(), so the order must match that enum, and a new kind
    // needs an entry here before such a value is reported.
    static const char* const kinds[] = {"string", "bool", "int", "ulong"};
    Json::Value r(Json::objectValue);
    for (const auto& [key, value] : props) {
      r[key]["kind"] = kinds[value.GetKind()];
      r[key]["text"] = value.GetString();
    }
    ReplyJson(token, ch.getOutputStream(), r);
  }

  // contextChanged to every client, before the reply.
  void Notify(const char* token, TCFChannel& ch) {
    std::string id = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    Context* c = ContextManager::findContext(id);
    // The first notify for an id creates the context; later ones find it again and raise its Count
    // by one.
    if (!c) c = ContextManager::addContext(new Context(id));
    c->SetProperty("Count", c->GetProperty("Count").GetInt() + 1);
    EventClientNotifier::SendContextChanged("Test", c);
    ReplyJson(token, ch.getOutputStream(), Json::Value(true));
  }

  // A context that belongs to the calling client while it stays connected.
  void Claim(const char* token, TCFChannel& ch) {
    std::string id = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    ContextManager::addContext(new Context(id));
    // Remembered per channel so that OnChannelClosed can remove it. One client may claim several
    // ids.
    m_claims[ch.getChannel()].push_back(id);
    ReplyJson(token, ch.getOutputStream(), Json::Value(id));
  }

  void Contexts(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    Json::Value ids(Json::arrayValue);
    // Only root contexts are listed; children are not.
    for (Context* c : ContextManager::getRootContexts()) ids.append(c->GetID());
    ReplyJson(token, ch.getOutputStream(), ids);
  }

  // One event of each notifier kind; with "thread" true they are sent from
  // another thread, and the reply is queued after them.
  void Events(const char* token, TCFChannel& ch) {
    bool fromThread = ch.getInputStream().readBoolean();
    ch.getInputStream().readZero();
    Context* mem = ContextManager::findContext("mem");
    if (!mem) mem = ContextManager::addContext(new Context("mem"));
    // Made before any thread starts, so the channel is already locked when the other thread uses
    // the reply.
    Pending* reply = MakePending(token, ch, "sent");
    // Captures by copy because the thread can still be running after this handler has returned.
    // Both paths share this code, so the reply passes through the event queue even without a
    // thread.
    auto send = [mem, reply] {
      EventClientNotifier::SendMemoryChangedEvent(mem, 0x8000, 16);
      EventClientNotifier::SendRegisterChangedEvent(mem);
      EventClientNotifier::SendSerialError("COM3", "serial port error");
      EventClientNotifier::SendContextRemoved("Test", "gone");
      post_event(&TestService::SendPending, reply);
    };
    if (fromThread) m_threads.emplace_back(send);
    else send();
  }

  // Sends `count` events of 1 MiB to the calling client, then replies.
  void Flood(const char* token, TCFChannel& ch) {
    long long count = ch.getInputStream().readLong();
    ch.getInputStream().readZero();
    // The explicit lengths are needed because the text contains zero bytes, at which a plain C
    // string would end. The first part is 14 bytes: E, 0, Test, 0, flood, 0 and the opening quote.
    // The last part is the closing quote and a zero.
    std::string raw = std::string("E\0Test\0flood\0\"", 14) + std::string(1u << 20, 'z') + std::string("\"\0", 2);
    // Escaped once outside the loop, as every event has the same bytes.
    const std::string wire = TCFOutputStream::Escape(raw);
    for (long long i = 0; i < count; ++i) ch.getChannel()->SendMessage(wire);
    ReplyJson(token, ch.getOutputStream(), Json::Value(static_cast<Json::Int64>(count)));
  }

  // Does nothing for a channel without claims, or once the service is gone.
  static void OnChannelClosed(Channel* c) {
    if (!sInstance) return;
    auto it = sInstance->m_claims.find(c);
    if (it == sInstance->m_claims.end()) return;
    for (const std::string& id : it->second) ContextManager::removeContext(id);
    // The key is a pointer, and a later channel could get the same address; a leftover entry would
    // hand it the old client's claims.
    sInstance->m_claims.erase(it);
  }

  static TestService* sInstance;
  std::vector<std::thread> m_threads;
  std::vector<Pending*> m_held;  // commands waiting for "release"
  std::map<Channel*, std::vector<std::string>> m_claims;
};

TestService* TestService::sInstance = nullptr;
std::atomic<int> TestService::sFired{0};

// A service with contexts of its own: boards, each with one core that is
// made when the board's children are first listed.
class BoardService : public VRXTCFService {
 public:
  explicit BoardService(AgentPluginIntf* intf) : VRXTCFService(intf, "Boards") {
    AddCommand("add", &BoardService::Add);
    AddCommand("remove", &BoardService::Remove);
    AddCommand("lock", &BoardService::LockBoard);
  }

  void ensureChildrenInitialized(Context* parent) override {
    // The child count makes repeated listings harmless: board "b1" gets "b1.core" the first time
    // and nothing while that child exists. Contexts of another ContextType are left alone.
    if (parent && parent->GetChildCount() == 0 && parent->GetProperty("ContextType").GetString() == "Boards") {
      Properties core = {{"ID", parent->GetID() + ".core"}, {"Name", "core"}};
      addAndNotify(createContext(parent, core));
    }
  }

 private:
  void Add(const char* token, TCFChannel& ch) {
    Properties props;
    ch.getInputStream().readProperties(props);
    ch.getInputStream().readZero();
    // The null parent makes the board a root context. It is announced before the reply is written.
    addAndNotify(createContext(nullptr, props));
    ch.getOutputStream().writeCompleteReply(token, 0);
  }

  // Reads the id and its closing zero, so a handler calls this once, with the input at the start
  // of its arguments. It never returns an unrecognized context: it throws, and the caller's reply
  // is then not written.
  Context* Board(TCFChannel& ch) {
    std::string id = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    Context* c = ContextManager::findContext(id);
    // An unknown id gives a null context, so isContextRecognized has to answer for null as well.
    if (!isContextRecognized(c)) throw AgentException("No board " + id, ERR_INV_CONTEXT);
    return c;
  }

  void Remove(const char* token, TCFChannel& ch) {
    Context* c = Board(ch);
    // The pointer must not be used after this call, as the context may be gone.
    removeAndNotify(c);
    ch.getOutputStream().writeCompleteReply(token, 0);
  }

  void LockBoard(const char* token, TCFChannel& ch) {
    // The lock outlasts the command; no command of this service gives it back.
    Board(ch)->Lock();
    ch.getOutputStream().writeCompleteReply(token, 0);
  }
};

// Recognises everything and makes nothing, as a service without contexts
// of its own built on the context service does.
class OpenService : public VRXTCFService {
 public:
  explicit OpenService(AgentPluginIntf* intf) : VRXTCFService(intf, "Open") {}
  // Does not look at the pointer, so even null is recognized.
  bool isContextRecognized(const Context*) override { return true; }
  bool isParentContextRecognized(const Context*) override { return true; }
  const char* getUniqueChildType() override { return nullptr; }
  Context* createContext(Context*, const Properties&) override { return nullptr; }
};

class TestAgent : public DebugAgent {
 public:
  TestAgent() : DebugAgent("Test Agent") {}
  const char* getArchitecture() override { return "test"; }
  // Options of its own ("-max-clients N", "-hello-timeout MS"), which may stand among the
  // framework's.
  void parseArguments(int& argc, char** argv) override {
    // The program name is stored and shifted away first, or the loop would take it for an option.
    options.program = argv[0];
    argv0 = argv[0];
    shift(argc, argv);
    while (argc > 0 && argv[0]) {
      if (std::string(argv[0]) == "-max-clients") {
        const char* n = nextArgument(argc, argv);
        // For "-max-clients 4" this stores 4. Text that does not start with a number gives 0.
        if (n) options.maxChannels = std::atoi(n);
        else reportArgumentError("option -max-clients needs a value");
      } else if (std::string(argv[0]) == "-hello-timeout") {
        const char* n = nextArgument(argc, argv);
        if (n) options.helloTimeoutMs = std::atoi(n);
        else reportArgumentError("option -hello-timeout needs a value");
      } else {
        // The framework's parser must take at least one argument here, or the loop would not end.
        // It gets argc and argv by reference or pointer as they stand, and the loop looks again
        // for options of our own at whatever it leaves.
        DebugAgent::parseArguments(argc, argv);
      }
    }
  }
  void RegisterBuiltinPlugins(AgentPluginIntf* context) override {
    DebugAgent::RegisterBuiltinPlugins(context);
    context->RegisterService(new TestService(context));
    context->RegisterService(new BoardService(context));
    context->RegisterService(new OpenService(context));
    RegisterPebblePlugins(context);
  }
};

}  // namespace

int main(int argc, char** argv) {
  TestAgent agent;
  return agent.main(argc, argv);
}
