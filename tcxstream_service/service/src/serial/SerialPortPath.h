#pragma once
#include <sys/types.h>

#include <string>

// Turns a client's port name (relative to /dev, such as "ttyUSB0" or
// "pts/3") into the device path to open. Only names whose real path lies
// under /dev are accepted: no absolute paths, no "." or ".." components, and
// no link that leads out of /dev. Returns 0 and fills `path`, or the errno
// value that tells why the name was refused.
int ResolveSerialPortPath(const std::string& port, std::string& path);

// Whether a character device belongs to a serial line or a pseudo-terminal,
// by the tty driver table (/proc/tty/drivers). Opening any other device
// could act on it (a watchdog starts counting when it is opened).
bool IsSerialLineDevice(dev_t device);
