#pragma once
#include <string>

// A pseudo-terminal pair: the test holds the master end and plays the
// device; the bridge opens the slave end by its name under /dev ("pts/N").
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& PortName() const { return m_portName; }
  std::string DevicePath() const { return "/dev/" + m_portName; }

  void Send(const std::string& bytes);
  // What the device end receives, waiting up to a generous limit for
  // `count` bytes; fewer come back only when the limit passed.
  std::string Receive(size_t count);
  // Takes whatever the device end holds now.
  std::string Drain();
  // The device goes away.
  void CloseMaster();
  // The device goes away, but its name stays taken until this object ends
  // (an open slave end keeps the number), so no other pseudo-terminal of
  // this machine is given it meanwhile: the name stays a gone device.
  void GoAwayKeepingName();

 private:
  int m_master = -1;
  int m_nameHolder = -1;
  std::string m_portName;
};

// Open file descriptors of this process, to see that a failure closes what it opened.
int OpenDescriptorCount();
