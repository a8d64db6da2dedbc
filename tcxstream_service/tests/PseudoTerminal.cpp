/*
 * Plays the device end of a serial line for tests by holding a pseudo-terminal's master. The
 * master is non-blocking, so sending and receiving wait in poll, while draining stops at the first
 * read that yields nothing.
 */
#include "PseudoTerminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <stdexcept>

PseudoTerminal::PseudoTerminal() {
  int slave = -1;
  char name[256] = {};
  if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  ::close(slave);
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  // An agent this test starts later must not inherit the device's other
  // end: the device could then never go away.
  ::fcntl(m_master, F_SETFD, ::fcntl(m_master, F_GETFD) | FD_CLOEXEC);
  std::string path(name);
  // Cuts the five leading characters: "/dev/pts/3" becomes "pts/3".
  m_portName = path.substr(std::string("/dev/").size());
}

PseudoTerminal::~PseudoTerminal() {
  CloseMaster();
  if (m_nameHolder >= 0) ::close(m_nameHolder);
}

void PseudoTerminal::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      // The 5 s limit restarts with each wait, so it bounds a stall, not the whole send.
      pollfd entry{m_master, POLLOUT, 0};
      if (::poll(&entry, 1, 5000) <= 0) throw std::runtime_error("pseudo-terminal send stalled");
    }
  }
}

std::string PseudoTerminal::Receive(size_t count) {
  std::string received;
  while (received.size() < count) {
    pollfd entry{m_master, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0) break;
    char buffer[4096];
    // Not capped at `count`, so the result can be longer than asked.
    ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

std::string PseudoTerminal::Drain() {
  std::string received;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(m_master, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  return received;
}

void PseudoTerminal::GoAwayKeepingName() {
  // Must precede closing the master, since the slave cannot be opened afterwards.
  if (m_nameHolder < 0) m_nameHolder = ::open(DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_nameHolder < 0) throw std::runtime_error("cannot hold the pseudo-terminal's name");
  CloseMaster();
}

void PseudoTerminal::CloseMaster() {
  if (m_master >= 0) ::close(m_master);
  // Lets the destructor call this again without closing a reused descriptor number.
  m_master = -1;
}

// Also counts ".", ".." and opendir's own descriptor: three open files give 6, so only differences
// between calls matter.
int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}
