#pragma once
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "TCFMessage.h"
#include "TCFMessageDecoder.h"
#include "agent_framework/Channel.h"

class Protocol;

// The listeners add_channel_close_listener collected.
std::vector<ChannelCloseListener>& ChannelCloseListeners();

// A channel over one accepted TCP connection. Everything runs on the
// dispatch thread; the object lives while asio operations or channel locks
// hold it.
class ChannelTCP : public Channel, public std::enable_shared_from_this<ChannelTCP> {
 public:
  ChannelTCP(asio::ip::tcp::socket socket, Protocol* proto);
  ~ChannelTCP() override;

  // Sends Hello and starts reading; closes the channel when the client's
  // Hello has not come within helloTimeoutMs (0: no limit).
  void Start(int helloTimeoutMs = 0);
  void SendMessage(const std::string& wire) override;
  void Close(int code = 0, const char* message = nullptr) override;
  // Drops the connection at once (the peer is gone or misbehaves).
  void Abort(const char* reason);
  void Hold() { m_holds.push_back(shared_from_this()); }
  void Release() {
    if (!m_holds.empty()) m_holds.pop_back();
  }

  // Every channel not yet closed.
  static std::vector<std::shared_ptr<ChannelTCP>>& All();

 private:
  void ReadSome();
  void HandleUnit(TCFMessageDecoder::Unit& unit);
  void HandleMessage(const std::string& bytes);
  void HandleCommand(TCFMessage& msg, const std::string& parseError);
  void HandleHello(const std::string& args);
  void Enqueue(std::string wire);
  void WriteNext();
  void HalfClose();
  void Finished();
  void OnReplySent(const std::string& wire);

  asio::ip::tcp::socket m_socket;
  Protocol* m_proto;
  asio::steady_timer m_lingerTimer;
  asio::steady_timer m_helloTimer;
  TCFMessageDecoder m_decoder;
  std::array<uint8_t, 65536> m_readBuffer{};
  std::deque<std::string> m_queue;
  size_t m_queuedBytes = 0;
  bool m_writing = false;
  bool m_shutdownAfterWrite = false;
  bool m_socketClosed = false;
  std::string m_replyPrefix;  // wire prefix of the running command's reply
  bool m_replied = false;
  std::vector<std::shared_ptr<ChannelTCP>> m_holds;
};
