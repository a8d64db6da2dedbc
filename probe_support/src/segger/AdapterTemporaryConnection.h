// Holds the J-Link connection open for one scope: a connection that is
// already open is used and left open; otherwise the probe of the device
// context is opened here and closed again when the scope ends.
#pragma once
#include "segger/ProbeSupportExport.h"

class DeviceContext;

class PROBE_SUPPORT_API AdapterTemporaryConnection {
 public:
  // Throws AgentException with the connection's failure text.
  explicit AdapterTemporaryConnection(DeviceContext* ctx);
  ~AdapterTemporaryConnection();
  AdapterTemporaryConnection(const AdapterTemporaryConnection&) = delete;
  AdapterTemporaryConnection& operator=(const AdapterTemporaryConnection&) = delete;

  bool wasOpen() const { return m_wasOpen; }

 private:
  bool m_wasOpen;
};
