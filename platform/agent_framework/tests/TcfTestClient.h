#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A small TCF client for the tests, written apart from the framework's own
// codec so that a fault in one is not hidden by the same fault in the other.
struct TcfMessage {
  std::vector<std::string> fields;  // the zero-separated parts ("R", token, ...)
  bool endOfStream = false;         // the agent ended the stream (fields: its report)
  char Kind() const { return fields.empty() || fields[0].empty() ? '?' : fields[0][0]; }
  const std::string& Field(size_t i) const {
    static const std::string none;
    return i < fields.size() ? fields[i] : none;
  }
};

class TcfTestClient {
 public:
  explicit TcfTestClient(int port);
  ~TcfTestClient();
  TcfTestClient(const TcfTestClient&) = delete;
  TcfTestClient& operator=(const TcfTestClient&) = delete;

  bool Connected() const { return m_fd >= 0; }
  // Raw bytes, exactly as given.
  void SendWire(const std::string& bytes);
  // One message: each field followed by a zero byte, 0x03 escaped, EOM.
  void SendFields(const std::vector<std::string>& fields);
  void SendHello(const std::vector<std::string>& services = {"Locator"});
  // Sends a command whose arguments are JSON texts; returns its token.
  std::string Command(const std::string& service, const std::string& name,
                      const std::vector<std::string>& args = {});
  // The same with arguments already in wire form (escaped, raw blocks as
  // they are), e.g. from RawWire.
  std::string CommandWire(const std::string& service, const std::string& name,
                          const std::vector<std::string>& wireArgs);
  // Binary data in the ZeroCopy form on the wire: "(n)", then 03 03, n as a
  // varint and the bytes unescaped.
  static std::string RawWire(const std::string& bytes);
  // The bytes of a field in the raw form "(n)bytes"; nothing for any other field.
  static std::optional<std::string> RawData(const std::string& field);
  // The next message, or nothing within the time.
  std::optional<TcfMessage> Next(int timeoutMs = 5000);
  // Waits for the first message (kept ones first) that is wanted; every
  // other message is kept in Events().
  std::optional<TcfMessage> WaitFor(const std::function<bool(const TcfMessage&)>& wanted, int timeoutMs);
  // Waits for the R or N of a token.
  std::optional<TcfMessage> Reply(const std::string& token, int timeoutMs = 5000);
  // Waits for an event.
  std::optional<TcfMessage> WaitEvent(const std::string& service, const std::string& name,
                                      int timeoutMs = 5000);
  // Reads until the agent closes the connection; true when it did in time.
  bool WaitClosed(int timeoutMs = 5000);
  void Close();

  std::deque<TcfMessage>& Events() { return m_kept; }

 private:
  bool Fill(int timeoutMs);

  int m_fd = -1;
  int m_nextToken = 1;
  std::string m_in;
  std::deque<TcfMessage> m_ready;
  std::deque<TcfMessage> m_kept;
  std::string m_current;
  bool m_escape = false;
  bool m_rawLength = false;  // reading the varint of a raw block
  int m_rawShift = 0;
  size_t m_rawLeft = 0;
  bool m_eos = false;
  bool m_eof = false;
};

// The message's wire form (used to send malformed input on purpose).
std::string TcfEscape(const std::string& raw);
