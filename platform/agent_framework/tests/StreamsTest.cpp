// Building replies and reading arguments, byte for byte.
#include <gtest/gtest.h>

#include "JsonText.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/TCFInputStream.h"
#include "agent_framework/TCFOutputStream.h"

namespace {

// The lambda holds this object's address, so a Capture must stay where it was built. Because
// messages is declared before out, it exists before the stream can write and is destroyed after
// it.
struct Capture {
  std::vector<std::string> messages;
  TCFOutputStream out{[this](std::string&& w) { messages.push_back(std::move(w)); }};
};

// The length is passed because the texts hold zero bytes, where a plain const char* conversion
// would stop.
std::string Z(const char* s, size_t n) { return std::string(s, n); }

TEST(OutputStream, RepliesHaveTheirExactWireForm) {
  Capture c;
  c.out.writeCompleteReply("7", 0);
  // The literal is split so that the zero and the digit 7 are not read as one octal escape. Two
  // zeros follow the token: one ends it, the other is the empty error slot.
  EXPECT_EQ(c.messages.back(), Z("R\0" "7\0\0\x03\x01", 7));

  c.out.writeReplyHeader("8");
  c.out.writeZero();
  c.out.writeString("VS1");
  c.out.writeZero();
  c.out.writeString("VS2");
  c.out.writeZero();
  EXPECT_TRUE(c.out.HasPartialMessage());
  c.out.writeComplete();
  EXPECT_EQ(c.messages.back(), Z("R\0" "8\0\0\"VS1\"\0\"VS2\"\0\x03\x01", 19));

  const unsigned char data[] = {0x03, 0x00, 0xFF};
  c.out.writeReplyHeader("9");
  c.out.writeBinaryData(data, 3);
  c.out.writeError(0, nullptr, nullptr, true);
  c.out.writeZero();
  c.out.writeComplete();
  // The byte 0x03 needs no escape here because the data travels as Base64: 03 00 FF becomes AwD/.
  // The two zeros end the data and the empty error slot.
  EXPECT_EQ(c.messages.back(), Z("R\0" "9\0\"AwD/\"\0\0\x03\x01", 14));
  EXPECT_EQ(c.out.MessagesSent(), 3u);
  EXPECT_FALSE(c.out.HasPartialMessage());
}

TEST(OutputStream, ErrorRepliesUseWireCodesAndNullSlots) {
  Capture c;
  c.out.writeCompleteReply("t", 0x2000d, 2, "busy", nullptr);
  const std::string& m = c.messages.back();
  // Cutting from the first { to the first } works because the error object has no nested object.
  size_t start = m.find('{'), end = m.find('}');
  ASSERT_NE(start, std::string::npos);
  Json::Value err;
  ASSERT_TRUE(JsonFromText(m.substr(start, end - start + 1), err));
  // 0x2000d is 0x20000 + 13 and goes out as 13, while 0x10002 and 5 below keep their values.
  EXPECT_EQ(err["Code"].asInt(), 13);
  EXPECT_EQ(err["Format"].asString(), "busy");
  EXPECT_FALSE(err.isMember("Service"));
  // The tail is the zero after the error, then one null slot for each of the 2 missing results: 1
  // + 5 + 5 + 2 = 13 bytes.
  EXPECT_EQ(m.substr(end + 1), Z("\0null\0null\0\x03\x01", 13));
  EXPECT_EQ(ToWireErrorCode(0x10002), 0x10002);
  EXPECT_EQ(ToWireErrorCode(5), 5);
}

TEST(OutputStream, EscapesEveryByte03AndNothingElse) {
  Capture c;
  // Without the split, b would be taken as another hex digit of the escape.
  c.out.writeStringZ("a\x03" "b");
  c.out.write(0x03);
  c.out.writeComplete();
  EXPECT_EQ(c.messages.back(), Z("a\x03\x00" "b\0\x03\x00\x03\x01", 9));
  // A zero that follows 0x03 in the data is kept beside the zero the escape adds, so a reader can
  // drop one and still see the other.
  EXPECT_EQ(TCFOutputStream::Escape(Z("\x03\0", 2)), Z("\x03\x00\0\x03\x01", 5));
}

TEST(InputStream, ReadsArgumentsAndRefusesWhatDoesNotFit) {
  // The seven arguments are read in order from one stream, so a read that takes too much or too
  // little breaks those after it.
  TCFInputStream in(Z("\"id\"\0" "42\0true\0\0\"AQID\"\0{\"a\":1}\0", 29));
  EXPECT_EQ(in.readString(), "id");
  in.readZero();
  EXPECT_EQ(in.readLong(), 42);
  in.readZero();
  EXPECT_TRUE(in.readBoolean());
  in.readZero();
  EXPECT_TRUE(in.readJson().isNull());  // an empty argument
  in.readZero();
  EXPECT_EQ(in.readBinaryData(), (std::vector<uint8_t>{1, 2, 3}));
  in.readZero();
  Properties p;
  in.readProperties(p);
  in.readZero();
  in.readComplete();
  EXPECT_EQ(p["a"].GetInt(), 1);
  // The end marker can still be read after readComplete has checked for it.
  EXPECT_EQ(in.read(), MARKER_EOM);

  struct Bad {
    std::string data;
    int code;
  };
  const Bad cases[] = {
      {Z("\"x\"", 3), ERR_PROTOCOL},        // no zero
      {Z("", 0), ERR_PROTOCOL},             // no argument
      {Z("-1\0", 3), ERR_JSON_SYNTAX},      // negative for an unsigned read
      {Z("[1,\0", 4), ERR_JSON_SYNTAX},     // broken JSON
      {Z("1 2\0", 4), ERR_JSON_SYNTAX},     // trailing text
  };
  for (const Bad& b : cases) {
    TCFInputStream bad(b.data);
    try {
      bad.readULong();
      // Reaching this line means nothing was thrown. The failure is recorded and the loop goes on
      // to the remaining cases.
      ADD_FAILURE() << "accepted " << b.data;
    } catch (const AgentException& e) {
      EXPECT_EQ(e.GetCode(), b.code) << b.data;
    }
  }
  // One argument is left unread, which readComplete must refuse.
  TCFInputStream extra(Z("1\0" "2\0", 4));
  extra.readLong();
  extra.readZero();
  EXPECT_THROW(extra.readComplete(), AgentException);
}

TEST(InputStream, PlainHelpersCutLongStrings) {
  TCFInputStream in(Z("\"abcdef\"\0", 9));
  char buf[4];
  // The result is the full length, 6, though the buffer takes three characters and a terminator.
  // The rest of the string is consumed too, or the zero test below would fail.
  EXPECT_EQ(json_read_string(&in, buf, sizeof buf), 6);
  EXPECT_STREQ(buf, "abc");
  json_test_zero(&in);
  json_test_eom(&in);
}

}  // namespace
