// The reply shape of each command the agents offer: the framework's services
// and those of the agents built on it. One row per command.
#include "ReplyShapes.h"

#include <array>
#include <string_view>

namespace {
struct ShapeRow {
  std::string_view service;
  std::string_view command;
  const char* slots;
};

constexpr std::array kShapes{
    ShapeRow{"Locator", "sync", "e"},
    ShapeRow{"Locator", "redirect", "e"},
    ShapeRow{"Locator", "getAgentID", "ev"},
    ShapeRow{"Locator", "getPeers", "ev"},

    ShapeRow{"RunControl", "getContext", "ev"},
    ShapeRow{"RunControl", "getChildren", "ev"},
    ShapeRow{"RunControl", "suspend", "e"},
    ShapeRow{"RunControl", "resume", "e"},
    ShapeRow{"RunControl", "getState", "evvvv"},
    ShapeRow{"RunControl", "getMinState", "evvv"},
    ShapeRow{"RunControl", "terminate", "e"},
    ShapeRow{"RunControl", "detach", "e"},
    ShapeRow{"RunControl", "getISA", "ev"},

    ShapeRow{"Registers", "getContext", "ev"},
    ShapeRow{"Registers", "getChildren", "ev"},
    ShapeRow{"Registers", "get", "ev"},
    ShapeRow{"Registers", "set", "e"},
    ShapeRow{"Registers", "getm", "ev"},
    ShapeRow{"Registers", "setm", "e"},
    ShapeRow{"Registers", "search", "ev"},

    ShapeRow{"Memory", "getContext", "ev"},
    ShapeRow{"Memory", "getChildren", "ev"},
    ShapeRow{"Memory", "get", "dev"},
    ShapeRow{"Memory", "set", "ev"},
    ShapeRow{"Memory", "fill", "ev"},

    ShapeRow{"Breakpoints", "set", "e"},
    ShapeRow{"Breakpoints", "add", "e"},
    ShapeRow{"Breakpoints", "change", "e"},
    ShapeRow{"Breakpoints", "enable", "e"},
    ShapeRow{"Breakpoints", "disable", "e"},
    ShapeRow{"Breakpoints", "remove", "e"},
    ShapeRow{"Breakpoints", "getIDs", "ev"},
    ShapeRow{"Breakpoints", "getProperties", "ev"},
    ShapeRow{"Breakpoints", "getStatus", "ev"},
    ShapeRow{"Breakpoints", "getCapabilities", "ev"},

    ShapeRow{"Streams", "subscribe", "e"},
    ShapeRow{"Streams", "unsubscribe", "e"},
    ShapeRow{"Streams", "read", "devv"},
    ShapeRow{"Streams", "write", "e"},
    ShapeRow{"Streams", "eos", "e"},
    ShapeRow{"Streams", "connect", "e"},
    ShapeRow{"Streams", "disconnect", "e"},

    ShapeRow{"ContextReset", "getCapabilities", "ev"},
    ShapeRow{"ContextReset", "reset", "e"},

    ShapeRow{"DebugAdapter", "getAdapters", "ev"},
    ShapeRow{"DebugAdapter", "connect", "ev"},
    ShapeRow{"DebugAdapter", "disconnect", "e"},
    ShapeRow{"DebugAdapter", "getConfigOptions", "ev"},
    ShapeRow{"DebugAdapter", "getConfig", "ev"},
    ShapeRow{"DebugAdapter", "setConfig", "e"},

    ShapeRow{"DeviceSupport", "getResetTypes", "ev"},

    // The touch-sense streaming agent's own services.
    ShapeRow{"TCXStreamService", "startStreaming", "e"},
    ShapeRow{"TCXStreamService", "stopStreaming", "e"},
    ShapeRow{"TCXStreamService", "readStream", "de"},
    ShapeRow{"Serial", "openPort", "evv"},
    ShapeRow{"Serial", "closePort", "e"},
};

// Every shape has exactly one error slot.
constexpr bool OneErrorSlotEach() {
  for (const ShapeRow& row : kShapes) {
    int errors = 0;
    for (const char* p = row.slots; *p; ++p) {
      if (*p == 'e') ++errors;
      else if (*p != 'v' && *p != 'd') return false;
    }
    if (errors != 1) return false;
  }
  return true;
}
static_assert(OneErrorSlotEach(), "a reply shape needs one error slot and only e, v, d");
}  // namespace

const char* FindReplyShape(const std::string& service, const std::string& command) {
  for (const ShapeRow& row : kShapes)
    if (row.service == service && row.command == command) return row.slots;
  return nullptr;
}
