#include "ChannelTCP.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/write.hpp>

#include "JsonText.h"
#include "ReplyShapes.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Logging.h"
#include "agent_framework/Protocol.h"

namespace {
// A client that stops reading is dropped before its backlog exhausts memory.
constexpr size_t kMaxQueuedBytes = 64u << 20;

// The message in readable form for the protocol trace.
std::string Printable(const std::string& bytes) {
  std::string s;
  // Only the first 400 bytes are shown. NUL separators become spaces, so C, NUL, 5, NUL reads as
  // "C 5 ".
  for (char c : bytes.substr(0, 400)) {
    if (c == '\0') s += ' ';
    else if (static_cast<unsigned char>(c) < 0x20) s += '.';
    else s += c;
  }
  if (bytes.size() > 400) s += "...";
  return s;
}
}  // namespace

std::vector<std::shared_ptr<ChannelTCP>>& ChannelTCP::All() {
  static std::vector<std::shared_ptr<ChannelTCP>> channels;
  return channels;
}

ChannelTCP::ChannelTCP(asio::ip::tcp::socket socket, Protocol* proto)
    : m_socket(std::move(socket)),
      m_proto(proto),
      m_lingerTimer(m_socket.get_executor()),
      m_helloTimer(m_socket.get_executor()) {
  std::error_code ec;
  auto remote = m_socket.remote_endpoint(ec);
  m_peerName = ec ? "unknown" : remote.address().to_string() + ":" + std::to_string(remote.port());
  m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
  // A client whose host vanished without closing is noticed within about a
  // minute, and its channel closed like any other.
  m_socket.set_option(asio::socket_base::keep_alive(true), ec);
  int fd = m_socket.native_handle();
  int idle = 30, interval = 10, count = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  out.SetSink([this](std::string&& wire) {
    OnReplySent(wire);
    Enqueue(std::move(wire));
  });
}

ChannelTCP::~ChannelTCP() = default;

void ChannelTCP::Start(int helloTimeoutMs) {
  All().push_back(shared_from_this());
  if (helloTimeoutMs > 0) {
    m_helloTimer.expires_after(std::chrono::milliseconds(helloTimeoutMs));
    auto self = shared_from_this();
    m_helloTimer.async_wait([self](const std::error_code& e) {
      if (!e && !self->m_open && !self->m_closed) self->Close(ERR_PROTOCOL, "No Hello in time");
    });
  }
  print_trace(LOG_CHANNEL, "channel %s: opened", m_peerName.c_str());
  out.writeEventHeader("Locator", "Hello");
  Json::Value names(Json::arrayValue);
  for (const std::string& s : m_proto->ServiceNames()) names.append(s);
  names.append("ZeroCopy");
  out.writeJson(names);
  out.writeZero();
  out.writeComplete();
  ReadSome();
}

void ChannelTCP::ReadSome() {
  // The handler's copy keeps the channel alive while the read is pending, even after it has left
  // All().
  auto self = shared_from_this();
  m_socket.async_read_some(asio::buffer(m_readBuffer), [self](const std::error_code& ec, size_t n) {
    if (ec) {
      // An error after Close is the expected end of draining, so only the socket remains to be
      // released. Before Close it means the connection was lost, and Abort also tells the
      // listeners.
      if (self->m_closed) self->Finished();
      else self->Abort(ec == asio::error::eof ? "closed by the client" : ec.message().c_str());
      return;
    }
    if (self->m_closed) {  // after our end of stream: drain until the client closes
      self->ReadSome();
      return;
    }
    self->m_decoder.Feed(self->m_readBuffer.data(), n);
    // One read may carry several units or only part of one. A unit can close the channel, and
    // those behind it are then left unhandled.
    while (self->m_decoder.HasUnit() && !self->m_closed) {
      TCFMessageDecoder::Unit unit = self->m_decoder.PopUnit();
      self->HandleUnit(unit);
    }
    // Checked after the loop, so complete units that arrived ahead of the malformed bytes are
    // still handled.
    if (!self->m_closed && self->m_decoder.Failed()) self->Close(ERR_PROTOCOL, self->m_decoder.Error().c_str());
    // Also after a close: reading on drains the client until it hangs up.
    if (!self->m_socketClosed) self->ReadSome();
  });
}

void ChannelTCP::HandleUnit(TCFMessageDecoder::Unit& unit) {
  if (unit.kind == TCFMessageDecoder::Unit::EndOfStream) {
    print_trace(LOG_CHANNEL, "channel %s: end of stream from the client", m_peerName.c_str());
    Close();
    return;
  }
  HandleMessage(unit.bytes);
}

void ChannelTCP::HandleMessage(const std::string& bytes) {
  print_trace(LOG_PROTOCOL, "channel %s: in: %s", m_peerName.c_str(), Printable(bytes).c_str());
  std::string error;
  std::optional<TCFMessage> msg = TCFMessage::Parse(bytes, error);
  // Without a message there is no token to reply to, so the channel closes. A message that comes
  // with an error text still has one, and HandleCommand can answer it.
  if (!msg) {
    Close(ERR_PROTOCOL, error.c_str());
    return;
  }
  switch (msg->kind) {
    case 'C':
      HandleCommand(*msg, error);
      break;
    case 'E':
      if (msg->service == "Locator" && msg->name == "Hello") HandleHello(msg->args);
      break;
    default:
      // Flow control, progress and results (this agent sends no commands)
      // need no answer.
      break;
  }
}

void ChannelTCP::HandleHello(const std::string& args) {
  TCFInputStream in(args);
  m_peerServices.clear();
  try {
    Json::Value names = in.readJson();
    for (const Json::Value& n : names)
      if (n.isString()) m_peerServices.push_back(n.asString());
    // Binary data goes raw only to a peer that said it reads that form.
    for (const std::string& s : m_peerServices)
      if (s == "ZeroCopy") out.SetZeroCopy(true);
  } catch (const AgentException&) {
    // A Hello without a readable list still opens the channel.
  }
  m_open = true;
  m_helloTimer.cancel();
}

void ChannelTCP::OnReplySent(const std::string& wire) {
  // The prefix is set only while HandleCommand runs, so events and replies to other tokens do not
  // count.
  if (!m_replyPrefix.empty() && wire.compare(0, m_replyPrefix.size(), m_replyPrefix) == 0) m_replied = true;
}

void ChannelTCP::HandleCommand(TCFMessage& msg, const std::string& parseError) {
  std::vector<char> token(msg.token.begin(), msg.token.end());
  token.push_back('\0');
  if (!parseError.empty()) {
    out.writeCompleteReply(token.data(), ERR_PROTOCOL, 0, parseError.c_str());
    return;
  }
  if (!m_proto->HasCommand(msg.service, msg.name)) {
    out.writeStringZ("N");
    out.writeStringZ(token.data());
    out.writeComplete();
    return;
  }
  inp.Reset(std::move(msg.args));
  out.DiscardPartialMessage();
  // Also a reply sent later, or after a failure, carries every result slot.
  out.ExpectReply(msg.token, FindReplyShape(msg.service, msg.name));
  std::string rawPrefix = std::string("R") + '\0' + msg.token + '\0';
  m_replyPrefix = TCFOutputStream::Escape(rawPrefix);
  m_replyPrefix.resize(m_replyPrefix.size() - 2);  // without the EOM
  m_replied = false;
  int failCode = 0;
  std::string failText;
  try {
    m_proto->Dispatch(msg.service, msg.name, token.data(), this);
  } catch (const AgentException& e) {
    failCode = e.GetCode();
    failText = e.what();
  } catch (const std::exception& e) {
    failCode = ERR_OTHER;
    failText = e.what();
  }
  if (failCode != 0)
    print_trace(LOG_AGENT, "%s %s failed: %s", msg.service.c_str(), msg.name.c_str(), failText.c_str());
  if (out.HasPartialMessage()) {
    out.DiscardPartialMessage();
    print_trace(LOG_ALWAYS, "%s %s left an unfinished reply", msg.service.c_str(), msg.name.c_str());
    if (failCode == 0) {
      failCode = ERR_OTHER;
      failText = "Internal error: incomplete reply";
    }
  }
  if (failCode != 0 && !m_replied && !m_closed) out.writeCompleteReply(token.data(), failCode, 0, failText.c_str());
  m_replyPrefix.clear();
}

void ChannelTCP::SendMessage(const std::string& wire) {
  if (m_closed) return;
  Enqueue(wire);
}

void ChannelTCP::Enqueue(std::string wire) {
  if (m_closed || m_socketClosed) return;  // nothing may follow the end of stream
  if (log_file && (log_mode & LOG_PROTOCOL)) {
    std::string raw;
    for (size_t i = 0; i + 1 < wire.size(); ++i) {
      if (wire[i] == '\x03') ++i;
      else raw += wire[i];
    }
    print_trace(LOG_PROTOCOL, "channel %s: out: %s", m_peerName.c_str(), Printable(raw).c_str());
  }
  // The count includes the message being written. The limit is 64 * 1048576 = 67108864 bytes;
  // exactly that much passes, one byte more drops the client.
  m_queuedBytes += wire.size();
  m_queue.push_back(std::move(wire));
  if (m_queuedBytes > kMaxQueuedBytes) {
    Abort("the client does not read its replies");
    return;
  }
  if (!m_writing) WriteNext();
}

void ChannelTCP::WriteNext() {
  if (m_socketClosed) return;
  if (m_queue.empty()) {
    m_writing = false;
    if (m_shutdownAfterWrite) HalfClose();
    return;
  }
  m_writing = true;
  auto self = shared_from_this();
  // The buffer points into the front string, which must stay in place until the handler runs.
  // Appending to a deque does not move its elements.
  asio::async_write(m_socket, asio::buffer(m_queue.front()), [self](const std::error_code& ec, size_t) {
    // Finished has emptied the queue by now, so front() would be invalid.
    if (self->m_socketClosed) return;
    self->m_queuedBytes -= self->m_queue.front().size();
    self->m_queue.pop_front();
    if (ec) {
      self->Abort(ec.message().c_str());
      return;
    }
    self->WriteNext();
  });
}

void ChannelTCP::Close(int code, const char* message) {
  if (m_closed) return;
  out.DiscardPartialMessage();
  // Set before the listeners run, so a Close or SendMessage from one of them does nothing. The end
  // of stream is therefore queued directly, as Enqueue would refuse it.
  m_closed = true;
  m_shutdownAfterWrite = true;
  print_trace(LOG_CHANNEL, "channel %s: closing%s%s", m_peerName.c_str(), message ? ": " : "",
              message ? message : "");
  std::string eos("\x03\x02", 2);
  if (code != 0) {
    std::string report = JsonToText(MakeErrorReport(code, message, nullptr));
    report += '\0';
    eos += TCFOutputStream::Escape(report);
  } else {
    eos += "\x03\x01";
  }
  m_queuedBytes += eos.size();
  m_queue.push_back(std::move(eos));
  if (!m_writing) WriteNext();
  // Erasing from All() may drop the last other reference; self keeps the object valid while the
  // listeners use it.
  auto self = shared_from_this();
  auto& all = All();
  all.erase(std::remove(all.begin(), all.end(), self), all.end());
  for (ChannelCloseListener l : ChannelCloseListeners()) l(this);
}

void ChannelTCP::Abort(const char* reason) {
  // After an earlier Close the listeners have already been told, so only the socket is released.
  bool wasClosed = m_closed;
  m_closed = true;
  m_shutdownAfterWrite = false;
  if (!wasClosed) print_trace(LOG_CHANNEL, "channel %s: dropped: %s", m_peerName.c_str(), reason);
  Finished();
  if (wasClosed) return;
  auto self = shared_from_this();
  auto& all = All();
  all.erase(std::remove(all.begin(), all.end(), self), all.end());
  for (ChannelCloseListener l : ChannelCloseListeners()) l(this);
}

void ChannelTCP::HalfClose() {
  // Closing at once with unread input would reset the connection and could
  // lose the end of stream; wait a little for the client to close first.
  std::error_code ec;
  m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  m_lingerTimer.expires_after(std::chrono::seconds(5));
  auto self = shared_from_this();
  m_lingerTimer.async_wait([self](const std::error_code& e) {
    // Cancelling the timer also runs this handler, with an error, and then there is nothing left
    // to do.
    if (!e) self->Finished();
  });
}

void ChannelTCP::Finished() {
  if (m_socketClosed) return;
  m_socketClosed = true;
  m_lingerTimer.cancel();
  m_helloTimer.cancel();
  std::error_code ec;
  m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  m_socket.close(ec);
  m_queue.clear();
  m_queuedBytes = 0;
}
