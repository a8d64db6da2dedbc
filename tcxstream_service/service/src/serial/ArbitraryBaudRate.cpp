// termios2 ioctls for rates the classic termios speed codes cannot name.
#include "serial/ArbitraryBaudRate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

int SetArbitraryBaudRate(int fd, uint32_t rate) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return errno;
  settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = rate;
  settings.c_ospeed = rate;
  if (::ioctl(fd, TCSETS2, &settings) != 0) return errno;
  return 0;
}

int GetBaudRates(int fd, uint32_t& input, uint32_t& output) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return errno;
  input = settings.c_ispeed;
  output = settings.c_ospeed;
  return 0;
}
