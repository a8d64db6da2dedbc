#include "TCXStreamService.h"

#include <QLON8051.h>

#include <climits>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "agent_framework/Channel.h"
#include "agent_framework/DebugBridge.h"
#include "agent_framework/Errors.h"
#include "agent_framework/Logging.h"

namespace {

// No error, nothing else; or the library's text of a failed call.
void ReplyStatus(const char* token, TCFOutputStream& out, QLON8051_STATUS status) {
  if (status == 0) return out.writeCompleteReply(token, 0);
  // The library's one text buffer is shared with the bridges' threads.
  std::lock_guard<std::recursive_mutex> adapter(DebugBridge::BridgeLock());
  out.writeCompleteReply(token, ERR_OTHER, 0, GetErrorMsg(status));
}

// The clients that started or read the stream that runs, until a stop goes
// through (dispatch thread only). The streaming mode is the library's, one
// for the process, and while it lasts every other command on the adapter is
// refused, so it must not outlive the last of them.
std::set<Channel*>& StreamUsers() {
  static std::set<Channel*> users;
  return users;
}

void StopStreamOfClosedChannel(Channel* channel) {
  if (StreamUsers().erase(channel) == 0 || !StreamUsers().empty()) return;
  std::lock_guard<std::recursive_mutex> adapter(DebugBridge::BridgeLock());
  // A failure means the adapter is gone already: nothing streams any more.
  StopStreaming();
}

// The one number argument of a command, read completely.
unsigned long long ReadNumberArgument(TCFInputStream& inp) {
  // The order follows the message: the number, the zero that ends the argument, then the end of
  // the command.
  const unsigned long long value = inp.readULong();
  inp.readZero();
  inp.readComplete();
  return value;
}

}  // namespace

TCXStreamService::TCXStreamService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "TCXStreamService") {
  static const bool listening = (add_channel_close_listener(&StopStreamOfClosedChannel), true);
  (void)listening;
  AddCommand("startStreaming", &TCXStreamService::commandStartStreaming);
  AddCommand("stopStreaming", &TCXStreamService::commandStopStreaming);
  AddCommand("readStream", &TCXStreamService::commandReadStream);
}

void TCXStreamService::commandStartStreaming(const char* token, TCFChannel& channel) {
  LogTrace trace("TCXStreamService::commandStartStreaming", "token: %s", token);
  const unsigned long long rate = ReadNumberArgument(channel.getInputStream());
  QLON8051_STATUS status = 0;
  {
    // The 8051 bridge's monitor uses the same library from its own thread.
    std::lock_guard<std::recursive_mutex> adapter(DebugBridge::BridgeLock());
    status = StartStreaming(static_cast<unsigned int>(rate));
  }
  if (status == 0) StreamUsers() = {channel.getChannel()};
  ReplyStatus(token, channel.getOutputStream(), status);
}

void TCXStreamService::commandStopStreaming(const char* token, TCFChannel& channel) {
  LogTrace trace("TCXStreamService::commandStopStreaming", "token: %s", token);
  channel.getInputStream().readComplete();
  QLON8051_STATUS status = 0;
  {
    std::lock_guard<std::recursive_mutex> adapter(DebugBridge::BridgeLock());
    status = StopStreaming();
  }
  // A failed stop leaves the library streaming: its client still owns it.
  if (status == 0) StreamUsers().clear();
  ReplyStatus(token, channel.getOutputStream(), status);
}

void TCXStreamService::commandReadStream(const char* token, TCFChannel& channel) {
  LogTrace trace("TCXStreamService::commandReadStream", "token: %s", token);
  const unsigned long long count = ReadNumberArgument(channel.getInputStream());
  TCFOutputStream& out = channel.getOutputStream();

  const unsigned int n = static_cast<unsigned int>(count);
  // The reply carries its length as an int, so a larger count cannot be
  // answered; refuse it before blocking on the adapter for it.
  if (n > static_cast<unsigned int>(INT_MAX)) {
    out.writeCompleteReply(token, ERR_OTHER, 0, "byte count too large");
    return;
  }
  std::vector<BYTE> buffer;
  try {
    buffer.assign(static_cast<size_t>(n) + 1, 0);
  } catch (const std::bad_alloc&) {
    out.writeCompleteReply(token, ERR_OTHER, 0, "out of memory");
    return;
  }
  // A reader on another connection than the starting one keeps the stream.
  if (!StreamUsers().empty()) StreamUsers().insert(channel.getChannel());
  QLON8051_STATUS status = 0;
  {
    std::lock_guard<std::recursive_mutex> adapter(DebugBridge::BridgeLock());
    status = ReadStream(n, buffer.data());
  }
  if (status != 0) {
    ReplyStatus(token, out, status);
    return;
  }
  out.writeReplyHeader(token);
  out.writeBinaryData(buffer.data(), static_cast<int>(n));
  out.writeError(0, nullptr, nullptr, true);
  out.writeZero();
  out.writeComplete();
}
