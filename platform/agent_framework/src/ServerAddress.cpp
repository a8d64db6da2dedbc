/*
 * Splits a listen address into host and port. Parse peels off the transport, then separates host
 * from port, and last checks the port's digits; parts that are left out keep the defaults of
 * ServerAddress. On failure it returns false and error says why.
 */
#include "ServerAddress.h"

#include <cctype>
#include <strings.h>

bool ServerAddress::Parse(const std::string& text, ServerAddress& spec, std::string& error) {
  // Drops whatever the caller's spec held, so omitted parts get the defaults and not old values.
  spec = ServerAddress();
  std::string rest = text;
  size_t colon = rest.find(':');
  if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
    // Three parts: the first names the transport.
    std::string transport = rest.substr(0, colon);
    if (strcasecmp(transport.c_str(), "TCP") != 0) {
      error = "unsupported transport '" + transport + "' (only TCP)";
      return false;
    }
    // "TCP:[::1]:1534" leaves "[::1]:1534" for the steps below.
    rest = rest.substr(colon + 1);
  } else if (colon != std::string::npos && strcasecmp(rest.substr(0, colon).c_str(), "TCP") == 0) {
    rest = rest.substr(colon + 1);
  }
  std::string host = rest;
  std::string port;
  // The brackets mark where the address ends, since its own colons would otherwise look like the
  // port separator.
  if (!rest.empty() && rest[0] == '[') {  // [IPv6 address]:port
    size_t close = rest.find(']');
    if (close == std::string::npos) {
      error = "missing ']' in '" + text + "'";
      return false;
    }
    host = rest.substr(1, close - 1);
    // "[::1]" alone leaves port empty, which keeps the default.
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        error = "unexpected text after ']' in '" + text + "'";
        return false;
      }
      port = rest.substr(close + 2);
    }
  } else if (size_t c = rest.find(':'); c != std::string::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  if (!host.empty()) spec.host = host;
  if (!port.empty()) {
    unsigned long value = 0;
    for (char ch : port) {
      // Testing value before it grows keeps it below 655360, so a long run of digits can't
      // overflow.
      if (!std::isdigit(static_cast<unsigned char>(ch)) || value > 65535) {
        error = "invalid port '" + port + "'";
        return false;
      }
      value = value * 10 + static_cast<unsigned long>(ch - '0');
    }
    // Catches what the last digit added: "70000" enters its final round as 7000 and passes the
    // loop.
    if (value > 65535) {
      error = "invalid port '" + port + "'";
      return false;
    }
    spec.port = static_cast<unsigned short>(value);
  }
  return true;
}
