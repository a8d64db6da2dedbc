#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "agent_framework/PropertyTypeInfo.h"
#include "agent_framework/PropertyValue.h"
#include "agent_framework/TCFOutputStream.h"

// The arguments of one incoming command: JSON texts, each closed by a zero
// byte. Every read checks what it reads and throws AgentException
// (ERR_JSON_SYNTAX or ERR_PROTOCOL) on bad input; the framework answers the
// command with that error.
class AGENT_FRAMEWORK_API TCFInputStream {
 public:
  TCFInputStream() = default;
  explicit TCFInputStream(std::string data) : m_data(std::move(data)) {}
  void Reset(std::string data);

  // The next byte, or MARKER_EOM at the end of the message.
  int read();
  int peek() const;
  bool AtEnd() const { return m_pos >= m_data.size(); }

  // One JSON value, up to (not including) its zero byte. An empty argument
  // reads as null.
  Json::Value readJson();
  std::string readString();            // a JSON string (null reads as "")
  long long readLong();                // a JSON integer
  unsigned long long readULong();      // a non-negative JSON integer
  bool readBoolean();                  // true or false
  // A Base64 JSON string, or the raw form "(n)" and n bytes (ZeroCopy).
  std::vector<uint8_t> readBinaryData();
  // A JSON object; each member is converted by its entry in `types` (when
  // given and present), other members keep their JSON kind.
  void readProperties(Properties& props, const PropertyTypeInfoMap* types = nullptr);
  void readZero();                     // the zero byte that ends an argument
  void readComplete();                 // nothing may follow

 private:
  std::string NextText();

  std::string m_data;
  size_t m_pos = 0;
};

typedef TCFInputStream InputStream;

AGENT_FRAMEWORK_API int read_stream(InputStream* inp);
AGENT_FRAMEWORK_API int peek_stream(InputStream* inp);
// Reads a JSON string into str (at most size-1 bytes and a terminating zero;
// longer text is cut). Returns the string's full length.
AGENT_FRAMEWORK_API int json_read_string(InputStream* inp, char* str, size_t size);
AGENT_FRAMEWORK_API long long json_read_long(InputStream* inp);
AGENT_FRAMEWORK_API unsigned long long json_read_ulong(InputStream* inp);
AGENT_FRAMEWORK_API int json_read_boolean(InputStream* inp);
// Reads the zero byte closing an argument / checks the end of the message.
AGENT_FRAMEWORK_API void json_test_zero(InputStream* inp);
AGENT_FRAMEWORK_API void json_test_eom(InputStream* inp);
