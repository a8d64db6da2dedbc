#pragma once
// The debugging services the framework registers for every agent.
#include "agent_framework/PropertyTypeInfo.h"

class AgentPluginIntf;
class Channel;
class TCFService;
class DeviceContext;

TCFService* NewRunControlService(AgentPluginIntf* intf);
TCFService* NewRegistersService(AgentPluginIntf* intf);
TCFService* NewMemoryService(AgentPluginIntf* intf);
TCFService* NewBreakpointsService(AgentPluginIntf* intf);
TCFService* NewContextResetService(AgentPluginIntf* intf);
TCFService* NewDeviceSupportService(AgentPluginIntf* intf);

// Drops the breakpoints the channel set (Breakpoints service).
void BreakpointsChannelClosed(Channel* channel);

// The reset types of the device's "DeviceSupport" extension; null when
// none applies or it offers none.
PropertyEnumMap* SupportedResetTypes(AgentPluginIntf* intf, DeviceContext* device);

// The properties RunControl gives a connection's device context.
void SetRunControlProperties(DeviceContext* device);
