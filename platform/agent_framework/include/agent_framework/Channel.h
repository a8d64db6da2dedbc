#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <string>
#include <vector>

#include "agent_framework/TCFInputStream.h"
#include "agent_framework/TCFOutputStream.h"

// One client connection. Command handlers read their arguments from `inp`
// and write their replies to `out`. A Channel* stays valid while a handler
// runs; a handler that answers later holds it with channel_lock.
class AGENT_FRAMEWORK_API Channel {
 public:
  virtual ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  TCFInputStream inp;
  TCFOutputStream out;

  // "host:port" of the client.
  const std::string& PeerName() const { return m_peerName; }
  // The services the client listed in its Hello.
  const std::vector<std::string>& PeerServices() const { return m_peerServices; }
  // The client's Hello has arrived: events may be sent to it.
  bool IsOpen() const { return m_open && !m_closed; }
  bool IsClosed() const { return m_closed; }

  // Sends one finished message (escaped, EOM included) to this client,
  // after whatever was sent before. Dropped on a closed channel.
  virtual void SendMessage(const std::string& wire) = 0;
  // Ends the channel: end of stream, an error report when code is not 0.
  virtual void Close(int code = 0, const char* message = nullptr) = 0;

  // Every channel whose client has said Hello.
  static std::vector<Channel*> OpenChannels();

 protected:
  Channel();

  std::string m_peerName;
  std::vector<std::string> m_peerServices;
  bool m_open = false;
  bool m_closed = false;
};

// Wraps the channel of one command for a handler's use.
class AGENT_FRAMEWORK_API TCFChannel {
 public:
  explicit TCFChannel(Channel* channel) : m_channel(channel) {}
  Channel* getChannel() const { return m_channel; }
  TCFInputStream& getInputStream() { return m_channel->inp; }
  TCFOutputStream& getOutputStream() { return m_channel->out; }

 private:
  Channel* m_channel;
};

// Keeps a channel object alive after it closes, until channel_unlock.
AGENT_FRAMEWORK_API void channel_lock(Channel* channel);
AGENT_FRAMEWORK_API void channel_unlock(Channel* channel);
AGENT_FRAMEWORK_API int is_channel_closed(Channel* channel);

// Called on the dispatch thread for every channel that closes, before its
// object goes: services drop what the client held.
typedef void (*ChannelCloseListener)(Channel* channel);
AGENT_FRAMEWORK_API void add_channel_close_listener(ChannelCloseListener listener);
