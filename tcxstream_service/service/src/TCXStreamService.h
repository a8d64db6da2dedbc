#pragma once
#include "agent_framework/TCFService.h"

// Starts, reads and stops the target's touch-sense data stream on the
// adapter connection the process already holds. It keeps no state of its
// own: streaming mode lives in the adapter library.
class TCXStreamService : public BaseVRXTCFService {
 public:
  explicit TCXStreamService(AgentPluginIntf* intf);
  ~TCXStreamService() override = default;

 private:
  void commandStartStreaming(const char* token, TCFChannel& channel);
  void commandStopStreaming(const char* token, TCFChannel& channel);
  void commandReadStream(const char* token, TCFChannel& channel);
};
