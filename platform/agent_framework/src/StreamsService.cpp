#include "agent_framework/StreamsService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent_framework/AgentException.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Errors.h"
#include "agent_framework/Events.h"
#include "agent_framework/Protocol.h"

namespace {

const char* const kService = "Streams";

// A client read waiting for bytes. The channel is locked when the entry is queued, so each removal
// from the queue must be paired with one channel_unlock.
struct PendingRead {
  Channel* channel;
  std::string token;
  size_t maxSize;
};

struct PendingWrite {
  Channel* channel;
  std::string token;
  std::vector<uint8_t> data;
  // Bytes already copied into the ring, since a large write may need several rounds. With 4 bytes
  // free, a 10-byte write gets done = 4 and stays at the front of the queue.
  size_t done = 0;
  bool eos = false;  // an "eos" command: marks the end once written in turn
};

}  // namespace

struct VirtualStream {
  unsigned number = 0;
  std::string id, type, contextId;
  unsigned access = 0;
  std::vector<char> ring;  // what the stream holds
  // Bytes ever put, and the oldest byte still held (the agent's read
  // position in a stream clients write; the slowest client's in one they read).
  uint64_t head = 0, tail = 0;
  bool eosMarked = false;   // the writer's end of stream is in the ring
  bool eosPending = false;  // a client's "eos" waits behind its writes
  VirtualStreamCallBack* callback = nullptr;
  void* callbackArgs = nullptr;
  // The connected clients, each with the position it reads next from.
  std::map<Channel*, uint64_t> clients;
  std::deque<PendingRead> reads;
  std::deque<PendingWrite> writes;
  // The first two record which callbacks are due; notifyQueued says that an event to deliver them
  // is already posted.
  bool notifySpace = false, notifyData = false, notifyQueued = false;

  size_t Used() const { return static_cast<size_t>(head - tail); }
  size_t Free() const { return ring.size() - Used(); }
  void Put(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) ring[(head + i) % ring.size()] = static_cast<char>(data[i]);
    head += n;
  }
  // n bytes from pos on; pos moves past them.
  void Take(uint64_t& pos, uint8_t* data, size_t n) const {
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(ring[(pos + i) % ring.size()]);
    pos += n;
  }
  // In a stream clients read, a byte is held until every connected client
  // has read it. True when space was freed.
  bool Release() {
    if (!(access & VS_ENABLE_REMOTE_READ) || clients.empty()) return false;
    uint64_t slowest = head;
    for (const auto& [c, pos] : clients) slowest = std::min(slowest, pos);
    bool freed = slowest > tail;
    tail = std::max(tail, slowest);
    return freed;
  }
};

namespace {

std::map<unsigned, VirtualStream*>& Streams() {
  static std::map<unsigned, VirtualStream*> streams;
  return streams;
}

std::vector<std::pair<Channel*, std::string>>& Subscriptions() {
  static std::vector<std::pair<Channel*, std::string>> subs;
  return subs;
}

unsigned gNextNumber = 1;

VirtualStream* FindStream(const std::string& id) {
  unsigned n = 0;
  char extra = 0;
  // The %c catches trailing text: VS12 converts one item, VS12x converts two and is refused. The
  // id comparison below also rejects other spellings, such as VS012, which scans as 12.
  if (std::sscanf(id.c_str(), "VS%u%c", &n, &extra) != 1) return nullptr;
  auto it = Streams().find(n);
  return it == Streams().end() || it->second->id != id ? nullptr : it->second;
}

bool IsSubscribed(Channel* c, const std::string& type) {
  for (auto& s : Subscriptions())
    if (s.first == c && s.second == type) return true;
  return false;
}

// Callbacks go through the event queue, so the agent's handler never runs
// inside one of its own virtual_stream_* calls.
void DeliverNotifications(void* arg) {
  // The event carries the stream number instead of a pointer, so a stream deleted in the meantime
  // is simply not found.
  unsigned number = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
  for (int event : {VS_EVENT_SPACE_AVAILABLE, VS_EVENT_DATA_AVAILABLE}) {
    auto it = Streams().find(number);
    if (it == Streams().end()) return;  // deleted by the previous callback
    VirtualStream* s = it->second;
    // Cleared before the callback runs, so a Notify raised inside it posts a new event. If it were
    // still set, the new flag could wait with no event to deliver it.
    s->notifyQueued = false;
    bool& flag = event == VS_EVENT_SPACE_AVAILABLE ? s->notifySpace : s->notifyData;
    if (!flag) continue;
    flag = false;
    if (s->callback) s->callback(s, event, s->callbackArgs);
  }
}

// Repeated notices merge: the flag remembers the kind, and a single posted event serves both
// kinds.
void Notify(VirtualStream* s, int event) {
  (event == VS_EVENT_SPACE_AVAILABLE ? s->notifySpace : s->notifyData) = true;
  if (s->notifyQueued) return;
  s->notifyQueued = true;
  post_event(&DeliverNotifications, reinterpret_cast<void*>(static_cast<uintptr_t>(s->number)));
}

// Fields go out as token, data, error, lost byte count, eos. On failure the data field is left
// empty but its zero is still written, so the later fields keep their places. writeBinaryData adds
// its own zero.
void WriteReadReply(Channel* c, const std::string& token, const std::vector<uint8_t>& data, int code,
                    const char* message, bool eos) {
  TCFOutputStream& out = c->out;
  out.writeReplyHeader(token.c_str());
  if (code == 0) out.writeBinaryData(data.data(), static_cast<int>(data.size()));
  else out.writeZero();
  out.writeError(code, message);
  out.writeJson(Json::Value(0));  // lost bytes: a reader is never overtaken
  out.writeZero();
  out.writeJson(Json::Value(eos));
  out.writeZero();
  out.writeComplete();
}

// Answers the reads that data (or the end) is there for, each client's in
// the order it sent them, every client from its own position.
void ServeReads(VirtualStream* s) {
  std::set<Channel*> waiting;  // clients whose oldest read still waits
  for (auto it = s->reads.begin(); it != s->reads.end();) {
    PendingRead r = *it;
    if (waiting.count(r.channel)) {
      ++it;
      continue;
    }
    auto client = s->clients.find(r.channel);
    if (!is_channel_closed(r.channel) && client != s->clients.end()) {
      uint64_t& pos = client->second;
      size_t available = static_cast<size_t>(s->head - pos);
      if (available == 0 && !s->eosMarked) {
        waiting.insert(r.channel);
        ++it;
        continue;
      }
      std::vector<uint8_t> data(std::min(available, r.maxSize));
      s->Take(pos, data.data(), data.size());
      WriteReadReply(r.channel, r.token, data, 0, nullptr, s->eosMarked && pos == s->head);
    }
    channel_unlock(r.channel);
    it = s->reads.erase(it);
  }
  if (s->Release()) Notify(s, VS_EVENT_SPACE_AVAILABLE);
}

// Moves the oldest client writes into the ring as space allows.
void ServeWrites(VirtualStream* s) {
  while (!s->writes.empty()) {
    PendingWrite& w = s->writes.front();
    if (!is_channel_closed(w.channel)) {
      size_t n = std::min(s->Free(), w.data.size() - w.done);
      s->Put(w.data.data() + w.done, n);
      w.done += n;
      if (n > 0) Notify(s, VS_EVENT_DATA_AVAILABLE);
      // The ring is full, so this write keeps its place and its reply is held back. Later writes
      // can't overtake it, which keeps client bytes in arrival order; virtual_stream_get_data
      // calls this function again after taking bytes out.
      if (w.done < w.data.size()) return;
      // An eos entry has no data, so it completes as soon as the writes ahead of it are gone, even
      // when the ring is full.
      if (w.eos) {
        s->eosMarked = true;
        Notify(s, VS_EVENT_DATA_AVAILABLE);
      }
      w.channel->out.writeCompleteReply(w.token.c_str(), 0);
    }
    channel_unlock(w.channel);
    s->writes.pop_front();
  }
}

// Ends the requests of one channel (or of all when channel is null).
void DropRequests(VirtualStream* s, Channel* channel, bool reply, int code, const char* message) {
  for (auto it = s->reads.begin(); it != s->reads.end();) {
    if (channel && it->channel != channel) { ++it; continue; }
    if (reply && !is_channel_closed(it->channel))
      WriteReadReply(it->channel, it->token, {}, code, code ? message : nullptr, code == 0);
    channel_unlock(it->channel);
    it = s->reads.erase(it);
  }
  for (auto it = s->writes.begin(); it != s->writes.end();) {
    if (channel && it->channel != channel) { ++it; continue; }
    if (reply && !is_channel_closed(it->channel))
      it->channel->out.writeCompleteReply(it->token.c_str(), ERR_COMMAND_CANCELLED, 0, message);
    // A cancelled end was never written: the stream stays open to writers.
    if (it->eos) s->eosPending = false;
    channel_unlock(it->channel);
    it = s->writes.erase(it);
  }
}

void SendStreamEvent(VirtualStream* s, const char* name) {
  for (auto& sub : Subscriptions()) {
    if (sub.second != s->type || !sub.first->IsOpen()) continue;
    TCFOutputStream& out = sub.first->out;
    out.writeEventHeader(kService, name);
    out.writeString(s->type);
    out.writeZero();
    out.writeString(s->id);
    out.writeZero();
    // The created event has a third field for the context id, sent as JSON null when the stream
    // has none; other events stop after the stream id.
    if (std::string(name) == "created") {
      if (s->contextId.empty()) out.writeJson(Json::Value());
      else out.writeString(s->contextId);
      out.writeZero();
    }
    out.writeComplete();
  }
}

// The stream a command names, which the channel must be connected to.
VirtualStream* ConnectedStream(Channel* c, const std::string& id) {
  VirtualStream* s = FindStream(id);
  if (!s) throw AgentException("No such stream: " + id, ERR_INV_CONTEXT);
  if (!s->clients.count(c)) throw AgentException("Not connected to stream " + id, ERR_INV_CONTEXT);
  return s;
}

std::string ReadStringArg(Channel* c) {
  std::string text = c->inp.readString();
  c->inp.readZero();
  return text;
}

void CommandSubscribe(char* token, Channel* c) {
  std::string type = ReadStringArg(c);
  c->inp.readComplete();
  // A repeated subscribe keeps one entry, so events aren't doubled and one unsubscribe ends it.
  // Streams that already exist are not joined here; the client has to send connect for those.
  if (!IsSubscribed(c, type)) Subscriptions().emplace_back(c, type);
  c->out.writeCompleteReply(token, 0);
}

void CommandUnsubscribe(char* token, Channel* c) {
  std::string type = ReadStringArg(c);
  c->inp.readComplete();
  auto& subs = Subscriptions();
  auto it = std::find(subs.begin(), subs.end(), std::make_pair(c, type));
  if (it == subs.end()) throw AgentException("Not subscribed to " + type, ERR_OTHER);
  subs.erase(it);
  c->out.writeCompleteReply(token, 0);
}

void CommandRead(char* token, Channel* c) {
  // The reply puts the data before the error, so failures are written here.
  try {
    std::string id = ReadStringArg(c);
    unsigned long long maxSize = c->inp.readULong();
    c->inp.readZero();
    c->inp.readComplete();
    VirtualStream* s = ConnectedStream(c, id);
    if (!(s->access & VS_ENABLE_REMOTE_READ)) throw AgentException("Stream is not readable: " + id, ERR_UNSUPPORTED);
    // Locked only after the checks above, because the catch block answers the client without
    // unlocking.
    channel_lock(c);
    // A reply can't hold more than the ring does, so capping maxSize there loses nothing and makes
    // the cast to size_t exact. The read is queued even when bytes are waiting, so older reads are
    // answered first.
    s->reads.push_back({c, token, static_cast<size_t>(std::min<unsigned long long>(maxSize, s->ring.size()))});
    ServeReads(s);
  } catch (const AgentException& e) {
    WriteReadReply(c, token, {}, e.GetCode(), e.what(), false);
  }
}

void QueueWrite(char* token, Channel* c, VirtualStream* s, std::vector<uint8_t> data, bool eos) {
  if (!(s->access & VS_ENABLE_REMOTE_WRITE)) throw AgentException("Stream is not writable: " + s->id, ERR_UNSUPPORTED);
  // Once an end is requested, later writes and a second eos from any client are refused.
  // eosPending covers the time while the eos command is still queued, so nothing can line up
  // behind it.
  if (s->eosMarked || s->eosPending) throw AgentException("End of stream already marked: " + s->id, ERR_OTHER);
  if (eos) s->eosPending = true;
  channel_lock(c);
  PendingWrite w{c, token, std::move(data)};
  w.eos = eos;
  s->writes.push_back(std::move(w));
  ServeWrites(s);
}

void CommandWrite(char* token, Channel* c) {
  std::string id = ReadStringArg(c);
  unsigned long long size = c->inp.readULong();
  c->inp.readZero();
  std::vector<uint8_t> data = c->inp.readBinaryData();
  c->inp.readZero();
  c->inp.readComplete();
  VirtualStream* s = ConnectedStream(c, id);
  if (data.size() != size) throw AgentException("Data size does not match the size argument", ERR_INV_DATA_SIZE);
  QueueWrite(token, c, s, std::move(data), false);
}

void CommandEos(char* token, Channel* c) {
  std::string id = ReadStringArg(c);
  c->inp.readComplete();
  QueueWrite(token, c, ConnectedStream(c, id), {}, true);
}

void CommandConnect(char* token, Channel* c) {
  std::string id = ReadStringArg(c);
  c->inp.readComplete();
  VirtualStream* s = FindStream(id);
  if (!s) throw AgentException("No such stream: " + id, ERR_INV_CONTEXT);
  // A client that joins reads from the oldest byte the stream still holds.
  s->clients.emplace(c, s->tail);
  c->out.writeCompleteReply(token, 0);
}

void CommandDisconnect(char* token, Channel* c) {
  std::string id = ReadStringArg(c);
  c->inp.readComplete();
  VirtualStream* s = ConnectedStream(c, id);
  s->clients.erase(c);
  DropRequests(s, c, true, ERR_COMMAND_CANCELLED, "Disconnected from the stream");
  if (s->Release()) Notify(s, VS_EVENT_SPACE_AVAILABLE);
  c->out.writeCompleteReply(token, 0);
}

void OnChannelClosed(Channel* c) {
  auto& subs = Subscriptions();
  subs.erase(std::remove_if(subs.begin(), subs.end(), [c](auto& s) { return s.first == c; }), subs.end());
  for (auto& entry : Streams()) {
    entry.second->clients.erase(c);
    DropRequests(entry.second, c, false, 0, nullptr);
    if (entry.second->Release()) Notify(entry.second, VS_EVENT_SPACE_AVAILABLE);
  }
}

}  // namespace

void ini_streams_service(Protocol* proto) {
  static std::set<Protocol*> done;
  static bool listening = false;
  // A second call for the same protocol does nothing, so handlers are registered once per
  // protocol.
  if (!done.insert(proto).second) return;
  add_command_handler(proto, kService, "subscribe", &CommandSubscribe);
  add_command_handler(proto, kService, "unsubscribe", &CommandUnsubscribe);
  add_command_handler(proto, kService, "read", &CommandRead);
  add_command_handler(proto, kService, "write", &CommandWrite);
  add_command_handler(proto, kService, "eos", &CommandEos);
  add_command_handler(proto, kService, "connect", &CommandConnect);
  add_command_handler(proto, kService, "disconnect", &CommandDisconnect);
  // The close listener covers the streams of all protocols, so it is added once per process.
  if (!listening) add_channel_close_listener(&OnChannelClosed);
  listening = true;
}

int virtual_stream_create(const char* type, const char* context_id, size_t buf_len, unsigned access,
                          VirtualStreamCallBack* callback, void* callback_args, VirtualStream** res) {
  if (!type || !res || buf_len == 0 || (access & ~3u) != 0) {
    errno = EINVAL;
    return -1;
  }
  auto* s = new VirtualStream;
  s->number = gNextNumber++;
  s->id = "VS" + std::to_string(s->number);
  s->type = type;
  s->contextId = context_id ? context_id : "";
  s->access = access;
  s->ring.resize(buf_len);
  s->callback = callback;
  s->callbackArgs = callback_args;
  Streams()[s->number] = s;
  for (auto& sub : Subscriptions())
    if (sub.second == s->type) s->clients.emplace(sub.first, 0);
  SendStreamEvent(s, "created");
  *res = s;
  return 0;
}

int virtual_stream_delete(VirtualStream* stream) {
  if (!stream || !Streams().count(stream->number)) {
    errno = EINVAL;
    return -1;
  }
  // Readers see their end; writers learn their bytes will not be taken.
  DropRequests(stream, nullptr, true, 0, "Stream disposed");
  if (stream->notifyQueued)
    cancel_event(&DeliverNotifications, reinterpret_cast<void*>(static_cast<uintptr_t>(stream->number)), 0);
  // The event reads the type and id from the stream, so it has to come before the erase and the
  // delete.
  SendStreamEvent(stream, "disposed");
  Streams().erase(stream->number);
  delete stream;
  return 0;
}

void virtual_stream_get_id(VirtualStream* stream, char* id_buf, size_t buf_size) {
  if (buf_size == 0) return;
  // An id that doesn't fit is cut but still ends in a zero: VS12 in a 4-byte buffer becomes VS1.
  std::snprintf(id_buf, buf_size, "%s", stream->id.c_str());
}

int virtual_stream_add_data(VirtualStream* stream, const char* buf, size_t buf_size, size_t* data_size, int eos) {
  if (data_size) *data_size = 0;
  if (!(stream->access & VS_ENABLE_REMOTE_READ) || stream->eosMarked || (buf_size && !buf)) {
    errno = EINVAL;
    return -1;
  }
  // Takes what fits and reports it through data_size. A full ring takes 0 bytes and the call still
  // returns 0, so callers must look at the count.
  size_t n = std::min(buf_size, stream->Free());
  stream->Put(reinterpret_cast<const uint8_t*>(buf), n);
  if (data_size) *data_size = n;
  // The end is marked only when all the bytes fitted. With 10 offered and 4 free, 4 are taken and
  // eos has no effect, so the caller must pass it again with the rest.
  if (eos && n == buf_size) stream->eosMarked = true;
  ServeReads(stream);
  return 0;
}

int virtual_stream_get_data(VirtualStream* stream, char* buf, size_t buf_size, size_t* data_size, int* eos) {
  if (data_size) *data_size = 0;
  if (eos) *eos = 0;
  if (!(stream->access & VS_ENABLE_REMOTE_WRITE) || (buf_size && !buf)) {
    errno = EINVAL;
    return -1;
  }
  size_t n = std::min(buf_size, stream->Used());
  stream->Take(stream->tail, reinterpret_cast<uint8_t*>(buf), n);
  if (data_size) *data_size = n;
  ServeWrites(stream);  // freed space takes the next client bytes
  if (eos) *eos = stream->eosMarked && stream->Used() == 0 ? 1 : 0;
  return 0;
}

const char* virtual_stream_get_type(VirtualStream* stream) { return stream->type.c_str(); }

unsigned virtual_stream_get_access(VirtualStream* stream) { return stream->access; }

size_t virtual_stream_get_available_space(VirtualStream* stream) { return stream->Free(); }
