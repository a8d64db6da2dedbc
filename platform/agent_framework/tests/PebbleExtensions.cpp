/*
 * Plugs the simulated device into the agent: a bridge factory, adapter options, reset types, an
 * adapter lister and a service through which tests steer it. A connect may be made to wait inside
 * the factory, off the dispatch thread, until the service receives a release. The two sides meet
 * in a release count guarded by sHoldMutex and in atomics that can be read without a lock. The
 * other test commands act on the newest open bridge or on the adapter service.
 */
#include "PebbleExtensions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "PebbleBridge.h"
#include "agent_framework/AgentFramework.h"

namespace {
bool IsPebble(const Context* device) { return device && device->GetProperty("Family").GetString() == "PEBBLE"; }

// A connect with "HoldConnect" waits in the factory until a client sends
// Pebble.releaseConnect: a target that does not answer, for as long as a test
// needs. With "HoldBridgeLock" it waits holding the bridge lock, as a
// connect into a single-threaded adapter library does. The wait is bounded,
// so that an agent whose dispatch thread is stuck behind it still ends.
std::mutex sHoldMutex;
std::condition_variable sHoldReleased;
// Guarded by sHoldMutex. Being a count and not a flag, it keeps a release that arrives before the
// connect waits, and each release lets one connect through.
int sReleases = 0;
// Atomic, so the dispatch thread can read it without the bridge lock, which the held connect may
// own.
std::atomic<bool> sHoldingBridgeLock{false};
// Held connects whose factory has returned (a bridge made or a failure).
std::atomic<int> sHeldConnectsEnded{0};

class PebbleBridgeFactory : public DebugBridgeFactory {
 public:
  using DebugBridgeFactory::DebugBridgeFactory;
  bool IsApplicableFor(const Context* context) override { return IsPebble(GetDeviceContext(context)); }
  // On the dispatch thread a held connect would block the very command that releases it.
  bool CreatesBridgeOffDispatchThread() const override { return true; }
  DebugBridge* CreateDebugBridge(TCFChannel& channel, Properties& props) override {
    const bool held = props["HoldConnect"].GetBool();
    // Counted once the return value exists: after the bridge is made.
    struct CountEnd {
      bool held;
      // Runs on a throw as well, so a connect ended by "FailConnect" is counted too.
      ~CountEnd() {
        if (held) ++sHeldConnectsEnded;
      }
    } countEnd{held};
    if (held) {
      // Declared before the wait's own lock and only taken on request; it is let go at the end of
      // this block, before the bridge is made.
      std::unique_lock<std::recursive_mutex> bridge(DebugBridge::BridgeLock(), std::defer_lock);
      if (props["HoldBridgeLock"].GetBool()) bridge.lock();
      sHoldingBridgeLock = bridge.owns_lock();
      std::unique_lock<std::mutex> lock(sHoldMutex);
      // After 60 seconds without a release the wait gives false, no release is used up, and the
      // connect simply goes on.
      if (sHoldReleased.wait_for(lock, std::chrono::seconds(60), [] { return sReleases > 0; })) --sReleases;
      sHoldingBridgeLock = false;
    }
    // Read after the hold, so one connect can both wait and then fail.
    const std::string failure = props["FailConnect"].GetString();
    if (!failure.empty()) throw AgentException(failure);
    return new PebbleBridge(channel.getChannel(), !props["noDebugging"].GetBool());
  }
};

class PebbleAdapterOptions : public DebugAdapterServiceExtension {
 public:
  explicit PebbleAdapterOptions(AgentPluginIntf* intf) : DebugAdapterServiceExtension(intf) {}
  bool IsApplicableFor(const Context* context) override { return IsPebble(GetDeviceContext(context)); }
  PropertyTypeInfoMap* GetSupportedConfigOptions(Context*) override {
    // Static because the option table keeps a pointer to it, and callers get a pointer to the
    // table.
    static const PropertyEnumMap clocks = {{"fast", "Fast clock"}, {"slow", "Slow clock"}};
    static PropertyTypeInfoMap options = {{"clock", PropertyTypeInfo(&clocks)}, {"keeppower", PropertyTypeInfo(PVT_BOOL)}};
    return &options;
  }
  void GetConfig(Context* context, Properties& config) override {
    Properties& stored = Stored(context);
    // Keys already in config keep their values, since insert does not overwrite.
    config.insert(stored.begin(), stored.end());
  }
  // Merges into the stored options: keys not named stay as they were. An unknown key throws, and
  // entries handled before it stay stored.
  void SetConfig(Context* context, const Properties& config) override {
    for (const auto& [key, value] : config) {
      if (key != "clock" && key != "keeppower") throw AgentException("Unknown option " + key);
      Stored(context)[key] = value;
    }
  }

 private:
  // The defaults are created the first time a context is asked about, so reading works before any
  // SetConfig. References into the map stay valid when other contexts are added.
  Properties& Stored(Context* context) {
    auto it = m_config.find(context->GetID());
    if (it == m_config.end()) it = m_config.emplace(context->GetID(), Properties{{"clock", "fast"}, {"keeppower", true}}).first;
    return it->second;
  }
  std::map<std::string, Properties> m_config;
};

class PebbleDeviceSupport : public DeviceSupportServiceExtension {
 public:
  explicit PebbleDeviceSupport(AgentPluginIntf* intf) : DeviceSupportServiceExtension(intf) {}
  bool IsApplicableFor(const Context* context) override { return IsPebble(GetDeviceContext(context)); }
  PropertyEnumMap* GetSupportedResetTypes(DeviceContext*) override {
    // "run" is the string PebbleBridge::Reset compares with; "default" takes its other path.
    static PropertyEnumMap types = {{"default", "Hardware Reset"}, {"run", "Reset and run"}};
    return &types;
  }
};

class PebbleAdapters : public DebugAdapterFactory {
 public:
  using DebugAdapterFactory::DebugAdapterFactory;
  bool IsApplicableFor(const Context* context) override {
    return context && PropertyUtils::GetVendor(context->GetProperties()) == "Pebblecraft";
  }
  // Under the bridge lock, as a lister that asks an adapter library does.
  void ListAdapters(std::vector<Properties>& adapters) override {
    // While a connect is held with "HoldBridgeLock", this call waits here until that connect lets
    // go.
    std::lock_guard<std::recursive_mutex> lock(DebugBridge::BridgeLock());
    for (const char* serial : {"PB0001", "PB0002"})
      adapters.push_back({{"SerialNumber", serial}, {"ProductName", "Pebble Link"}, {"Vendor", "Pebblecraft"},
                          {"TransportType", "usb"}});
  }
};

class PebbleService : public BaseVRXTCFService {
 public:
  explicit PebbleService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "Pebble") {
    AddCommand("report", &PebbleService::Report);
    AddCommand("failNext", &PebbleService::FailNext);
    AddCommand("unlockAgent", &PebbleService::UnlockAgent);
    AddCommand("releaseConnect", &PebbleService::ReleaseConnect);
    AddCommand("heldConnects", &PebbleService::HeldConnects);
  }

 private:
  // For commands that make no sense without a connection; the exception reports an invalid
  // context.
  static PebbleBridge* Bridge() {
    PebbleBridge* b = PebbleBridge::Latest();
    if (!b) throw AgentException("No Pebble is connected", ERR_INV_CONTEXT);
    return b;
  }
  // The error comes before the result, which is the order the tests read as Field(2) and Field(3).
  static void Reply(const char* token, TCFOutputStream& out, const Json::Value& v) {
    out.writeReplyHeader(token);
    out.writeError(0);
    out.writeJson(v);
    out.writeZero();
    out.writeComplete();
  }
  void Report(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    PebbleBridge* b = PebbleBridge::Latest();
    // With no bridge open the answer is JSON null and not an error, so polling "running" after a
    // disconnect reads as false.
    Reply(token, ch.getOutputStream(), b ? b->Report() : Json::Value());
  }
  // From another thread, as a bridge whose link broke calls it.
  void UnlockAgent(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    // The join holds back the reply until the unlock call has returned.
    std::thread(&DebugAdapterService::unlockAgent).join();
    Reply(token, ch.getOutputStream(), true);
  }
  void ReleaseConnect(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    {
      // Counting under the mutex keeps a waiter from missing the release between testing the count
      // and going to sleep.
      std::lock_guard<std::mutex> lock(sHoldMutex);
      ++sReleases;
    }
    // Wakes every held connect; the first to find a count above zero takes it and the others wait
    // on.
    sHoldReleased.notify_all();
    Reply(token, ch.getOutputStream(), true);
  }
  // Takes neither sHoldMutex nor the bridge lock, so it answers even while a connect holds the
  // latter.
  void HeldConnects(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    Json::Value state(Json::objectValue);
    state["holdingBridgeLock"] = sHoldingBridgeLock.load();
    state["ended"] = sHeldConnectsEnded.load();
    Reply(token, ch.getOutputStream(), state);
  }
  void FailNext(const char* token, TCFChannel& ch) {
    // The name must be one a bridge operation passes to Injected, such as "Step"; any other is
    // accepted but never comes due.
    std::string op = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    std::string text = ch.getInputStream().readString();
    ch.getInputStream().readZero();
    Bridge()->FailNext(op, text);
    Reply(token, ch.getOutputStream(), true);
  }
};
}  // namespace

// Three of the extensions share the name "DebugAdapter"; each tells through IsApplicableFor which
// contexts it serves.
void RegisterPebblePlugins(AgentPluginIntf* intf) {
  intf->RegisterServiceExtension("DebugAdapter", new PebbleBridgeFactory(intf));
  intf->RegisterServiceExtension("DebugAdapter", new PebbleAdapterOptions(intf));
  intf->RegisterServiceExtension("DeviceSupport", new PebbleDeviceSupport(intf));
  intf->RegisterServiceExtension("DebugAdapter", new PebbleAdapters(intf));
  intf->RegisterService(new PebbleService(intf));
}
