#pragma once
#include <map>
#include <string>

#include "agent_framework/PropertyTypeInfo.h"
#include "agent_framework/VRXTCFService.h"

class Channel;
class IOHandle;
class SerialBridge;

// Opens host serial ports for a client and carries their bytes over two
// virtual streams each: what the port receives, and what the client writes
// to it. It has no contexts of its own. A port belongs to the client that
// opened it: it is closed when that client's channel closes. Dispatch thread
// only.
class SerialService : public VRXTCFService {
 public:
  // bridge may be null: every command is then answered as unsupported.
  SerialService(AgentPluginIntf* intf, SerialBridge* bridge);
  ~SerialService() override;

  bool isContextRecognized(const Context*) override { return true; }
  bool isParentContextRecognized(const Context*) override { return true; }
  const char* getUniqueChildType() override { return nullptr; }
  Context* createContext(Context*, const Properties&) override { return nullptr; }

 private:
  void commandOpenPort(const char* token, TCFChannel& channel);
  void commandClosePort(const char* token, TCFChannel& channel);

  // Closes a port and drops it from the tables.
  void ClosePort(std::map<std::string, IOHandle*>::iterator port);
  static void OnChannelClosed(Channel* channel);

  SerialBridge* m_bridge;
  std::map<std::string, IOHandle*> m_openPorts;
  std::map<std::string, Channel*> m_portOwners;  // the channel that opened each port

  static PropertyTypeInfoMap sSerialPortOptionMap;
  static PropertyEnumMap sStopBits;
  static PropertyEnumMap sParities;
};
