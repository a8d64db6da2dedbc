// A command set of the adapter firmware as rows: the command byte, how long
// its frame is, what it answers, and the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlonsim {

class SimAdapter;

// Total length = fixed + the count byte at countAt (16-bit, low first, when
// count16), or just fixed when countAt is negative.
struct ByteCount {
    uint8_t fixed;
    int8_t countAt = -1;
    bool count16 = false;
};

// Which side answers: the adapter itself, or the target over one interface.
enum class Responder { Adapter, C2Target, JtagTarget };

using CommandHandler = void (*)(SimAdapter& adapter, const std::vector<uint8_t>& frame);

struct CommandRow {
    uint8_t command;
    const char* name;
    ByteCount frame;
    bool answersAck;     // one acknowledge byte
    ByteCount answer;    // otherwise: the data bytes answered
    Responder responder;
    CommandHandler handler;
};

// The length a ByteCount gives for these bytes, or 0 while the count byte has
// not arrived yet.
size_t CountedLength(const ByteCount& count, const uint8_t* bytes, size_t have);

const std::vector<CommandRow>& BootloaderCommands();
// The page bytes that follow an accepted bootloader write header.
void ReceivePageData(SimAdapter& adapter, const std::vector<uint8_t>& data);
const std::vector<CommandRow>& AdapterCommands();  // power, clock strobe, streaming, bootloader update
const std::vector<CommandRow>& C2Commands();
const std::vector<CommandRow>& JtagCommands();
const std::vector<CommandRow>& UpdateProgramCommands();

}  // namespace qlonsim
