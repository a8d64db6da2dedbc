#include "TcfTestClient.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The length n of a "(n)" at pos and where its bytes start.
bool RawPrefix(const std::string& s, size_t pos, size_t& n, size_t& begin) {
  if (pos >= s.size() || s[pos] != '(') return false;
  size_t i = pos + 1;
  n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + static_cast<size_t>(s[i++] - '0');
  if (i == pos + 1 || i >= s.size() || s[i] != ')') return false;
  begin = i + 1;
  return begin + n <= s.size();
}

std::vector<std::string> SplitFields(const std::string& raw) {
  std::vector<std::string> fields;
  std::string cur;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    size_t n = 0, begin = 0;
    if (cur.empty() && RawPrefix(raw, i, n, begin)) {  // raw bytes may hold zeros
      cur = raw.substr(i, begin + n - i);
      i = begin + n - 1;
      continue;
    }
    if (c == '\0') {
      fields.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) fields.push_back(cur);  // text after the last zero
  return fields;
}

// The steady clock keeps the deadlines right when the system time is changed.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::string TcfEscape(const std::string& raw) {
  std::string wire;
  for (char c : raw) {
    wire += c;
    // With a zero after each 0x03 of the data, the pair 03 01 can mean nothing but the end. The
    // byte 03 alone becomes 03 00 03 01.
    if (c == '\x03') wire += '\x00';
  }
  wire += "\x03\x01";
  return wire;
}

TcfTestClient::TcfTestClient(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure m_fd keeps its -1, which is how Connected tells the test.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return;
  }
  // Sends small messages at once instead of holding them back to be merged.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  m_fd = fd;
}

TcfTestClient::~TcfTestClient() { Close(); }

// Resetting the descriptor makes a second call harmless, including the one from the destructor.
// Messages already decoded can still be fetched.
void TcfTestClient::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

void TcfTestClient::SendWire(const std::string& bytes) {
  size_t done = 0;
  while (m_fd >= 0 && done < bytes.size()) {
    // send may take part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns a write
    // to a closed connection into an error instead of a signal that would end the test process.
    ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TcfTestClient::SendFields(const std::vector<std::string>& fields) {
  std::string raw;
  for (const std::string& f : fields) {
    raw += f;
    raw += '\0';
  }
  SendWire(TcfEscape(raw));
}

void TcfTestClient::SendHello(const std::vector<std::string>& services) {
  std::string list = "[";
  // The names are quoted as they are, without JSON escaping. An empty list gives [].
  for (size_t i = 0; i < services.size(); ++i) list += (i ? ",\"" : "\"") + services[i] + "\"";
  list += "]";
  SendFields({"E", "Locator", "Hello", list});
}

std::string TcfTestClient::RawWire(const std::string& bytes) {
  std::string wire = "(" + std::to_string(bytes.size()) + ")\x03\x03";
  for (size_t v = bytes.size();; v >>= 7) {
    if (v < 0x80) {
      wire += static_cast<char>(v);
      break;
    }
    wire += static_cast<char>((v & 0x7F) | 0x80);
  }
  return wire + bytes;
}

std::optional<std::string> TcfTestClient::RawData(const std::string& field) {
  size_t n = 0, begin = 0;
  if (!RawPrefix(field, 0, n, begin) || begin + n != field.size()) return std::nullopt;
  return field.substr(begin);
}

std::string TcfTestClient::CommandWire(const std::string& service, const std::string& name,
                                       const std::vector<std::string>& wireArgs) {
  std::string token = "t" + std::to_string(m_nextToken++);
  std::string head = "C";
  for (const std::string& f : {token, service, name}) head += std::string(1, '\0') + f;
  head += '\0';
  std::string wire = TcfEscape(head);
  wire.resize(wire.size() - 2);  // without its end of message
  for (const std::string& a : wireArgs) wire += a + std::string(1, '\0');
  SendWire(wire + "\x03\x01");
  return token;
}

std::string TcfTestClient::Command(const std::string& service, const std::string& name,
                                   const std::vector<std::string>& args) {
  // The counter makes tokens unique within one client: t1, t2 and so on. Reply relies on that.
  std::string token = "t" + std::to_string(m_nextToken++);
  std::vector<std::string> fields = {"C", token, service, name};
  fields.insert(fields.end(), args.begin(), args.end());
  SendFields(fields);
  return token;
}

bool TcfTestClient::Fill(int timeoutMs) {
  if (m_fd < 0 || m_eof) return false;
  pollfd p{m_fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[65536];
  ssize_t n = recv(m_fd, buf, sizeof buf, 0);
  if (n <= 0) {
    m_eof = true;
    return false;
  }
  for (ssize_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(buf[i]);
    if (m_rawLength) {
      m_rawLeft |= static_cast<size_t>(b & 0x7F) << m_rawShift;
      m_rawShift += 7;
      m_rawLength = (b & 0x80) != 0;
      continue;
    }
    if (m_rawLeft > 0) {
      m_current += static_cast<char>(b);
      --m_rawLeft;
      continue;
    }
    if (m_escape) {
      m_escape = false;
      if (b == 0) {
        m_current += '\x03';
      } else if (b == 1) {
        TcfMessage m;
        m.fields = SplitFields(m_current);
        m.endOfStream = m_eos;
        m_current.clear();
        if (!m.fields.empty() || m.endOfStream) m_ready.push_back(std::move(m));
        m_eos = false;
      } else if (b == 2) {
        m_eos = true;
      } else if (b == 3) {
        m_rawLength = true;
        m_rawShift = 0;
        m_rawLeft = 0;
      } else {
        m_current += "<bad escape>";
      }
    } else if (b == 3) {
      m_escape = true;
    } else {
      m_current += static_cast<char>(b);
    }
  }
  return true;
}

std::optional<TcfMessage> TcfTestClient::Next(int timeoutMs) {
  long long end = NowMs() + timeoutMs;
  while (m_ready.empty()) {
    long long left = end - NowMs();
    if (left <= 0) return std::nullopt;
    // A failed read ends the wait just when the connection is gone. After a plain timeout the loop
    // checks the clock again.
    if (!Fill(static_cast<int>(left)) && (m_eof || m_fd < 0)) return std::nullopt;
  }
  TcfMessage m = std::move(m_ready.front());
  m_ready.pop_front();
  return m;
}

std::optional<TcfMessage> TcfTestClient::WaitFor(const std::function<bool(const TcfMessage&)>& wanted,
                                                 int timeoutMs) {
  for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
    if (wanted(*it)) {
      // The message is copied before the erase destroys it, and removed so that a later wait does
      // not find it again.
      TcfMessage m = *it;
      m_kept.erase(it);
      return m;
    }
  }
  // One deadline covers the whole wait, so a stream of unwanted messages cannot prolong it.
  long long end = NowMs() + timeoutMs;
  for (;;) {
    long long left = end - NowMs();
    if (left <= 0) return std::nullopt;
    std::optional<TcfMessage> m = Next(static_cast<int>(left));
    if (!m) return std::nullopt;
    if (wanted(*m)) return m;
    m_kept.push_back(std::move(*m));
  }
}

std::optional<TcfMessage> TcfTestClient::Reply(const std::string& token, int timeoutMs) {
  return WaitFor([&](const TcfMessage& m) {
    // End-of-stream messages are left out because their fields are a report, not a reply.
    return !m.endOfStream && (m.Kind() == 'R' || m.Kind() == 'N') && m.Field(1) == token;
  }, timeoutMs);
}

std::optional<TcfMessage> TcfTestClient::WaitEvent(const std::string& service, const std::string& name,
                                                   int timeoutMs) {
  return WaitFor([&](const TcfMessage& m) {
    return !m.endOfStream && m.Kind() == 'E' && m.Field(1) == service && m.Field(2) == name;
  }, timeoutMs);
}

bool TcfTestClient::WaitClosed(int timeoutMs) {
  long long end = NowMs() + timeoutMs;
  while (!m_eof) {
    long long left = end - NowMs();
    if (left <= 0) return false;
    // Messages that arrive meanwhile are queued, not lost. If this client has closed its own
    // socket first, the result is false at once.
    if (!Fill(static_cast<int>(left)) && !m_eof) return false;
  }
  return true;
}
