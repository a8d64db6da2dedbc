// Registers: the register groups and registers of the connections, read and
// written one at a time or several in one command.
#include <set>

#include "Base64.h"
#include "DebugServices.h"
#include "DebugServiceSupport.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/RegisterInAgent.h"
#include "agent_framework/VRXTCFService.h"

namespace {
// One ["id", offset, size] of getm / setm: bytes offset..offset+size-1 of
// the register's value.
struct Piece {
  RegisterInAgent* reg;
  unsigned offset;
  unsigned size;
};

class RegistersService : public VRXTCFService {
 public:
  explicit RegistersService(AgentPluginIntf* intf) : VRXTCFService(intf, "Registers") {
    AddCommand("get", &RegistersService::Get);
    AddCommand("set", &RegistersService::Set);
    AddCommand("getm", &RegistersService::GetMany);
    AddCommand("setm", &RegistersService::SetMany);
  }

  bool isContextRecognized(const Context* context) override {
    return dynamic_cast<const RegisterGroupInAgent*>(context) || dynamic_cast<const RegisterInAgent*>(context);
  }
  // A null parent is the top level: the register groups of every connected
  // device. A register is a leaf: its children are an empty list.
  bool isParentContextRecognized(const Context* parent) override {
    return !parent || dynamic_cast<const DeviceContext*>(parent) || isContextRecognized(parent);
  }
  std::vector<Context*> getTopLevelContexts() override { return ConnectedDevicesChildren(*this); }

 private:
  // Finds the register for an ID; the ID of a group or device exists as a context but is refused
  // here.
  static RegisterInAgent* Register(const std::string& id) {
    auto* reg = dynamic_cast<RegisterInAgent*>(FindContextOrThrow(id));
    if (!reg) throw AgentException("Not a register: " + id, ERR_INV_CONTEXT);
    return reg;
  }

  void Get(const char* token, TCFChannel& ch) {
    RegisterInAgent* reg = Register(ReadStringArgument(ch.getInputStream()));
    ch.getInputStream().readComplete();
    DebugBridge* bridge = BridgeOrThrow(reg);
    // The bridge gets only a pointer, so the buffer must already hold the register's full size.
    std::vector<uint8_t> value(reg->GetSize());
    if (ERROR_STRING e = bridge->GetRegister(reg, value.data()))
      return ReplyWithResults(ch.getOutputStream(), token, e, {Json::Value()});
    ReplyWithResults(ch.getOutputStream(), token, nullptr, {Base64Encode(value.data(), value.size())});
  }

  void Set(const char* token, TCFChannel& ch) {
    TCFInputStream& in = ch.getInputStream();
    RegisterInAgent* reg = Register(ReadStringArgument(in));
    std::vector<uint8_t> value = in.readBinaryData();
    // The binary data is followed by its own terminator, which must be consumed before
    // readComplete checks for the end of the command.
    in.readZero();
    in.readComplete();
    DebugBridge* bridge = BridgeOrThrow(reg);
    // The bridge gets no length with the pointer, so a shorter value would be read past its end. A
    // 4-byte register takes exactly 4 bytes.
    if (value.size() != reg->GetSize())
      throw AgentException("Register " + reg->GetID() + " takes " + std::to_string(reg->GetSize()) + " bytes",
                           ERR_INV_DATA_SIZE);
    if (ERROR_STRING e = bridge->SetRegister(reg, value.data())) return ReplyWithResults(ch.getOutputStream(), token, e);
    // Sent only after a successful write, and ahead of the reply.
    EventClientNotifier::SendRegisterChangedEvent(reg);
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }

  // The pieces of a getm / setm location list, all of one connection.
  static std::vector<Piece> ReadPieces(TCFInputStream& in, DebugBridge*& bridge) {
    Json::Value list = ReadJsonArgument(in);
    if (!list.isArray()) throw AgentException("A list of [\"id\", offset, size] is expected", ERR_INV_FORMAT);
    std::vector<Piece> pieces;
    // Stays null when the list is empty; GetMany and SetMany rely on this to skip the target.
    bridge = nullptr;
    for (const Json::Value& l : list) {
      // The length is tested before the elements are looked at, and isUInt keeps out negative
      // offsets and sizes.
      if (!l.isArray() || l.size() != 3 || !l[0].isString() || !l[1].isUInt() || !l[2].isUInt())
        throw AgentException("A list of [\"id\", offset, size] is expected", ERR_INV_FORMAT);
      RegisterInAgent* reg = Register(l[0].asString());
      Piece p{reg, l[1].asUInt(), l[2].asUInt()};
      // Subtracts instead of adding, because offset + size could wrap around in unsigned
      // arithmetic. With an 8-byte register, offset 6 and size 4 fail as 4 > 2, while offset 8 and
      // size 0 pass as an empty piece. The first test keeps the subtraction from going below zero.
      if (p.offset > reg->GetSize() || p.size > reg->GetSize() - p.offset)
        throw AgentException("Bytes " + std::to_string(p.offset) + "+" + std::to_string(p.size) + " lie outside register " +
                                 reg->GetID(),
                             ERR_INV_DATA_SIZE);
      DebugBridge* b = BridgeOrThrow(reg);
      // The pieces are served by one bridge call, so they must share a bridge. The first piece
      // sets it and later ones are compared with it.
      if (bridge && b != bridge) throw AgentException("The registers belong to different connections", ERR_INV_CONTEXT);
      bridge = b;
      pieces.push_back(p);
    }
    return pieces;
  }

  // Whole registers, one after the other in `values`, in piece order.
  static std::vector<TLocation> Locations(const std::vector<Piece>& pieces, size_t& total) {
    std::vector<TLocation> locations;
    total = 0;
    for (const Piece& p : pieces) {
      // The offset is the register's place in the shared buffer, not the piece's offset within the
      // register. Registers of 4 and 8 bytes get offsets 0 and 4, and total ends at 12.
      locations.push_back(TLocation{p.reg, static_cast<int>(total), p.reg->GetSize()});
      total += p.reg->GetSize();
    }
    return locations;
  }

  // Reads the whole registers in one bridge call, then cuts out the requested bytes and joins them
  // in piece order without gaps.
  void GetMany(const char* token, TCFChannel& ch) {
    DebugBridge* bridge = nullptr;
    std::vector<Piece> pieces = ReadPieces(ch.getInputStream(), bridge);
    ch.getInputStream().readComplete();
    size_t total = 0;
    std::vector<TLocation> locations = Locations(pieces, total);
    std::vector<uint8_t> values(total), result;
    // An empty list has no bridge and is answered with empty data.
    if (bridge) {
      if (ERROR_STRING e = bridge->GetRegisters(locations, values.data()))
        return ReplyWithResults(ch.getOutputStream(), token, e, {Json::Value()});
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      // If the second register starts at 4 in the buffer, its piece with offset 2 and size 2 is
      // taken from bytes 6 and 7.
      const uint8_t* whole = values.data() + locations[i].offset;
      result.insert(result.end(), whole + pieces[i].offset, whole + pieces[i].offset + pieces[i].size);
    }
    ReplyWithResults(ch.getOutputStream(), token, nullptr, {Base64Encode(result.data(), result.size())});
  }

  void SetMany(const char* token, TCFChannel& ch) {
    TCFInputStream& in = ch.getInputStream();
    DebugBridge* bridge = nullptr;
    std::vector<Piece> pieces = ReadPieces(in, bridge);
    std::vector<uint8_t> data = in.readBinaryData();
    in.readZero();
    in.readComplete();
    size_t total = 0, wanted = 0;
    std::vector<TLocation> locations = Locations(pieces, total);
    bool partial = false;
    for (const Piece& p : pieces) {
      wanted += p.size;
      // One piece that covers less than its register is enough to need the old values.
      partial = partial || p.size != p.reg->GetSize();
    }
    // Measured against the pieces, not the registers: 2 bytes of one and 4 of another need 6 bytes
    // of data, whatever the registers' sizes. The copy loop below depends on this match.
    if (data.size() != wanted)
      throw AgentException("The locations take " + std::to_string(wanted) + " bytes, not " + std::to_string(data.size()),
                           ERR_INV_DATA_SIZE);
    if (!bridge) return ReplyWithResults(ch.getOutputStream(), token, nullptr);
    std::vector<uint8_t> values(total);
    {
      // The bytes a piece leaves alone keep their value: read, patch, write,
      // with the target held still in between.
      SuspenderLocker lock(bridge);
      // When the pieces cover their registers whole, each byte of the buffer gets overwritten, so
      // the read is skipped.
      if (partial) {
        if (ERROR_STRING e = bridge->GetRegisters(locations, values.data()))
          return ReplyWithResults(ch.getOutputStream(), token, e);
      }
      // Position in the incoming data, which is packed by piece size, while values is laid out by
      // register size. Pieces of 2 and 4 bytes start at 0 and 2.
      size_t from = 0;
      for (size_t i = 0; i < pieces.size(); ++i) {
        std::copy(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + pieces[i].size),
                  values.begin() + locations[i].offset + pieces[i].offset);
        from += pieces[i].size;
      }
      if (ERROR_STRING e = bridge->SetRegisters(locations, values.data()))
        return ReplyWithResults(ch.getOutputStream(), token, e);
    }
    // Gives one change event per register, even when several pieces name it.
    std::set<RegisterInAgent*> sent;
    for (const Piece& p : pieces)
      if (sent.insert(p.reg).second) EventClientNotifier::SendRegisterChangedEvent(p.reg);
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }
};
}  // namespace

TCFService* NewRegistersService(AgentPluginIntf* intf) { return new RegistersService(intf); }
