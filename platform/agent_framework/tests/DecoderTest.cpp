// The stream framing: escapes, message ends, end of stream, limits; and the
// split of a message into its fields.
#include <gtest/gtest.h>

#include "TCFMessage.h"
#include "TCFMessageDecoder.h"

namespace {

// Popping empties the decoder, so a second call returns only units completed since the first. The
// "EOS:" prefix lets one list of strings show both the kind of each unit and its bytes.
std::vector<std::string> DecodeAll(TCFMessageDecoder& d) {
  std::vector<std::string> out;
  while (d.HasUnit()) {
    TCFMessageDecoder::Unit u = d.PopUnit();
    out.push_back((u.kind == TCFMessageDecoder::Unit::EndOfStream ? "EOS:" : "") + u.bytes);
  }
  return out;
}

// Every split of the input is tried, including an empty first or second part, so an escape cut
// between 03 and its code must be remembered from one Feed to the next.
TEST(Decoder, UndoesTheFramingWhereverTheInputIsCut) {
  // 03 00 stands for a literal 03, 03 01 ends a message and 03 02 marks the end of the stream. The
  // second 03 01 in a row ends an empty message and yields no unit; what follows the end-of-stream
  // unit is dropped without an error. The literal is broken before E because "\x01E" would be read
  // as one hex escape.
  const std::string wire("C\x03\x00x\x03\x01\x03\x01" "E\x03\x01\x03\x02{}\x03\x01" "ignored", 24);
  const std::vector<std::string> expected = {std::string("C\x03x", 3), "E", "EOS:{}"};
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    TCFMessageDecoder d;
    ASSERT_TRUE(d.Feed(reinterpret_cast<const uint8_t*>(wire.data()), cut));
    ASSERT_TRUE(d.Feed(reinterpret_cast<const uint8_t*>(wire.data()) + cut, wire.size() - cut));
    EXPECT_EQ(DecodeAll(d), expected) << "cut at " << cut;
    EXPECT_TRUE(d.EndOfStreamSeen());
  }
}

TEST(Decoder, ProtocolErrorsStopDecoding) {
  struct Case {
    std::string wire;
    const char* why;
  };
  // In the second case five ff bytes each carry seven bits and announce another, which already
  // passes 32 bits. In the third, "ab" is still open when 03 02 arrives.
  const Case cases[] = {
      {std::string("ab\x03\x04", 4), "unknown escape"},
      {std::string("ab\x03\x03\xff\xff\xff\xff\xff\x01", 10), "raw block length beyond 32 bits"},
      {std::string("ab\x03\x02", 4), "end of stream inside a message"},
  };
  for (const Case& c : cases) {
    TCFMessageDecoder d;
    EXPECT_FALSE(d.Feed(reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size())) << c.why;
    EXPECT_TRUE(d.Failed());
    EXPECT_FALSE(d.Error().empty());
    // These bytes would be a whole message to a fresh decoder. Here they must be refused, because
    // a failure is final, and the unfinished "ab" must not come out as a unit.
    const uint8_t more[] = {'x', 3, 1};
    EXPECT_FALSE(d.Feed(more, sizeof more));
    EXPECT_FALSE(d.HasUnit()) << c.why;
  }
}

// 03 03 <varint n>: n bytes taken as they are, whatever they hold.
TEST(Decoder, TakesRawBlocksAsTheyAreWhereverTheInputIsCut) {
  // The data holds an end of message, an escaped 03 and an end of stream, none of which may act
  // inside a raw block.
  const std::string rawShort("\x03\x01\x00\x03\x02", 5);
  std::string rawLong;
  for (int i = 0; i < 200; ++i) rawLong += static_cast<char>(i % 5);  // 200: a two-byte length
  // The length is sent low seven bits first: c8 01 gives 72 + 128 = 200. The block of length 0
  // adds nothing and must not disturb the message around it.
  const std::string wire = std::string("M\0", 2) + "\x03\x03\x05" + rawShort + std::string("z\x03\x00", 3) +
                           std::string("\x03\x03\xc8\x01", 4) + rawLong + std::string("\x03\x03\x00", 3) +
                           "\x03\x01";
  const std::vector<std::string> expected = {std::string("M\0", 2) + rawShort + "z\x03" + rawLong};
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    TCFMessageDecoder d;
    ASSERT_TRUE(d.Feed(reinterpret_cast<const uint8_t*>(wire.data()), cut)) << d.Error();
    ASSERT_TRUE(d.Feed(reinterpret_cast<const uint8_t*>(wire.data()) + cut, wire.size() - cut)) << d.Error();
    EXPECT_EQ(DecodeAll(d), expected) << "cut at " << cut;
  }
  TCFMessageDecoder small(8);
  // The length 9 alone passes the limit of 8, so the refusal comes before any byte of the block.
  const std::string big("\x03\x03\x09", 3);
  EXPECT_FALSE(small.Feed(reinterpret_cast<const uint8_t*>(big.data()), big.size())) << "a raw block beyond the limit";
}

TEST(Decoder, RefusesAMessageBeyondItsLimit) {
  TCFMessageDecoder d(8);
  // Eight bytes fill the limit exactly; the two framing bytes do not count. Below, the ninth byte
  // fails without waiting for an end.
  const std::string ok("12345678\x03\x01", 10);
  EXPECT_TRUE(d.Feed(reinterpret_cast<const uint8_t*>(ok.data()), ok.size()));
  EXPECT_EQ(DecodeAll(d).size(), 1u);
  const std::string big("123456789", 9);
  EXPECT_FALSE(d.Feed(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
}

TEST(Message, SplitsControlFieldsByKind) {
  struct Case {
    std::string bytes;
    bool ok;
    char kind;
    std::string token, service, name, args;
  };
  // The arguments keep their closing zeros. E carries no token, and F has no token, service or
  // name, so the rest is all arguments.
  const Case cases[] = {
      {std::string("C\0t1\0Svc\0cmd\0\"a\"\0", 17), true, 'C', "t1", "Svc", "cmd", std::string("\"a\"\0", 4)},
      {std::string("C\0t1\0Svc\0cmd\0", 13), true, 'C', "t1", "Svc", "cmd", ""},
      {std::string("R\0t2\0\0", 6), true, 'R', "t2", "", "", std::string("\0", 1)},
      {std::string("N\0t3\0", 5), true, 'N', "t3", "", "", ""},
      {std::string("E\0Locator\0Hello\0[]\0", 19), true, 'E', "", "Locator", "Hello", std::string("[]\0", 3)},
      {std::string("F\0-100\0", 7), true, 'F', "", "", "", std::string("-100\0", 5)},
      {std::string("Q\0x\0", 4), false, 0, "", "", "", ""},
      {std::string("RR\0x\0", 5), false, 0, "", "", "", ""},
      {std::string("R", 1), false, 0, "", "", "", ""},
      {std::string("E\0Locator", 9), false, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    auto m = TCFMessage::Parse(c.bytes, error);
    ASSERT_EQ(m.has_value(), c.ok) << c.bytes;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->token, c.token);
    EXPECT_EQ(m->service, c.service);
    EXPECT_EQ(m->name, c.name);
    EXPECT_EQ(m->args, c.args);
  }
  // A command whose token arrived is kept so it can be answered.
  std::string error;
  // The service name lacks its closing zero, so both a message and an error come back: a value
  // alone does not mean the message was whole.
  auto broken = TCFMessage::Parse(std::string("C\0t9\0Svc", 8), error);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->token, "t9");
  EXPECT_FALSE(error.empty());
}

}  // namespace
