// Feeds arbitrary bytes to the channel's decoder, splits what it yields into
// messages, reads the arguments in every way a handler may, and checks that
// a reply to any decoded command decodes back to the same token, and that
// binary data sent raw (ZeroCopy) decodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "TCFMessage.h"
#include "TCFMessageDecoder.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/TCFInputStream.h"
#include "agent_framework/TCFOutputStream.h"

namespace {
void ReadArguments(const std::string& args, int mode) {
  static const PropertyEnumMap choices = {{"a", "A"}, {"b", "B"}};
  static const PropertyTypeInfoMap types = {
      {"i", PropertyTypeInfo(PVT_INT)}, {"u", PropertyTypeInfo(PVT_ULONG)}, {"b", PropertyTypeInfo(PVT_BOOL)},
      {"s", PropertyTypeInfo(PVT_STRING)}, {"e", PropertyTypeInfo(&choices)}};
  TCFInputStream in(args);
  try {
    while (!in.AtEnd()) {
      switch (mode) {
        case 0: in.readJson(); break;
        case 1: in.readString(); break;
        case 2: in.readBinaryData(); break;
        case 3: in.readULong(); break;
        default: {
          Properties props;
          in.readProperties(props, &types);
          for (auto& [k, v] : props) (void)v.GetString();
        }
      }
      in.readZero();
    }
    in.readComplete();
  } catch (const AgentException&) {
    // Refusing bad arguments is the expected outcome.
  }
}

void CheckReplyRoundTrip(const std::string& token) {
  std::string wire;
  TCFOutputStream out([&wire](std::string&& w) { wire = std::move(w); });
  out.writeCompleteReply(token.c_str(), ERR_OTHER, 1, token.c_str());
  TCFMessageDecoder back;
  if (!back.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size()) || !back.HasUnit()) abort();
  std::string error;
  auto reply = TCFMessage::Parse(back.PopUnit().bytes, error);
  // The token went out as a C string: it ends at its first zero byte.
  if (!reply || reply->kind != 'R' || reply->token != token.substr(0, token.find('\0'))) abort();
}
// Binary data written in the ZeroCopy form reads back as the same bytes.
void CheckRawRoundTrip(const std::string& bytes) {
  std::string wire;
  TCFOutputStream out([&wire](std::string&& w) { wire = std::move(w); });
  out.SetZeroCopy(true);
  out.writeReplyHeader("t");
  out.writeBinaryData(bytes.data(), static_cast<int>(bytes.size()));
  out.writeComplete();
  TCFMessageDecoder back;
  if (!back.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size()) || !back.HasUnit()) abort();
  std::string error;
  auto reply = TCFMessage::Parse(back.PopUnit().bytes, error);
  if (!reply) abort();
  TCFInputStream in(reply->args);
  std::vector<uint8_t> got = in.readBinaryData();
  in.readZero();
  in.readComplete();
  if (std::string(got.begin(), got.end()) != bytes) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCFMessageDecoder decoder(1 << 16);
  // Cut the input once so escapes split across reads are covered too.
  size_t cut = size ? data[0] % (size + 1) : 0;
  decoder.Feed(data, cut);
  decoder.Feed(data + cut, size - cut);
  while (decoder.HasUnit()) {
    TCFMessageDecoder::Unit unit = decoder.PopUnit();
    std::string error;
    auto msg = TCFMessage::Parse(unit.bytes, error);
    if (!msg) continue;
    for (int mode = 0; mode < 5; ++mode) ReadArguments(msg->args, mode);
    if (msg->kind == 'C') CheckReplyRoundTrip(msg->token);
    CheckRawRoundTrip(msg->args);
  }
  return 0;
}
