#include "segger/AdapterTemporaryConnection.h"

#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "segger/JLinkDll.h"
#include "segger/SeggerUtils.h"

AdapterTemporaryConnection::AdapterTemporaryConnection(DeviceContext* ctx) : m_wasOpen(JLINKARM_IsOpen() != 0) {
  if (m_wasOpen) return;
  // Without a device context there are no properties to find the probe by.
  if (!ctx) throw AgentException("No device context to connect the adapter with");
  if (ERROR_STRING error = SeggerUtils::AdapterConnect(ctx->GetProperties())) throw AgentException(error);
}

AdapterTemporaryConnection::~AdapterTemporaryConnection() {
  if (!m_wasOpen) SeggerUtils::AdapterDisconnect();
}
