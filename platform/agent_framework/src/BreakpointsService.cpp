// Breakpoints: each client's breakpoints, planted through the bridges of the
// connections they apply to. A breakpoint several clients set is one
// breakpoint, kept while any of them holds it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "BridgeListeners.h"
#include "DebugServices.h"
#include "DebugServiceSupport.h"
#include "JsonText.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Context.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/TCFService.h"

namespace {
// A breakpoint shared by the clients in owners. Clients edit props; bp is derived from it by
// ParseBreakpoint and is what the bridges are given.
struct Record {
  Json::Value props;                 // as the client gave them
  std::set<Channel*> owners;
  TBreakpoint bp;                    // as planted
  // The bridges whose SetBreakpoint succeeded; Unplant clears the breakpoint on just these.
  std::vector<DebugBridge*> plantedOn;
  std::string error;                 // why it is not planted everywhere it applies
};

// Every bridge lock, so sBreakPointMap never changes under a monitor.
class AllBridgesLocker {
 public:
  // Takes the locks in the order of AllBridges() and holds them until this object goes out of
  // scope.
  AllBridgesLocker() {
    for (DebugBridge* b : DebugBridge::AllBridges()) m_lockers.push_back(std::make_unique<Locker>(b));
  }

 private:
  std::vector<std::unique_ptr<Locker>> m_lockers;
};

// The contextAdded and contextChanged events carry a list, so a single breakpoint is wrapped in
// one.
Json::Value ArrayOf(const Json::Value& item) {
  Json::Value a(Json::arrayValue);
  a.append(item);
  return a;
}

// A "Location" that is an address: decimal or 0x hex.
bool ParseAddress(const Json::Value& location, unsigned long& address) {
  if (location.isUInt64()) {
    address = static_cast<unsigned long>(location.asUInt64());
    return true;
  }
  if (!location.isString()) return false;
  const std::string text = location.asString();
  // strtoull would take "-1" and wrap it to the largest value, so a leading sign is refused first.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and leaves it alone on success, so an old value
  // must be cleared.
  errno = 0;
  // Base 0 lets the prefix decide: "0x10" and "16" both give 16, and a leading zero means octal,
  // so "010" gives 8.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  address = static_cast<unsigned long>(v);
  return true;
}

// The breakpoint the properties describe; false with a text when they do not.
bool ParseBreakpoint(const std::string& id, const Json::Value& props, TBreakpoint& bp, std::string& error) {
  // Starts from defaults, so a property the client has dropped does not live on from the previous
  // version.
  bp = TBreakpoint();
  bp.id = id;
  // A missing or non-Boolean "Enabled" counts as disabled.
  bp.enabled = props["Enabled"].isBool() && props["Enabled"].asBool();
  const std::string type = props["BreakpointType"].isString() ? props["BreakpointType"].asString() : "Auto";
  // In the error returns below, the comma operator stores the text first and then returns false.
  if (type == "Software") bp.type = eBP_TYPE_SOFTWARE;
  else if (type == "Hardware") bp.type = eBP_TYPE_HARDWARE;
  else if (type == "Auto") bp.type = eBP_TYPE_AUTO;
  else return error = "Unknown breakpoint type \"" + type + "\"", false;
  if (props.isMember("AccessMode")) {
    // The mode is a bit mask, from 1 to 15; zero would watch for no access at all.
    if (!props["AccessMode"].isInt() || props["AccessMode"].asInt() <= 0 || props["AccessMode"].asInt() > 0xF)
      return error = "Invalid access mode", false;
    bp.accessMode = props["AccessMode"].asInt();
  }
  if (props.isMember("Size")) {
    if (!props["Size"].isUInt() || props["Size"].asUInt() == 0) return error = "Invalid breakpoint size", false;
    bp.size = props["Size"].asUInt();
  }
  if (!props.isMember("Location")) return error = "The breakpoint has no location", false;
  if (!ParseAddress(props["Location"], bp.address))
    return error = "Location " + JsonToText(props["Location"]) + " is not an address", false;
  return true;
}

// Holds the breakpoints of all clients in one table. Commands edit a Record, and Apply then
// replants it and sends its status; new and removed bridges and closed channels act on the same
// table.
class BreakpointsService : public BaseVRXTCFService {
 public:
  explicit BreakpointsService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "Breakpoints") {
    sInstance = this;
    AddCommand("add", &BreakpointsService::Add);
    AddCommand("change", &BreakpointsService::Change);
    AddCommand("remove", &BreakpointsService::Remove);
    AddCommand("enable", &BreakpointsService::Enable);
    AddCommand("disable", &BreakpointsService::Disable);
    AddCommand("set", &BreakpointsService::Set);
    AddCommand("getIDs", &BreakpointsService::GetIDs);
    AddCommand("getProperties", &BreakpointsService::GetProperties);
    AddCommand("getStatus", &BreakpointsService::GetStatus);
    AddCommand("getCapabilities", &BreakpointsService::GetCapabilities);
    // The listeners are not taken out of the list when the service goes. They reach it through
    // sInstance instead of capturing this, so after that they do nothing.
    BridgeListeners().push_back(BridgeListener{[](DebugBridge* b) {
                                                 if (sInstance) sInstance->BridgeAdded(b);
                                               },
                                               [](DebugBridge* b) {
                                                 if (sInstance) sInstance->BridgeRemoved(b);
                                               }});
  }
  ~BreakpointsService() override {
    // Leaves the pointer alone when a later instance has already taken it over.
    if (sInstance == this) sInstance = nullptr;
  }

  static BreakpointsService* sInstance;

  void ChannelClosed(Channel* channel) {
    // The IDs are collected first because Forget erases from m_table, which must not happen while
    // the loop walks it.
    std::vector<std::string> gone;
    for (auto& [id, r] : m_table)
      if (r.owners.erase(channel) && r.owners.empty()) gone.push_back(id);
    Forget(gone);
  }

 private:
  // --- planting ---------------------------------------------------------

  static bool AppliesTo(const Json::Value& props, DebugBridge* bridge) {
    // Without a "ContextIds" list the breakpoint applies to every bridge; an empty list applies to
    // none.
    const Json::Value& ids = props["ContextIds"];
    if (!ids.isArray()) return true;
    for (const Json::Value& id : ids) {
      Context* c = id.isString() ? ContextManager::findContext(id.asString()) : nullptr;
      // Contexts are compared by their device context, so naming any context below a device
      // selects that device's bridge. Unknown IDs are skipped.
      if (c && DebugBridge::getDeviceContext(c) == bridge->GetConnectedContext()) return true;
    }
    return false;
  }

  void Unplant(Record& r) {
    AllBridgesLocker lock;
    // A non-null ERROR_STRING is a failure. It is only logged, and the bridge is forgotten either
    // way.
    for (DebugBridge* b : r.plantedOn)
      if (ERROR_STRING e = b->ClearBreakpoint(&r.bp)) b->WriteLogMessage(e);
    r.plantedOn.clear();
    DebugBridge::sBreakPointMap.erase(r.bp.id);
  }

  // Plants the breakpoint on every connection it applies to and is not yet on.
  void Plant(Record& r, const std::vector<DebugBridge*>& bridges) {
    AllBridgesLocker lock;
    for (DebugBridge* b : bridges) {
      if (!r.bp.enabled || !AppliesTo(r.props, b)) continue;
      // Skipping bridges that already have it lets BridgeAdded call Plant without planting twice.
      if (std::find(r.plantedOn.begin(), r.plantedOn.end(), b) != r.plantedOn.end()) continue;
      if (ERROR_STRING e = b->SetBreakpoint(&r.bp)) {
        // One failing bridge does not stop the others; when several fail, the last text is the one
        // reported.
        r.error = e;
        continue;
      }
      r.plantedOn.push_back(b);
      // One entry per ID, however many bridges hold it. It goes in Unplant, or in BridgeRemoved
      // with the last bridge.
      DebugBridge::sBreakPointMap[r.bp.id] = r.bp;
    }
  }

  // Takes the properties, plants what they describe and reports the status.
  void Apply(const std::string& id, Record& r) {
    // Must come before ParseBreakpoint, which overwrites the r.bp that ClearBreakpoint needs to be
    // given as it was planted.
    Unplant(r);
    r.error.clear();
    if (ParseBreakpoint(id, r.props, r.bp, r.error)) Plant(r, DebugBridge::AllBridges());
    SendStatus(id, r);
  }

  // "Error" and "Instances" can appear together, when one bridge took the breakpoint and another
  // refused it. A valid but disabled breakpoint gives an empty object.
  Json::Value Status(const Record& r) const {
    Json::Value status(Json::objectValue);
    if (!r.error.empty()) status["Error"] = r.error;
    Json::Value instances(Json::arrayValue);
    for (DebugBridge* b : r.plantedOn) {
      Json::Value i(Json::objectValue);
      i["LocationContext"] = b->GetConnectedContext() ? b->GetConnectedContext()->GetID() : "";
      i["Address"] = static_cast<Json::UInt64>(r.bp.address);
      i["Size"] = r.bp.size;
      // Any type other than software is reported as "Hardware", including one still set to auto.
      i["BreakpointType"] = r.bp.type == eBP_TYPE_SOFTWARE ? "Software" : "Hardware";
      instances.append(i);
    }
    if (!instances.empty()) status["Instances"] = instances;
    return status;
  }

  void SendStatus(const std::string& id, const Record& r) {
    EventClientNotifier::SendEvent("Breakpoints", "status", {Json::Value(id), Status(r)});
  }

  void BridgeAdded(DebugBridge* bridge) {
    for (auto& [id, r] : m_table) {
      if (!r.bp.enabled || !AppliesTo(r.props, bridge)) continue;
      // Passes just the new bridge, so the breakpoint is not touched where it is already planted.
      Plant(r, {bridge});
      SendStatus(id, r);
    }
  }

  void BridgeRemoved(DebugBridge* bridge) {
    // Only the bookkeeping changes here, with no ClearBreakpoint on the departing bridge. The
    // locks are needed because sBreakPointMap may lose an entry.
    AllBridgesLocker lock;
    for (auto& [id, r] : m_table) {
      auto it = std::find(r.plantedOn.begin(), r.plantedOn.end(), bridge);
      if (it == r.plantedOn.end()) continue;
      r.plantedOn.erase(it);
      if (r.plantedOn.empty()) DebugBridge::sBreakPointMap.erase(id);
      SendStatus(id, r);
    }
  }

  // Drops breakpoints that have no owner left. The IDs must be in m_table, since indexing would
  // otherwise insert a record.
  void Forget(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    Json::Value list(Json::arrayValue);
    for (const std::string& id : ids) {
      // Needs the record's bridge list, so it has to run before the erase.
      Unplant(m_table[id]);
      m_table.erase(id);
      list.append(id);
    }
    EventClientNotifier::SendEvent("Breakpoints", "contextRemoved", {list});
  }

  // --- commands ---------------------------------------------------------

  static std::string IdOf(const Json::Value& props) {
    if (!props.isObject() || !props["ID"].isString() || props["ID"].asString().empty())
      throw AgentException("A breakpoint needs an \"ID\"", ERR_INV_FORMAT);
    return props["ID"].asString();
  }

  static std::vector<std::string> ReadIDs(TCFInputStream& in) {
    Json::Value list = ReadJsonArgument(in);
    in.readComplete();
    std::vector<std::string> ids;
    if (!list.isArray()) throw AgentException("A list of breakpoint IDs is expected", ERR_INV_FORMAT);
    for (const Json::Value& id : list) {
      if (!id.isString()) throw AgentException("A list of breakpoint IDs is expected", ERR_INV_FORMAT);
      ids.push_back(id.asString());
    }
    return ids;
  }

  // Gives a reference into m_table, valid until that ID is erased; an unknown ID ends the command
  // with an exception.
  Record& Known(const std::string& id) {
    auto it = m_table.find(id);
    if (it == m_table.end()) throw AgentException("Unknown breakpoint " + id, ERR_INV_CONTEXT);
    return it->second;
  }

  // Adds the client's breakpoint, or its claim on one another client set.
  void AddOne(Channel* channel, const Json::Value& props) {
    // Throws on a bad ID before m_table is touched, so no empty record is left behind.
    const std::string id = IdOf(props);
    // Has to be asked before the indexing below, which inserts the ID.
    const bool known = m_table.count(id) != 0;
    Record& r = m_table[id];
    r.owners.insert(channel);
    // The latest properties replace those of the other owners too, as they all share one record.
    r.props = props;
    // Sent before Apply, so that clients hear of the breakpoint before its first status.
    EventClientNotifier::SendEvent("Breakpoints", known ? "contextChanged" : "contextAdded", {ArrayOf(props)});
    Apply(id, r);
  }

  void Add(const char* token, TCFChannel& ch) {
    Json::Value props = ReadJsonArgument(ch.getInputStream());
    ch.getInputStream().readComplete();
    // A failure to plant does not fail the command; it shows only in the status event and in
    // getStatus.
    AddOne(ch.getChannel(), props);
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }

  void Change(const char* token, TCFChannel& ch) {
    Json::Value props = ReadJsonArgument(ch.getInputStream());
    ch.getInputStream().readComplete();
    const std::string id = IdOf(props);
    Record& r = Known(id);
    // The owners stay as they were: changing a breakpoint does not claim it.
    r.props = props;
    EventClientNotifier::SendEvent("Breakpoints", "contextChanged", {ArrayOf(props)});
    Apply(id, r);
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }

  void Remove(const char* token, TCFChannel& ch) {
    std::vector<std::string> gone;
    for (const std::string& id : ReadIDs(ch.getInputStream())) {
      auto it = m_table.find(id);
      // The erase returns 0 for an ID this client does not hold or has listed twice, so an ID is
      // collected at most once. Unknown IDs are ignored.
      if (it != m_table.end() && it->second.owners.erase(ch.getChannel()) && it->second.owners.empty()) gone.push_back(id);
    }
    Forget(gone);
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }

  void SetEnabled(const char* token, TCFChannel& ch, bool enabled) {
    std::vector<std::string> ids = ReadIDs(ch.getInputStream());
    for (const std::string& id : ids) Known(id);  // all or none
    Json::Value changed(Json::arrayValue);
    for (const std::string& id : ids) {
      Record& r = m_table[id];
      r.props["Enabled"] = enabled;
      changed.append(r.props);
    }
    // One event covers the whole list, while Apply below sends a status for each ID.
    if (!ids.empty()) EventClientNotifier::SendEvent("Breakpoints", "contextChanged", {changed});
    for (const std::string& id : ids) Apply(id, m_table[id]);
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }
  void Enable(const char* token, TCFChannel& ch) { SetEnabled(token, ch, true); }
  void Disable(const char* token, TCFChannel& ch) { SetEnabled(token, ch, false); }

  // Replaces the client's whole table.
  void Set(const char* token, TCFChannel& ch) {
    Json::Value list = ReadJsonArgument(ch.getInputStream());
    ch.getInputStream().readComplete();
    // Null works as an empty list, which gives up all of this client's breakpoints.
    if (!list.isNull() && !list.isArray()) throw AgentException("A list of breakpoints is expected", ERR_INV_FORMAT);
    std::set<std::string> wanted;
    // Checks every ID before anything changes, so one bad entry leaves the table as it was.
    for (const Json::Value& props : list) wanted.insert(IdOf(props));
    std::vector<std::string> gone;
    for (auto& [id, r] : m_table)
      if (!wanted.count(id) && r.owners.erase(ch.getChannel()) && r.owners.empty()) gone.push_back(id);
    Forget(gone);
    // Breakpoints that were already there go through Apply as well, so they are unplanted and
    // planted anew.
    for (const Json::Value& props : list) AddOne(ch.getChannel(), props);
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }

  void GetIDs(const char* token, TCFChannel& ch) {
    ch.getInputStream().readComplete();
    Json::Value ids(Json::arrayValue);
    // Lists the breakpoints of all clients, ordered by ID.
    for (auto& [id, r] : m_table) ids.append(id);
    ReplyWithResults(ch.getOutputStream(), token, nullptr, {ids});
  }

  void GetProperties(const char* token, TCFChannel& ch) {
    Record& r = Known(ReadStringArgument(ch.getInputStream()));
    ch.getInputStream().readComplete();
    // These are the client's properties, except that enable and disable rewrite "Enabled" in them.
    ReplyWithResults(ch.getOutputStream(), token, nullptr, {r.props});
  }

  void GetStatus(const char* token, TCFChannel& ch) {
    Record& r = Known(ReadStringArgument(ch.getInputStream()));
    ch.getInputStream().readComplete();
    ReplyWithResults(ch.getOutputStream(), token, nullptr, {Status(r)});
  }

  void GetCapabilities(const char* token, TCFChannel& ch) {
    std::string id = ReadStringArgument(ch.getInputStream());
    ch.getInputStream().readComplete();
    // A given ID must exist, but the answer is the same for each context; an empty ID skips the
    // check.
    if (!id.empty()) FindContextOrThrow(id);
    Json::Value caps(Json::objectValue);
    caps["ID"] = id;
    caps["BreakpointType"] = true;
    caps["Location"] = true;
    caps["ContextIds"] = true;
    caps["AccessMode"] = eAccessRead | eAccessWrite | eAccessExecute;
    for (const char* no : {"Condition", "FileLine", "ContextNames", "StopGroup", "Temporary", "IgnoreCount"})
      caps[no] = false;
    ReplyWithResults(ch.getOutputStream(), token, nullptr, {caps});
  }

  // Keyed by breakpoint ID. A map keeps references to a Record valid while other entries come and
  // go.
  std::map<std::string, Record> m_table;
};

BreakpointsService* BreakpointsService::sInstance = nullptr;
}  // namespace

void BreakpointsChannelClosed(Channel* channel) {
  // Does nothing before the service is constructed or after it is destroyed.
  if (BreakpointsService::sInstance) BreakpointsService::sInstance->ChannelClosed(channel);
}

TCFService* NewBreakpointsService(AgentPluginIntf* intf) { return new BreakpointsService(intf); }
