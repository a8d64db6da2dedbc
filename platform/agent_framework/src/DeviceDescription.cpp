#include "agent_framework/DeviceDescription.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JsonText.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/Helpers.h"
#include "agent_framework/Logging.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/RegisterInAgent.h"

namespace {
[[noreturn]] void Fault(const std::string& path, const std::string& what) {
  throw AgentException("device description " + path + ": " + what, ERR_INV_FORMAT);
}

void RequireString(const std::string& path, const Json::Value& obj, const char* key, const std::string& where) {
  // A missing key reads as a null value, so absence, a wrong type and an empty text all end in the
  // same message.
  if (!obj[key].isString() || obj[key].asString().empty()) Fault(path, where + ": \"" + key + "\" must be a non-empty text");
}

void RequireUnsigned(const std::string& path, const Json::Value& obj, const char* key, const std::string& where) {
  // isIntegral alone would let negative numbers through: -1 is integral but fails isUInt64. A
  // number such as 16.0 passes both, since it has no fraction.
  if (!obj[key].isIntegral() || !obj[key].isUInt64()) Fault(path, where + ": \"" + key + "\" must be an unsigned number");
}

// Memory suffixes defined by the description, for checking references.
void CheckMemories(const std::string& path, const Json::Value& list, std::vector<std::string>& ids) {
  if (list.isNull()) return;
  if (!list.isArray()) Fault(path, "\"Memories\" must be an array");
  for (const Json::Value& m : list) {
    if (!m.isObject()) Fault(path, "a memory must be an object");
    RequireString(path, m, "ID", "memory");
    const std::string where = "memory " + m["ID"].asString();
    RequireString(path, m, "Specifier", where);
    RequireUnsigned(path, m, "StartBound", where);
    RequireUnsigned(path, m, "EndBound", where);
    if (m["StartBound"].asUInt64() > m["EndBound"].asUInt64()) Fault(path, where + ": StartBound is above EndBound");
    // The ids list is shared by the whole recursion, so an ID must be unique across all nesting
    // levels, not just among siblings. CreateMemories builds the context ID from the device and
    // this ID alone, and two equal ones would collide.
    if (std::find(ids.begin(), ids.end(), m["ID"].asString()) != ids.end()) Fault(path, where + " is defined twice");
    ids.push_back(m["ID"].asString());
    // A memory without children has a null value here, which the first check of the nested call
    // accepts; that ends the recursion.
    CheckMemories(path, m["Children"], ids);
  }
}

// Needs the complete list CheckMemories collected, nested memories included, because a register
// may name a memory of any depth.
void CheckGroups(const std::string& path, const Json::Value& list, const std::vector<std::string>& memories) {
  if (list.isNull()) return;
  if (!list.isArray()) Fault(path, "\"RegisterGroups\" must be an array");
  for (const Json::Value& g : list) {
    if (!g.isObject()) Fault(path, "a register group must be an object");
    RequireString(path, g, "ID", "register group");
    RequireString(path, g, "Name", "register group " + g["ID"].asString());
    if (!g["Properties"].isNull() && !g["Properties"].isObject()) Fault(path, "group properties must be an object");
    // Unlike the optional Properties, this array has to be present; an empty one is enough.
    if (!g["Registers"].isArray()) Fault(path, "register group " + g["ID"].asString() + ": \"Registers\" must be an array");
    for (const Json::Value& r : g["Registers"]) {
      if (!r.isObject()) Fault(path, "a register must be an object");
      RequireString(path, r, "Name", "register");
      const std::string where = "register " + r["Name"].asString();
      RequireUnsigned(path, r, "Size", where);
      // The upper limit also keeps the value within what ApplyTo later reads with asUInt.
      if (r["Size"].asUInt64() == 0 || r["Size"].asUInt64() > 64) Fault(path, where + ": Size must be 1 to 64");
      if (r.isMember("MemoryAddress")) RequireUnsigned(path, r, "MemoryAddress", where);
      if (r.isMember("MemoryContext")) {
        RequireString(path, r, "MemoryContext", where);
        if (std::find(memories.begin(), memories.end(), r["MemoryContext"].asString()) == memories.end())
          Fault(path, where + ": unknown MemoryContext " + r["MemoryContext"].asString());
      }
      // Optional fields are checked by type only when present. ApplyTo hands them on as ordinary
      // properties.
      if (r.isMember("Page") && !r["Page"].isIntegral()) Fault(path, where + ": Page must be a number");
      if (r.isMember("Banked") && !r["Banked"].isBool()) Fault(path, where + ": Banked must be true or false");
    }
  }
}

// Copies the members of a JSON object into properties of the context, leaving out the keys in
// skip, which the caller handles itself or does not let the file set. An absent object is null and
// has no member names, so nothing changes.
void SetAll(Context* c, const Json::Value& object, std::initializer_list<const char*> skip) {
  for (const std::string& key : object.getMemberNames()) {
    if (std::find_if(skip.begin(), skip.end(), [&](const char* s) { return key == s; }) != skip.end()) continue;
    c->SetProperty(key, PropertyValue::FromJson(object[key]));
  }
}

// Context IDs are flat while the parent links carry the nesting. For device "dev1", a memory "ram"
// with a child "bank" gives dev1.m.ram and dev1.m.bank, the second with dev1.m.ram as its parent.
void CreateMemories(const Json::Value& list, const std::string& deviceID, const std::string& parentID) {
  for (const Json::Value& m : list) {
    auto* memory = new MemoryInAgent(deviceID + ".m." + m["ID"].asString(), parentID);
    SetAll(memory, m, {"ID", "Children", "ParentID"});
    // Added once its properties are set, so the manager never holds a half-filled memory, and
    // before its children, so their parent ID can already be found.
    ContextManager::addContext(memory);
    CreateMemories(m["Children"], deviceID, memory->GetID());
  }
}
}  // namespace

std::string DeviceDescription::DefaultFolder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(".");
  size_t slash = exe.rfind('/');
  const std::string programDir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  // In the build tree (and a copy beside its own descriptions) the folder
  // sits beside the program; an installation keeps it in its share folder.
  const std::string beside = programDir + "/devices";
  struct stat st {};
  if (stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return beside;
  const std::string installed = programDir + "/../share/qlon8051/devices";
  if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
  return beside;
}

DeviceDescription DeviceDescription::Load(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fault(path, "cannot be opened");
  std::string text;
  bool ok = FileReadString(f, text);
  // Closed before the result is looked at, because Fault throws and would leave the file open.
  std::fclose(f);
  if (!ok) Fault(path, "cannot be read");
  DeviceDescription d;
  std::string error;
  if (!JsonFromText(text, d.m_root, &error) || !d.m_root.isObject()) Fault(path, "is not a JSON object");
  RequireString(path, d.m_root, "Family", "description");
  // Unlike Family, Key may be empty, but it must be there.
  if (!d.m_root["Key"].isString()) Fault(path, "description: \"Key\" must be a text");
  if (!d.m_root["Properties"].isNull() && !d.m_root["Properties"].isObject()) Fault(path, "\"Properties\" must be an object");
  std::vector<std::string> memories;
  // Memories go first: the check of the register groups looks up each MemoryContext in the list
  // filled here.
  CheckMemories(path, d.m_root["Memories"], memories);
  CheckGroups(path, d.m_root["RegisterGroups"], memories);
  d.m_family = d.m_root["Family"].asString();
  d.m_key = d.m_root["Key"].asString();
  d.m_path = path;
  return d;
}

bool DeviceDescription::Find(const std::string& folder, const std::string& family, const std::string& key,
                             DeviceDescription& description, std::string& error) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.push_back(name);
    }
    closedir(dir);
  } else {
    error = "no device description folder " + folder;
    return false;
  }
  std::sort(files.begin(), files.end());
  std::string unreadable;
  std::vector<std::string> known;  // the family's keys, for a key not among them
  for (const std::string& name : files) {
    try {
      DeviceDescription d = Load(folder + "/" + name);
      if (d.m_family != family) continue;
      if (d.m_key == key) {
        description = std::move(d);
        return true;
      }
      known.push_back(d.m_key);
    } catch (const AgentException& e) {
      print_trace(LOG_ALWAYS, "%s", e.what());
      unreadable += (unreadable.empty() ? "" : ", ") + name;
    }
  }
  error = "no device description for family " + family + " and key " + key + " in " + folder;
  if (!unreadable.empty()) error += " (unreadable: " + unreadable + ")";
  std::sort(known.begin(), known.end());
  if (known.empty()) {
    error += "; none is known for family " + family;
  } else {
    error += "; the known parts of family " + family + " are ";
    for (size_t i = 0; i < known.size(); ++i) error += (i ? ", " : "") + known[i];
  }
  return false;
}

// The device properties from the file with the same keys left out as in ApplyTo, but without
// Family, which ApplyTo adds separately. No context is touched.
Properties DeviceDescription::GetProperties() const {
  Properties props;
  const Json::Value& object = m_root["Properties"];
  if (object.isObject())
    for (const std::string& key : object.getMemberNames())
      if (key != "ID" && key != "ParentID") props[key] = PropertyValue::FromJson(object[key]);
  return props;
}

void DeviceDescription::ApplyTo(DeviceContext* device) const {
  const std::string id = device->GetID();
  SetAll(device, m_root["Properties"], {"ID", "ParentID"});
  // Set after the Properties, so the checked Family of the description wins over a property of the
  // same name.
  device->SetProperty("Family", m_family);
  CreateMemories(m_root["Memories"], id, id);
  for (const Json::Value& g : m_root["RegisterGroups"]) {
    RegisterGroupInAgent* group =
        RegisterGroupInAgent::findOrCreateRegisterGroup(g["Name"].asString(), g["ID"].asString(), id);
    SetAll(group, g["Properties"], {"ID", "ParentID"});
    for (const Json::Value& r : g["Registers"]) {
      // Role and Description are not checked by Load; anything but a text is passed on as null.
      RegisterInAgent* reg = RegisterInAgent::CreateRegister(
          r["Name"].asString(), static_cast<unsigned>(r["Size"].asUInt()), group->GetID(),
          r["Role"].isString() ? r["Role"].asCString() : nullptr,
          r["Description"].isString() ? r["Description"].asCString() : nullptr);
      // The skipped keys were used to create the register or are written below in another form.
      // MemoryAddress is not skipped: it is set here as the JSON gives it, then overwritten as an
      // unsigned long.
      SetAll(reg, r, {"ID", "ParentID", "Name", "Size", "Role", "Description", "MemoryContext"});
      if (r.isMember("MemoryAddress")) reg->SetProperty("MemoryAddress", static_cast<unsigned long>(r["MemoryAddress"].asUInt64()));
      // The file names a memory by its bare ID, but the property holds the ID of the context
      // CreateMemories made: "ram" becomes dev1.m.ram on device dev1.
      if (r.isMember("MemoryContext")) reg->SetProperty("MemoryContext", id + ".m." + r["MemoryContext"].asString());
    }
  }
}
