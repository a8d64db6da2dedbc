#include "serial/SerialSettings.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <string>

#include "agent_framework/AgentException.h"

namespace {

struct BaudRow {
  int64_t rate;
  speed_t code;
};

// Only these exact rates are accepted; there is no rounding to a near one, so 9601 gives EINVAL.
const BaudRow kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

struct NamedFlags {
  const char* name;
  tcflag_t flags;
};

// PARODD with CMSPAR gives mark parity, CMSPAR alone space parity.
const NamedFlags kParities[] = {
    {"none", 0},
    {"odd", PARENB | PARODD},
    {"even", PARENB},
    {"mark", PARENB | PARODD | CMSPAR},
    {"space", PARENB | CMSPAR},
};

// "1.5" is a name the client may send, but the line discipline has only one
// or two stop bits; it is refused rather than quietly given as two.
const NamedFlags kStopBits[] = {
    {"1", 0},
    {"2", CSTOPB},
};

const NamedFlags kCharSizes[] = {{"5", CS5}, {"6", CS6}, {"7", CS7}, {"8", CS8}};

// These bits must survive cfmakeraw, which by itself forces 8 data bits and turns parity off.
constexpr tcflag_t kFramingFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// Where the input speed code sits in c_cflag.
constexpr int kInputSpeedShift = std::countr_zero(static_cast<tcflag_t>(CIBAUD));

// What raw mode clears (cfmakeraw) and sets, flag word by flag word.
constexpr tcflag_t kRawInputFlags = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
constexpr tcflag_t kRawOutputFlags = OPOST;
constexpr tcflag_t kRawLocalFlags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kRawControlFlags = CLOCAL | CREAD;

// The match is exact and case-sensitive; null means the name is not in the table.
const NamedFlags* Find(const NamedFlags* begin, const NamedFlags* end, const std::string& name) {
  for (const NamedFlags* row = begin; row != end; ++row)
    if (name == row->name) return row;
  return nullptr;
}

template <size_t N>
const NamedFlags* Find(const NamedFlags (&table)[N], const std::string& name) {
  return Find(table, table + N, name);
}

// The pointer refers into `options` and is null when the option is absent, which callers take as
// "leave the field alone".
const PropertyValue* Option(const Properties& options, const char* name) {
  auto it = options.find(name);
  return it == options.end() ? nullptr : &it->second;
}

// The whole field is cleared before the new bits go in. Otherwise a change from odd to even parity
// would leave PARODD set.
void SetFlags(termios& settings, tcflag_t mask, tcflag_t flags) {
  settings.c_cflag = (settings.c_cflag & ~mask) | flags;
}

}  // namespace

void MakeRawKeepingFraming(termios& settings) {
  tcflag_t framing = settings.c_cflag & kFramingFlags;
  cfmakeraw(&settings);
  SetFlags(settings, kFramingFlags, framing);
  // Modem lines do not gate the transfer, the receiver is on.
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
}

int ApplySerialOptions(termios& settings, const Properties& options, uint32_t& arbitraryRate) {
  int result = 0;
  arbitraryRate = 0;
  if (const PropertyValue* parity = Option(options, "parity")) {
    const NamedFlags* row = Find(kParities, parity->GetString());
    if (!row) throw AgentException("unknown parity value: " + parity->GetString());
    SetFlags(settings, PARENB | PARODD | CMSPAR, row->flags);
  }
  if (const PropertyValue* stopBits = Option(options, "stopBits")) {
    if (stopBits->GetString() == "1.5")
      throw AgentException("1.5 stop bits are not supported: a serial line here sends 1 or 2 stop bits");
    const NamedFlags* row = Find(kStopBits, stopBits->GetString());
    if (!row) throw AgentException("unknown stop bits value: " + stopBits->GetString());
    SetFlags(settings, CSTOPB, row->flags);
  }
  if (const PropertyValue* baudRate = Option(options, "baudRate")) {
    const int64_t rate = baudRate->GetLong();
    const BaudRow* named = nullptr;
    for (const BaudRow& row : kBaudRates)
      if (row.rate == rate) named = &row;
    if (named) {
      cfsetospeed(&settings, named->code);
      cfsetispeed(&settings, named->code);
      // The C library keeps the input rate apart from the flags; the
      // kernel takes it from the input speed bits, which a line that ran
      // at an arbitrary rate or an input rate of its own still has set.
      settings.c_cflag = (settings.c_cflag & ~CIBAUD) | (named->code << kInputSpeedShift);
    } else if (rate > 0 && rate <= kMaxArbitraryRate) {
      arbitraryRate = static_cast<uint32_t>(rate);  // the caller sets it through termios2
    } else {
      result = EINVAL;
    }
  }
  if (const PropertyValue* dataBits = Option(options, "dataBits")) {
    const NamedFlags* row = Find(kCharSizes, std::to_string(dataBits->GetLong() & 0xFF));
    if (row)
      SetFlags(settings, CSIZE, row->flags);
    else
      result = EINVAL;
  }
  return result;
}

int64_t RequestedRate(const Properties& options) {
  const PropertyValue* baudRate = Option(options, "baudRate");
  return baudRate ? baudRate->GetLong() : 0;
}

namespace {

std::string DataBitsText(const termios& t) {
  for (const NamedFlags& row : kCharSizes)
    if ((t.c_cflag & CSIZE) == row.flags) return row.name;
  return "?";
}

std::string ParityText(const termios& t) {
  if (!(t.c_cflag & PARENB)) return "none";
  for (const NamedFlags& row : kParities)
    if ((t.c_cflag & (PARENB | PARODD | CMSPAR)) == row.flags) return row.name;
  return "?";
}

std::string StopBitsText(const termios& t) { return t.c_cflag & CSTOPB ? "2" : "1"; }

std::string Hex(tcflag_t flags) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(flags));
  return text;
}

std::string InputFlagsText(const termios& t) { return Hex(t.c_iflag & kRawInputFlags); }
std::string OutputFlagsText(const termios& t) { return Hex(t.c_oflag & kRawOutputFlags); }
std::string LocalFlagsText(const termios& t) { return Hex(t.c_lflag & kRawLocalFlags); }
std::string ControlFlagsText(const termios& t) { return Hex(t.c_cflag & kRawControlFlags); }

std::string TimeoutsText(const termios& t) {
  return "VMIN " + std::to_string(t.c_cc[VMIN]) + " VTIME " + std::to_string(t.c_cc[VTIME]);
}

struct LineSetting {
  const char* name;
  std::string (*text)(const termios&);
};

// Every setting the bridge writes, as it names it in a refusal.
const LineSetting kLineSettings[] = {
    {"data bits", DataBitsText},
    {"parity", ParityText},
    {"stop bits", StopBitsText},
    {"raw input flags", InputFlagsText},
    {"raw output flags", OutputFlagsText},
    {"raw local flags", LocalFlagsText},
    {"modem and receiver flags", ControlFlagsText},
};

std::string FirstNotTaken(const LineSetting* begin, const LineSetting* end, const termios& wanted,
                          const termios& actual) {
  for (const LineSetting* s = begin; s != end; ++s) {
    const std::string want = s->text(wanted), have = s->text(actual);
    if (want != have) return std::string(s->name) + " " + have + ", not " + want;
  }
  return "";
}

}  // namespace

std::string LineSettingNotTaken(const termios& wanted, const termios& actual) {
  return FirstNotTaken(std::begin(kLineSettings), std::end(kLineSettings), wanted, actual);
}

std::string TimeoutsNotTaken(const termios& wanted, const termios& actual) {
  const LineSetting timeouts{"read time-outs", TimeoutsText};
  return FirstNotTaken(&timeouts, &timeouts + 1, wanted, actual);
}

std::string RatesNotTaken(uint32_t wanted, uint32_t input, uint32_t output) {
  if (output != wanted) return "output rate " + std::to_string(output) + ", not " + std::to_string(wanted);
  if (input != wanted) return "input rate " + std::to_string(input) + ", not " + std::to_string(wanted);
  return "";
}
