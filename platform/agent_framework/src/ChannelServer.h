#pragma once
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <json/value.h>

#include "ServerAddress.h"

class Protocol;

// Accepts clients on the agent's TCP address and gives each its channel.
class ChannelServer {
 public:
  ChannelServer(asio::io_context& io, Protocol* proto, int maxChannels, int helloTimeoutMs, std::string agentName);
  ~ChannelServer();

  // Binds and starts accepting; throws AgentException with the reason.
  void Listen(const ServerAddress& spec);
  // The peer object of this server (all values strings): ID, Name, OSName,
  // TransportName, Host, Port (the port actually bound).
  const Json::Value& PeerProperties() const { return m_peer; }
  // Stops accepting and drops every channel.
  void CloseAll();

  // The server of the running agent, or null.
  static ChannelServer* Current();

 private:
  void AcceptNext();

  asio::ip::tcp::acceptor m_acceptor;
  asio::steady_timer m_retry;
  Protocol* m_proto;
  int m_maxChannels;
  int m_helloTimeoutMs;
  std::string m_agentName;
  Json::Value m_peer;
};
