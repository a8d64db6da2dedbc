#include <termios.h>

#include <string>

#include <gtest/gtest.h>

#include "agent_framework/AgentException.h"
#include "serial/SerialLineErrors.h"
#include "serial/SerialSettings.h"

namespace {

// A real UART keeps every framing bit, unlike a pseudo-terminal, so the
// table is checked on the settings record itself.
TEST(SerialSettings, ParityAndStopBitsSetExactlyTheirBits) {
  struct Case {
    const char* parity;
    const char* stopBits;
    tcflag_t expected;
  };
  const Case cases[] = {
      {"none", "1", 0},
      {"odd", "1", PARENB | PARODD},
      {"even", "2", PARENB | CSTOPB},
      {"mark", "2", PARENB | PARODD | CMSPAR | CSTOPB},
      {"space", "1", PARENB | CMSPAR},
  };
  constexpr tcflag_t kBits = PARENB | PARODD | CMSPAR | CSTOPB;
  for (tcflag_t start : {tcflag_t(0), kBits}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.parity) + " " + c.stopBits);
      termios settings{};
      settings.c_cflag = start | CS7;
      uint32_t arbitrary = 1;
      EXPECT_EQ(ApplySerialOptions(settings, {{"parity", c.parity}, {"stopBits", c.stopBits}}, arbitrary), 0);
      EXPECT_EQ(arbitrary, 0u);
      EXPECT_EQ(settings.c_cflag & kBits, c.expected);
      EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS7));
    }
  }
}

TEST(SerialSettings, RatesAndCharacterSizes) {
  struct Case {
    Properties options;
    int result;
    speed_t speed;
    tcflag_t size;
    uint32_t arbitrary = 0;  // a rate left for termios2
  };
  const Case cases[] = {
      {{{"baudRate", 9600}}, 0, B9600, CS6},
      {{{"baudRate", 921600}, {"dataBits", 8}}, 0, B921600, CS8},
      {{{"dataBits", 5}}, 0, B300, CS5},
      {{{"dataBits", 256 + 7}}, 0, B300, CS7},  // the low 8 bits count
      {{{"dataBits", 4}}, EINVAL, B300, CS6},
      {{{"baudRate", 100}}, 0, B300, CS6, 100},
      {{{"baudRate", 250000}, {"dataBits", 7}}, 0, B300, CS7, 250000},
      {{{"baudRate", 0}}, EINVAL, B300, CS6},
      {{{"baudRate", -9600}}, EINVAL, B300, CS6},
      {{{"baudRate", 0x80000000LL}}, EINVAL, B300, CS6},
  };
  for (const Case& c : cases) {
    termios settings{};
    settings.c_cflag = CS6;
    cfsetspeed(&settings, B300);
    uint32_t arbitrary = 1;
    EXPECT_EQ(ApplySerialOptions(settings, c.options, arbitrary), c.result);
    EXPECT_EQ(cfgetospeed(&settings), c.speed);
    EXPECT_EQ(settings.c_cflag & CSIZE, c.size);
    EXPECT_EQ(arbitrary, c.arbitrary);
  }
}

TEST(SerialSettings, OneAndAHalfStopBitsAreRefusedNotGivenAsTwo) {
  termios settings{};
  uint32_t arbitrary = 0;
  try {
    ApplySerialOptions(settings, {{"stopBits", "1.5"}}, arbitrary);
    ADD_FAILURE() << "1.5 stop bits accepted";
  } catch (const AgentException& e) {
    EXPECT_EQ(std::string(e.what()), "1.5 stop bits are not supported: a serial line here sends 1 or 2 stop bits");
  }
  EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
}

// Starts from the opposite of raw mode. The framing bits need the check because the usual
// cfmakeraw would turn CS7 with parity into CS8 without.
TEST(SerialSettings, RawModeKeepsFramingAndReadsReturnAtOnce) {
  termios settings{};
  settings.c_cflag = CS7 | PARENB | CSTOPB | HUPCL;
  settings.c_lflag = ECHO | ICANON | ISIG;
  settings.c_iflag = ICRNL | IXON;
  settings.c_oflag = OPOST | ONLCR;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 5;
  MakeRawKeepingFraming(settings);
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS7 | PARENB | CSTOPB));
  EXPECT_TRUE(settings.c_cflag & CLOCAL);
  EXPECT_TRUE(settings.c_cflag & CREAD);
  EXPECT_EQ(settings.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_cc[VMIN], 0);
  EXPECT_EQ(settings.c_cc[VTIME], 0);
}

// What a line gave back instead of what was written, setting by setting:
// the first the line did not take is named with both values.
TEST(SerialSettings, TheFirstSettingTheLineDidNotTakeIsNamed) {
  termios wanted{};
  wanted.c_cflag = CS7 | PARENB | PARODD | CSTOPB;
  MakeRawKeepingFraming(wanted);
  struct Case {
    void (*change)(termios&);
    std::string notTaken;
  };
  const Case cases[] = {
      {[](termios&) {}, ""},
      {[](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS8; }, "data bits 8, not 7"},
      {[](termios& t) { t.c_cflag &= ~PARENB; }, "parity none, not odd"},
      {[](termios& t) { t.c_cflag |= CMSPAR; }, "parity mark, not odd"},
      {[](termios& t) { t.c_cflag &= ~CSTOPB; }, "stop bits 1, not 2"},
      {[](termios& t) { t.c_iflag |= ICRNL; }, "raw input flags 0x100, not 0x0"},
      {[](termios& t) { t.c_oflag |= OPOST; }, "raw output flags 0x1, not 0x0"},
      {[](termios& t) { t.c_lflag |= ECHO; }, "raw local flags 0x8, not 0x0"},
      {[](termios& t) { t.c_cflag &= ~CLOCAL; }, "modem and receiver flags 0x80, not 0x880"},
      // Two at once: framing is named first.
      {[](termios& t) { t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8; }, "data bits 8, not 7"},
      // Bits the bridge does not set are not its business.
      {[](termios& t) { t.c_cflag |= HUPCL; t.c_oflag |= ONLCR; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notTaken);
    termios actual = wanted;
    c.change(actual);
    EXPECT_EQ(LineSettingNotTaken(wanted, actual), c.notTaken);
  }
  termios actual = wanted;
  actual.c_cc[VTIME] = 5;
  EXPECT_EQ(TimeoutsNotTaken(wanted, actual), "read time-outs VMIN 0 VTIME 5, not VMIN 0 VTIME 0");
  EXPECT_EQ(TimeoutsNotTaken(wanted, wanted), "");
}

TEST(SerialSettings, BothRatesAreComparedWithTheOneAskedFor) {
  EXPECT_EQ(RatesNotTaken(9600, 9600, 9600), "");
  EXPECT_EQ(RatesNotTaken(9600, 250000, 9600), "input rate 250000, not 9600");
  EXPECT_EQ(RatesNotTaken(250000, 250000, 249600), "output rate 249600, not 250000");
}

// A named rate goes to both directions' speed bits: the kernel takes the
// input rate from its own bits, which a line at an arbitrary rate still has.
TEST(SerialSettings, ANamedRateSetsTheInputSpeedBitsToo) {
  termios settings{};
  settings.c_cflag = CS8 | CIBAUD;  // input speed bits left by an earlier arbitrary rate
  uint32_t arbitrary = 0;
  ASSERT_EQ(ApplySerialOptions(settings, {{"baudRate", 9600}}, arbitrary), 0);
  constexpr int kInputShift = 16;
  EXPECT_EQ((settings.c_cflag & CIBAUD) >> kInputShift, tcflag_t(B9600));
  EXPECT_EQ(settings.c_cflag & CBAUD, tcflag_t(B9600));
}

TEST(SerialLineErrors, EachGrownCounterGivesItsFlag) {
  serial_icounter_struct before{};
  // Counters that are not zero at the start show that growth sets a flag, not the value itself:
  // frame stays at 1 in the other cases and must not give 0x8.
  before.rx = 10;
  before.frame = 1;
  struct Case {
    int serial_icounter_struct::*counter;
    uint32_t flag;
  };
  const Case cases[] = {
      {&serial_icounter_struct::buf_overrun, 0x1}, {&serial_icounter_struct::overrun, 0x2},
      {&serial_icounter_struct::parity, 0x4},      {&serial_icounter_struct::frame, 0x8},
      {&serial_icounter_struct::brk, 0x10},        {&serial_icounter_struct::rx, 0},
  };
  uint32_t all = 0;
  serial_icounter_struct now = before;
  for (const Case& c : cases) {
    serial_icounter_struct one = before;
    ++(one.*c.counter);
    EXPECT_EQ(LineErrorFlags(before, one), c.flag);
    // Collects every increment in one record, so the last comparison must give all flags together,
    // 0x1F; a grown rx adds none.
    ++(now.*c.counter);
    all |= c.flag;
  }
  EXPECT_EQ(LineErrorFlags(before, now), all);
  EXPECT_EQ(LineErrorFlags(now, now), 0u);
}

}  // namespace
