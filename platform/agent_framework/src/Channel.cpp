/*
 * Keeps the process-wide list of close listeners and offers plain functions over channels. Listing
 * and locking work on ChannelTCP objects, through ChannelTCP::All() and its Hold and Release.
 */
#include "agent_framework/Channel.h"

#include "ChannelTCP.h"

std::vector<ChannelCloseListener>& ChannelCloseListeners() {
  static std::vector<ChannelCloseListener> listeners;
  return listeners;
}

Channel::Channel() = default;
Channel::~Channel() = default;

std::vector<Channel*> Channel::OpenChannels() {
  std::vector<Channel*> open;
  for (auto& c : ChannelTCP::All())
    if (c->IsOpen()) open.push_back(c.get());
  return open;
}

// Locks nest: two calls store two self-references, so two unlocks must follow before they stop
// keeping the object alive.
void channel_lock(Channel* channel) {
  if (auto* tcp = dynamic_cast<ChannelTCP*>(channel)) tcp->Hold();
}

void channel_unlock(Channel* channel) {
  if (auto* tcp = dynamic_cast<ChannelTCP*>(channel)) tcp->Release();
}

int is_channel_closed(Channel* channel) { return channel->IsClosed() ? 1 : 0; }

void add_channel_close_listener(ChannelCloseListener listener) { ChannelCloseListeners().push_back(listener); }

