/*
 * Registers and answers the sync and getPeers commands of the Locator service. Both handlers read
 * their command to its end before they write the reply.
 */
#include "LocatorService.h"

#include "ChannelServer.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Protocol.h"

namespace {
void command_sync(char* token, Channel* c) {
  c->inp.readComplete();
  // One empty error slot: some clients refuse a reply without any data.
  c->out.writeCompleteReply(token, 0);
}

void command_get_peers(char* token, Channel* c) {
  c->inp.readComplete();
  Json::Value peers(Json::arrayValue);
  // The list holds at most one peer, the current server's. Without a server it is empty, and the
  // reply still reports success.
  if (ChannelServer* server = ChannelServer::Current()) peers.append(server->PeerProperties());
  c->out.writeReplyHeader(token);
  c->out.writeError(0);
  c->out.writeJson(peers);
  c->out.writeZero();
  c->out.writeComplete();
}
}  // namespace

void ini_locator_service(Protocol* proto) {
  add_command_handler(proto, "Locator", "sync", command_sync);
  add_command_handler(proto, "Locator", "getPeers", command_get_peers);
}
