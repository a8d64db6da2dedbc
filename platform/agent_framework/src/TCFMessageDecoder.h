#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Undoes the stream framing of one direction of a channel: 03 00 is a data
// byte 0x03, 03 01 ends a message, 03 02 ends the stream (what follows up to
// the next end of message is the peer's error report), 03 03 and a varint n
// start n raw bytes taken as they are (ZeroCopy). Any other escape, or a
// message beyond the size limit, is a protocol error that ends decoding.
class TCFMessageDecoder {
 public:
  struct Unit {
    enum Kind { Message, EndOfStream } kind;
    std::string bytes;  // the message, or the end-of-stream report
  };

  explicit TCFMessageDecoder(size_t maxMessageSize = 16u << 20) : m_max(maxMessageSize) {}

  // Decodes a chunk; complete units are queued. False once a protocol error
  // was found (then Error() says what; later input is ignored).
  bool Feed(const uint8_t* data, size_t size);
  bool HasUnit() const { return !m_units.empty(); }
  Unit PopUnit();
  bool Failed() const { return !m_error.empty(); }
  const std::string& Error() const { return m_error; }
  bool EndOfStreamSeen() const { return m_eos; }

 private:
  void Finish();

  size_t m_max;
  std::string m_current;
  bool m_escape = false;
  bool m_rawLength = false;  // reading the varint after 03 03
  size_t m_rawShift = 0;
  size_t m_rawLeft = 0;      // raw bytes still to come
  bool m_eos = false;
  bool m_done = false;
  std::string m_error;
  std::deque<Unit> m_units;
};
