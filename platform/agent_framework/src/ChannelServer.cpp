#include "ChannelServer.h"

#include <asio/ip/address.hpp>

#include "ChannelTCP.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Errors.h"
#include "agent_framework/Logging.h"

namespace {
ChannelServer* gCurrent = nullptr;
}

ChannelServer* ChannelServer::Current() { return gCurrent; }

ChannelServer::ChannelServer(asio::io_context& io, Protocol* proto, int maxChannels, int helloTimeoutMs,
                             std::string agentName)
    : m_acceptor(io),
      m_retry(io),
      m_proto(proto),
      m_maxChannels(maxChannels),
      m_helloTimeoutMs(helloTimeoutMs),
      m_agentName(std::move(agentName)) {
  gCurrent = this;
}

ChannelServer::~ChannelServer() {
  CloseAll();
  // A server constructed later has replaced the pointer and must stay current when this one goes.
  if (gCurrent == this) gCurrent = nullptr;
}

void ChannelServer::Listen(const ServerAddress& spec) {
  std::error_code ec;
  asio::ip::address address = asio::ip::make_address(spec.host, ec);
  // Text that is not a numeric address goes through a blocking name lookup, of which only the
  // first result is used.
  if (ec) {
    asio::ip::tcp::resolver resolver(m_acceptor.get_executor());
    auto results = resolver.resolve(spec.host, std::to_string(spec.port), ec);
    if (ec || results.empty())
      throw AgentException("cannot resolve host '" + spec.host + "': " + ec.message(), ERR_INV_TRANSPORT);
    address = results.begin()->endpoint().address();
  }
  asio::ip::tcp::endpoint endpoint(address, spec.port);
  const std::string where = "TCP:" + spec.host + ":" + std::to_string(spec.port);
  m_acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec still holds the first failure at
  // the throw.
  if (!ec) m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) m_acceptor.bind(endpoint, ec);
  if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw AgentException("cannot listen on " + where + ": " + ec.message(), ERR_INV_TRANSPORT);

  unsigned short port = m_acceptor.local_endpoint().port();
  std::string host = address.to_string();
  m_peer = Json::Value(Json::objectValue);
  m_peer["ID"] = "TCP:" + host + ":" + std::to_string(port);
  m_peer["Name"] = m_agentName;
  m_peer["OSName"] = "Linux";
  m_peer["TransportName"] = "TCP";
  m_peer["Host"] = host;
  m_peer["Port"] = std::to_string(port);
  print_trace(LOG_CHANNEL, "listening on %s", m_peer["ID"].asCString());
  AcceptNext();
}

void ChannelServer::AcceptNext() {
  m_acceptor.async_accept([this](const std::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, for example: try again shortly instead of spinning.
      print_trace(LOG_CHANNEL, "accept failed: %s", ec.message().c_str());
      m_retry.expires_after(std::chrono::milliseconds(100));
      m_retry.async_wait([this](const std::error_code& e) {
        if (!e && m_acceptor.is_open()) AcceptNext();
      });
      return;
    }
    {
      if (static_cast<int>(ChannelTCP::All().size()) >= m_maxChannels) {
        // Connections that never said Hello cannot lock real clients out:
        // the oldest of them gives its place.
        for (auto& c : ChannelTCP::All()) {
          if (!c->IsOpen()) {
            c->Close(ERR_PROTOCOL, "No Hello: the place is given to a new client");
            break;
          }
        }
      }
      if (static_cast<int>(ChannelTCP::All().size()) >= m_maxChannels) {
        print_trace(LOG_CHANNEL, "client turned away: %d channels open", m_maxChannels);
        std::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<ChannelTCP>(std::move(socket), m_proto)->Start(m_helloTimeoutMs);
      }
    }
    AcceptNext();
  });
}

void ChannelServer::CloseAll() {
  std::error_code ec;
  m_acceptor.close(ec);
  m_retry.cancel();
  // A copy, because Abort erases the channel from All() during the loop.
  auto channels = ChannelTCP::All();
  for (auto& c : channels) c->Abort("agent shutting down");
}
