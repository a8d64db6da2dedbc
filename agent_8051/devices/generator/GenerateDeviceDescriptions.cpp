// Writes the agent's device descriptions, one file per part family of the
// adapter library's device tables, into the folder named on the command
// line; run at build time, so the descriptions always match the library.
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "DeviceFamilies.h"

namespace {

using korvel_devices::DeviceFamily;
using korvel_devices::MemorySpace;
using korvel_devices::Register;

// Bounds are inclusive and banked spaces nest: a banked flash of 0x10000 bytes arrives as code 0
// to 0xFFFF with NumBanks 2, and gets two Children, common at 0 to 0x7FFF and bank1 at 0x8000 to
// 0xFFFF. The recursion writes children in the same form as their parent.
Json::Value MemoryJson(const MemorySpace& m) {
  Json::Value v;
  v["ID"] = m.id;
  v["Name"] = m.name;
  v["Specifier"] = m.specifier;
  v["StartBound"] = m.start;
  v["EndBound"] = m.end;
  if (m.numBanks > 0) v["NumBanks"] = m.numBanks;
  for (const MemorySpace& child : m.children) v["Children"].append(MemoryJson(child));
  return v;
}

Json::Value RegisterJson(const Register& r, bool paged) {
  Json::Value v;
  v["Name"] = r.name;
  v["Size"] = 1;
  v["MemoryAddress"] = r.address;
  // The ID that MemoriesOf() gives the sfr space; the two must stay equal for the reference to
  // name a memory of the same description.
  v["MemoryContext"] = "S";
  if (paged) v["Page"] = r.page;
  if (r.banked) v["Banked"] = true;
  if (!r.description.empty()) v["Description"] = r.description;
  return v;
}

Json::Value DescriptionJson(const DeviceFamily& f) {
  Json::Value d;
  d["Family"] = "8051";
  d["Key"] = f.key;
  Json::Value& props = d["Properties"];
  props["Name"] = f.key;
  // A page register of -1 means no pages: Paged is still written, as false, while SFRPageAddr and
  // the Page of each register are left out.
  props["Paged"] = f.pageRegister >= 0;
  if (f.pageRegister >= 0) props["SFRPageAddr"] = f.pageRegister;
  if (f.bankRegister >= 0) props["BankRegisterAddress"] = f.bankRegister;
  for (const MemorySpace& m : f.memories) d["Memories"].append(MemoryJson(m));
  Json::Value group;
  group["ID"] = "SFR";
  group["Name"] = "SFR";
  group["Properties"]["Description"] = "Special Function Registers";
  group["Registers"] = Json::Value(Json::arrayValue);
  for (const Register& r : f.registers) group["Registers"].append(RegisterJson(r, f.pageRegister >= 0));
  d["RegisterGroups"].append(group);
  return d;
}

std::string FileName(const std::string& key) {
  std::string name = key;
  // std::tolower is defined only for unsigned char values and EOF, so a negative plain char must
  // not reach it.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name + ".json";
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 1;
  }
  // An exception from the tables, the file system or a failed write ends in status 1. Stale files
  // are removed after the loop, so a run that fails while writing deletes nothing, though files it
  // already wrote stay changed.
  try {
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    std::set<std::string> written;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    for (const DeviceFamily& f : korvel_devices::DeviceFamilies()) {
      const std::string name = FileName(f.key);
      // Names are compared after lower-casing, so keys that differ only in case are caught too,
      // before the second overwrites the file of the first.
      if (!written.insert(name).second) throw std::runtime_error("two families named " + f.key);
      std::ofstream out(folder / name, std::ios::trunc);
      writer->write(DescriptionJson(f), &out);
      out << "\n";
      if (!out.good()) throw std::runtime_error("cannot write " + (folder / name).string());
    }
    // A family that is gone must not be found from an earlier build.
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".json" && !written.count(e.path().filename().string())) fs::remove(e.path());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
