#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <json/value.h>

// End-of-message and end-of-stream markers for write_stream.
#define MARKER_EOM (-1)
#define MARKER_EOS (-2)

// Builds one outgoing TCF message at a time: bytes are escaped as they are
// written and the message is handed to the channel whole at end of message,
// so a reply can never be interleaved with another message.
class AGENT_FRAMEWORK_API TCFOutputStream {
 public:
  // Receives each finished message, already escaped, EOM included.
  typedef std::function<void(std::string&& wire)> Sink;

  TCFOutputStream() = default;
  explicit TCFOutputStream(Sink sink) : m_sink(std::move(sink)) {}
  void SetSink(Sink sink) { m_sink = std::move(sink); }

  // One byte, or MARKER_EOM (sends the message) / MARKER_EOS.
  void write(int byte);
  void writeBytes(const void* data, size_t size);
  // Text followed by its zero byte (a control field).
  void writeStringZ(const char* text);
  void writeZero() { write(0); }
  // A JSON string (no separator after it).
  void writeString(const std::string& text);
  void writeJson(const Json::Value& value);

  // "R" token, each with its zero byte.
  void writeReplyHeader(const char* token);
  // "E" service name, each with its zero byte.
  void writeEventHeader(const char* service, const char* name);
  // The data followed by its zero byte: a Base64 JSON string, or the raw
  // form "(n)" and the bytes unescaped when the peer takes ZeroCopy.
  void writeBinaryData(const void* data, int size);
  // The peer listed "ZeroCopy" in its Hello.
  void SetZeroCopy(bool on) { m_zeroCopy = on; }
  bool ZeroCopy() const { return m_zeroCopy; }
  // An error report object (nothing for code 0: no error) and, unless
  // `last`, its zero byte. Internal codes are written as wire codes.
  void writeError(int code, const char* message = nullptr, const char* service = nullptr,
                  bool last = false);
  // End of message: the message goes to the channel.
  void writeComplete() { write(MARKER_EOM); }
  // A whole reply: header, error slot, `nullObjects` null results, end of
  // message. When the reply's result slots are known (ExpectReply), they
  // are written instead: the error in its place, null (or empty data) in
  // every other slot.
  void writeCompleteReply(const char* token, int code, int nullObjects = 0,
                          const char* message = nullptr, const char* service = nullptr);
  // The result slots of the reply to `token` (one of 'e', 'v', 'd' each);
  // kept until that reply has been sent.
  void ExpectReply(const std::string& token, const char* slots);

  bool HasPartialMessage() const { return !m_buffer.empty(); }
  void DiscardPartialMessage() {
    m_buffer.clear();
    m_replyToken.clear();
  }
  // Counts messages finished so far (lets the dispatcher see a reply went out).
  uint64_t MessagesSent() const { return m_sent; }
  // The wire form of raw message bytes: each 0x03 as 03 00, then EOM.
  static std::string Escape(const std::string& raw);

 private:
  Sink m_sink;
  std::string m_buffer;
  uint64_t m_sent = 0;
  bool m_zeroCopy = false;
  std::map<std::string, const char*> m_expected;  // token -> result slots
  std::string m_replyToken;                       // of the reply being built

};

typedef TCFOutputStream OutputStream;

AGENT_FRAMEWORK_API void write_stream(OutputStream* out, int byte);
AGENT_FRAMEWORK_API void write_stringz(OutputStream* out, const char* text);
AGENT_FRAMEWORK_API void json_write_string(OutputStream* out, const char* text);
AGENT_FRAMEWORK_API void json_write_long(OutputStream* out, long long value);
AGENT_FRAMEWORK_API void json_write_ulong(OutputStream* out, unsigned long long value);
AGENT_FRAMEWORK_API void json_write_boolean(OutputStream* out, int value);
