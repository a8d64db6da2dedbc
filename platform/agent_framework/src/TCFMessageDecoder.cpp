#include "TCFMessageDecoder.h"

#include <algorithm>

bool TCFMessageDecoder::Feed(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size && !Failed() && !m_done; ++i) {
    uint8_t b = data[i];
    if (m_rawLeft > 0 && !m_rawLength) {
      size_t n = std::min(m_rawLeft, size - i);
      if (m_current.size() + n > m_max) {
        m_error = "Message too large";
        return false;
      }
      m_current.append(reinterpret_cast<const char*>(data + i), n);
      m_rawLeft -= n;
      i += n - 1;
      continue;
    }
    if (m_rawLength) {
      if (m_rawShift > 28) {
        m_error = "Invalid raw block length";
        return false;
      }
      m_rawLeft |= static_cast<size_t>(b & 0x7F) << m_rawShift;
      m_rawShift += 7;
      if (b & 0x80) continue;
      m_rawLength = false;
      if (m_current.size() + m_rawLeft > m_max) {
        m_error = "Message too large";
        return false;
      }
      continue;
    }
    if (m_escape) {
      m_escape = false;
      switch (b) {
        case 0: m_current += '\x03'; break;
        case 1: Finish(); continue;
        case 2:
          if (m_eos || !m_current.empty()) {
            m_error = "End of stream inside a message";
            return false;
          }
          m_eos = true;
          continue;
        case 3:
          m_rawLength = true;
          m_rawShift = 0;
          m_rawLeft = 0;
          continue;
        default:
          m_error = "Invalid escape sequence 03 " + std::to_string(b);
          return false;
      }
    } else if (b == 3) {
      m_escape = true;
      continue;
    } else {
      m_current += static_cast<char>(b);
    }
    if (m_current.size() > m_max) {
      m_error = "Message too large";
      return false;
    }
  }
  return !Failed();
}

void TCFMessageDecoder::Finish() {
  if (m_eos) {
    m_units.push_back({Unit::EndOfStream, std::move(m_current)});
    m_done = true;
  } else if (!m_current.empty()) {  // empty messages are skipped
    m_units.push_back({Unit::Message, std::move(m_current)});
  }
  // A moved-from string has no guaranteed content, so it is cleared before the next message.
  m_current.clear();
}

// Call only when HasUnit() is true; front() on an empty deque is undefined.
TCFMessageDecoder::Unit TCFMessageDecoder::PopUnit() {
  Unit u = std::move(m_units.front());
  m_units.pop_front();
  return u;
}
