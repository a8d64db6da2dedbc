#include "agent_framework/TCFOutputStream.h"

#include <cstring>

#include "Base64.h"
#include "JsonText.h"

void TCFOutputStream::write(int byte) {
  if (byte == MARKER_EOM) {
    m_buffer += '\x03';
    m_buffer += '\x01';
    std::string wire;
    wire.swap(m_buffer);
    ++m_sent;
    if (!m_replyToken.empty()) {
      m_expected.erase(m_replyToken);
      m_replyToken.clear();
    }
    if (m_sink) m_sink(std::move(wire));
    return;
  }
  if (byte == MARKER_EOS) {
    m_buffer += '\x03';
    m_buffer += '\x02';
    return;
  }
  char c = static_cast<char>(byte & 0xFF);
  m_buffer += c;
  if (c == '\x03') m_buffer += '\x00';
}

void TCFOutputStream::writeBytes(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) write(p[i]);
}

void TCFOutputStream::writeStringZ(const char* text) {
  writeBytes(text, std::strlen(text));
  writeZero();
}

void TCFOutputStream::writeString(const std::string& text) { writeJson(Json::Value(text)); }

void TCFOutputStream::writeJson(const Json::Value& value) {
  std::string text = JsonToText(value);
  writeBytes(text.data(), text.size());
}

void TCFOutputStream::writeReplyHeader(const char* token) {
  m_replyToken = token;
  writeStringZ("R");
  writeStringZ(token);
}

void TCFOutputStream::ExpectReply(const std::string& token, const char* slots) {
  if (slots) m_expected[token] = slots;
}

void TCFOutputStream::writeEventHeader(const char* service, const char* name) {
  writeStringZ("E");
  writeStringZ(service);
  writeStringZ(name);
}

void TCFOutputStream::writeBinaryData(const void* data, int size) {
  size_t n = data && size > 0 ? static_cast<size_t>(size) : 0;
  if (m_zeroCopy && n > 0) {
    // "(n)" and then the bytes as one raw block: 03 03, n as a varint, the
    // bytes with no escaping.
    std::string prefix = "(" + std::to_string(n) + ")";
    writeBytes(prefix.data(), prefix.size());
    m_buffer += '\x03';
    m_buffer += '\x03';
    for (size_t v = n; ; v >>= 7) {
      if (v < 0x80) {
        m_buffer += static_cast<char>(v);
        break;
      }
      m_buffer += static_cast<char>((v & 0x7F) | 0x80);
    }
    m_buffer.append(static_cast<const char*>(data), n);
    writeZero();
    return;
  }
  std::string text = "\"" + Base64Encode(data, n) + "\"";
  writeBytes(text.data(), text.size());
  writeZero();
}

void TCFOutputStream::writeError(int code, const char* message, const char* service, bool last) {
  // Code 0 means success and is sent as an empty field, not as a JSON value.
  if (code != 0) writeJson(MakeErrorReport(code, message, service));
  if (!last) writeZero();
}

void TCFOutputStream::writeCompleteReply(const char* token, int code, int nullObjects,
                                         const char* message, const char* service) {
  auto known = m_expected.find(token);
  const char* slots = known == m_expected.end() ? nullptr : known->second;
  writeReplyHeader(token);
  if (!slots) {
    writeError(code, message, service);
    for (int i = 0; i < nullObjects; ++i) writeStringZ("null");
  } else {
    for (const char* s = slots; *s; ++s) {
      if (*s == 'e') writeError(code, message, service);
      else if (*s == 'd') writeStringZ("\"\"");
      else writeStringZ("null");
    }
  }
  writeComplete();
}

// Frames a whole message in one go, with the same rules as write(): the bytes 61 03 become 61 03
// 00 03 01.
std::string TCFOutputStream::Escape(const std::string& raw) {
  std::string wire;
  wire.reserve(raw.size() + 2);
  for (char c : raw) {
    wire += c;
    if (c == '\x03') wire += '\x00';
  }
  wire += '\x03';
  wire += '\x01';
  return wire;
}

void write_stream(OutputStream* out, int byte) { out->write(byte); }
void write_stringz(OutputStream* out, const char* text) { out->writeStringZ(text); }
void json_write_string(OutputStream* out, const char* text) { out->writeString(text ? text : ""); }
// The cast selects one Json::Value constructor; a plain long long can be ambiguous where
// Json::Int64 is a different type.
void json_write_long(OutputStream* out, long long value) { out->writeJson(Json::Value(static_cast<Json::Int64>(value))); }
void json_write_ulong(OutputStream* out, unsigned long long value) { out->writeJson(Json::Value(static_cast<Json::UInt64>(value))); }
void json_write_boolean(OutputStream* out, int value) { out->writeJson(Json::Value(value != 0)); }
