/*
 * Forwards device context lookups to ContextUtils, with no checks added.
 */
#include "agent_framework/ServiceExtensions.h"

#include "agent_framework/ContextUtils.h"

DeviceContext* TCFServiceExtension::GetDeviceContext(const Context* context) {
  return ContextUtils::getDeviceContext(context);
}
