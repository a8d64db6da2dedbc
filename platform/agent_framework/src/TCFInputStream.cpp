#include "agent_framework/TCFInputStream.h"

#include <cstring>

#include "Base64.h"
#include "JsonText.h"
#include "agent_framework/AgentException.h"

void TCFInputStream::Reset(std::string data) {
  m_data = std::move(data);
  m_pos = 0;
}

int TCFInputStream::read() {
  if (m_pos >= m_data.size()) return MARKER_EOM;
  // The unsigned cast keeps bytes from 0x80 up from coming out negative where char is signed.
  return static_cast<unsigned char>(m_data[m_pos++]);
}

int TCFInputStream::peek() const {
  if (m_pos >= m_data.size()) return MARKER_EOM;
  return static_cast<unsigned char>(m_data[m_pos]);
}

namespace {
// The length of a raw "(n)" value at pos, and where its bytes begin; false
// when the text there is not that form.
bool RawForm(const std::string& data, size_t pos, size_t& length, size_t& begin) {
  if (pos >= data.size() || data[pos] != '(') return false;
  size_t i = pos + 1;
  length = 0;
  while (i < data.size() && data[i] >= '0' && data[i] <= '9' && i - pos <= 10) length = length * 10 + (data[i++] - '0');
  if (i == pos + 1 || i >= data.size() || data[i] != ')') return false;
  begin = i + 1;
  return length <= data.size() - begin;
}
}  // namespace

std::string TCFInputStream::NextText() {
  if (AtEnd()) throw AgentException("Missing command argument", ERR_PROTOCOL);
  // Raw bytes may hold zeros: the argument ends after them.
  size_t rawLength = 0, rawBegin = 0;
  size_t from = RawForm(m_data, m_pos, rawLength, rawBegin) ? rawBegin + rawLength : m_pos;
  size_t end = m_data.find('\0', from);
  if (end == std::string::npos) throw AgentException("Missing zero after command argument", ERR_PROTOCOL);
  std::string text = m_data.substr(m_pos, end - m_pos);
  m_pos = end;
  return text;
}

Json::Value TCFInputStream::readJson() {
  std::string text = NextText();
  Json::Value value;
  // An empty field counts as JSON null. The string and binary readers turn that into an empty
  // result and readProperties leaves props as it was, while the number and Boolean readers throw.
  if (text.empty()) return value;
  std::string error;
  if (!JsonFromText(text, value, &error)) throw AgentException("JSON syntax error in command argument", ERR_JSON_SYNTAX);
  return value;
}

std::string TCFInputStream::readString() {
  Json::Value v = readJson();
  if (v.isNull()) return std::string();
  if (!v.isString()) throw AgentException("A string argument is expected", ERR_JSON_SYNTAX);
  return v.asString();
}

long long TCFInputStream::readLong() {
  Json::Value v = readJson();
  // jsoncpp also accepts a real number with a whole value here, such as 5.0, but 5.5 or a value
  // beyond 64 bits is refused.
  if (!v.isIntegral() || !v.isInt64()) throw AgentException("An integer argument is expected", ERR_JSON_SYNTAX);
  return v.asInt64();
}

unsigned long long TCFInputStream::readULong() {
  Json::Value v = readJson();
  if (!v.isIntegral() || !v.isUInt64()) throw AgentException("An unsigned integer argument is expected", ERR_JSON_SYNTAX);
  return v.asUInt64();
}

bool TCFInputStream::readBoolean() {
  Json::Value v = readJson();
  if (!v.isBool()) throw AgentException("A Boolean argument is expected", ERR_JSON_SYNTAX);
  return v.asBool();
}

std::vector<uint8_t> TCFInputStream::readBinaryData() {
  size_t rawLength = 0, rawBegin = 0;
  if (RawForm(m_data, m_pos, rawLength, rawBegin)) {
    size_t end = rawBegin + rawLength;
    if (end >= m_data.size() || m_data[end] != '\0')
      throw AgentException("Missing zero after command argument", ERR_PROTOCOL);
    std::vector<uint8_t> bytes(m_data.begin() + static_cast<long>(rawBegin), m_data.begin() + static_cast<long>(end));
    m_pos = end;
    return bytes;
  }
  Json::Value v = readJson();
  if (v.isNull()) return {};
  if (!v.isString()) throw AgentException("A Base64 string argument is expected", ERR_JSON_SYNTAX);
  auto bytes = Base64Decode(v.asString());
  if (!bytes) throw AgentException("Invalid Base64 data", ERR_BASE64);
  return *bytes;
}

void TCFInputStream::readProperties(Properties& props, const PropertyTypeInfoMap* types) {
  Json::Value v = readJson();
  if (v.isNull()) return;
  if (!v.isObject()) throw AgentException("An object argument is expected", ERR_JSON_SYNTAX);
  for (const std::string& key : v.getMemberNames()) {
    const Json::Value& member = v[key];
    // Without a type map this iterator is a placeholder and must not be compared; the test of
    // types below comes first for that reason. A null member skips Convert, and keys already in
    // props are overwritten.
    auto type = types ? types->find(key) : PropertyTypeInfoMap::const_iterator();
    if (types && type != types->end() && !member.isNull()) {
      props[key] = type->second.Convert(key, member);
    } else {
      props[key] = PropertyValue::FromJson(member);
    }
  }
}

void TCFInputStream::readZero() {
  if (read() != 0) throw AgentException("Zero byte expected after command argument", ERR_PROTOCOL);
}

void TCFInputStream::readComplete() {
  if (!AtEnd()) throw AgentException("Unexpected data after command arguments", ERR_PROTOCOL);
}

int read_stream(InputStream* inp) { return inp->read(); }
int peek_stream(InputStream* inp) { return inp->peek(); }

int json_read_string(InputStream* inp, char* str, size_t size) {
  std::string s = inp->readString();
  if (size > 0) {
    // Keeps one byte for the closing zero, yet the full length is returned so callers can spot a
    // cut: "hello" with size 4 stores "hel" and returns 5. With size 0, str is not touched.
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(str, s.data(), n);
    str[n] = '\0';
  }
  return static_cast<int>(s.size());
}

long long json_read_long(InputStream* inp) { return inp->readLong(); }
unsigned long long json_read_ulong(InputStream* inp) { return inp->readULong(); }
int json_read_boolean(InputStream* inp) { return inp->readBoolean() ? 1 : 0; }
void json_test_zero(InputStream* inp) { inp->readZero(); }
void json_test_eom(InputStream* inp) { inp->readComplete(); }
