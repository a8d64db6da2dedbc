#pragma once
#include <linux/serial.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "serial/SerialBridge.h"

// The serial bridge over termios: a port name is a device under /dev
// ("ttyUSB0", "pts/3"); failures read "<step> (<errno in hex> = <text>)".
class SerialBridgeWin32 : public SerialBridge {
 public:
  IOHandle* Open(const char* port, const Properties& options) override;
};

// An open, configured, non-blocking tty. Readiness tests wait at most 1 ms;
// reads return what has arrived; writes take what the line can buffer now.
class SerialHandleWin32 : public SerialHandle {
 public:
  // line: the device the open claimed for this process; Close releases it.
  SerialHandleWin32(int fd, dev_t line);
  ~SerialHandleWin32() override;

  void Close() override;
  bool IsClosed() override;
  uint64_t Read(unsigned char* buffer, uint64_t size) override;
  uint64_t Write(const unsigned char* data, uint64_t size) override;
  bool IsReadyForSend() override;
  bool IsReadyForReceive() override;

 private:
  // False on a time-out; a vanished device closes the handle and throws.
  bool WaitFor(short events);
  // The line errors counted since the last call (0 where the driver keeps
  // no counts, as a pseudo-terminal).
  uint32_t TakeLineErrors();

  int m_handle;  // -1 once closed
  dev_t m_line;
  bool m_hasLineCounts = false;
  serial_icounter_struct m_lineCounts{};
};
