#pragma once
// What the debugging services share: argument reading, context and bridge
// lookup that fail with a clear error, and replies.
#include <string>
#include <vector>

#include <json/value.h>

#include "agent_framework/DebugBridge.h"
#include "agent_framework/TCFInputStream.h"
#include "agent_framework/TCFOutputStream.h"

class Channel;
class Context;
class VRXTCFService;

// Arguments: each read with its closing zero byte.
std::string ReadStringArgument(TCFInputStream& in);
Json::Value ReadJsonArgument(TCFInputStream& in);
long long ReadLongArgument(TCFInputStream& in);

// The context of an ID; throws ERR_INV_CONTEXT naming it when there is none.
Context* FindContextOrThrow(const std::string& id);
// The bridge of the context's connection; throws ERR_INV_CONTEXT when the
// context has none.
DebugBridge* BridgeOrThrow(const Context* context);

// The service's contexts at the top level: those among the children of
// every connected device (not of one whose connect is still on) that it
// recognizes.
std::vector<Context*> ConnectedDevicesChildren(VRXTCFService& service);

// R token <error of the bridge's text, or none> and `results` JSON values.
void ReplyWithResults(TCFOutputStream& out, const char* token, ERROR_STRING error,
                      const std::vector<Json::Value>& results = {});
// The same with an error code of the framework.
void ReplyWithCode(TCFOutputStream& out, const char* token, int code, const std::string& text,
                   const std::vector<Json::Value>& results = {});

// A reply sent from the dispatch queue, after every event queued before it.
void ReplyAfterQueuedEvents(Channel* channel, const std::string& token);
