#pragma once
#include <string>

// Where the agent listens: "TCP:host:port". An empty host is 127.0.0.1, a
// missing port 1534; "TCP:" may be left out.
struct ServerAddress {
  std::string host = "127.0.0.1";
  unsigned short port = 1534;

  // False with a one-line reason for text that is no such spec.
  static bool Parse(const std::string& text, ServerAddress& spec, std::string& error);
};
