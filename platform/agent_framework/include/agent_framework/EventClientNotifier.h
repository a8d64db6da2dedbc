#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <string>
#include <vector>

#include <json/value.h>

class Context;

// Events to every client that has said Hello. Callable from any thread: the
// message is built at once (so a context's properties are read during the
// call, under whatever lock guards them) and sent from the dispatch thread
// in the order each thread made its calls.
class AGENT_FRAMEWORK_API EventClientNotifier {
 public:
  // E <service> contextChanged [ {properties} ]
  static void SendContextChanged(const char* service, const Context* context);
  // E <service> contextAdded [ {properties} ] / contextRemoved [ "id" ]
  static void SendContextAdded(const char* service, const Context* context);
  static void SendContextRemoved(const char* service, const std::string& id);
  // E Memory memoryChanged "id" [ {"addr": address, "size": size} ]
  static void SendMemoryChangedEvent(const Context* memory, unsigned long address,
                                     unsigned long size);
  // E Registers registerChanged "id"
  static void SendRegisterChangedEvent(const Context* reg);
  // E Serial error "port" "message"
  static void SendSerialError(const char* portID, const char* message);

  // E <service> <name> and each argument as one JSON text.
  static void SendEvent(const char* service, const char* name, const std::vector<Json::Value>& args);

  // Sends a finished event message (escaped, EOM included) to every open channel.
  static void Broadcast(std::string wire);
};
