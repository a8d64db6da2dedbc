/*
 * Walks /proc to match the listening TCP sockets of the system with other processes running this
 * executable. ListeningSockets builds a map from socket inode to address; ListRunningAgents then
 * reads the descriptor links of each matching process and looks their inodes up in that map. A
 * link or directory that cannot be read comes back empty, so such a process is passed over without
 * an error.
 */
#include "AgentList.h"

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "JsonText.h"

namespace {
std::string ReadLink(const std::string& path) {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

struct Listener {
  std::string host;
  unsigned port;
};

// Listening sockets by inode from /proc/net/tcp and tcp6.
std::map<std::string, Listener> ListeningSockets() {
  std::map<std::string, Listener> sockets;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      size_t colon = local.find(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      std::string hex = local.substr(0, colon);
      // The port is in hex: "1F90" gives 8080.
      unsigned port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
      char text[INET6_ADDRSTRLEN] = "";
      // The kernel prints the address as 32-bit words in host order.
      uint32_t words[4] = {0, 0, 0, 0};
      size_t count = hex.size() / 8;
      if (count != 1 && count != 4) continue;
      // Eight hex digits make one word. On a little-endian host "0100007F" is stored as the bytes
      // 7F 00 00 01, which inet_ntop prints as 127.0.0.1.
      for (size_t i = 0; i < count; ++i) words[i] = static_cast<uint32_t>(std::stoul(hex.substr(i * 8, 8), nullptr, 16));
      inet_ntop(count == 1 ? AF_INET : AF_INET6, words, text, sizeof text);
      sockets[inode] = {text, port};
    }
  }
  return sockets;
}
}  // namespace

int ListRunningAgents(std::ostream& out) {
  const std::string self = ReadLink("/proc/self/exe");
  const std::string ownPid = std::to_string(getpid());
  if (self.empty()) return 0;
  std::map<std::string, Listener> sockets = ListeningSockets();
  int lines = 0;
  for (const std::string& pid : ListDir("/proc")) {
    // Only all-digit names are processes; this also drops "." and "..".
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == ownPid) continue;
    if (ReadLink("/proc/" + pid + "/exe") != self) continue;
    for (const std::string& fd : ListDir("/proc/" + pid + "/fd")) {
      std::string target = ReadLink("/proc/" + pid + "/fd/" + fd);
      if (target.rfind("socket:[", 0) != 0) continue;
      // Cuts the inode out of the brackets: "socket:[12345]" has 14 characters, so 5 are taken
      // from position 8.
      auto it = sockets.find(target.substr(8, target.size() - 9));
      if (it == sockets.end()) continue;
      Json::Value agent(Json::objectValue);
      agent["ProcessID"] = pid;
      agent["ID"] = "TCP:" + it->second.host + ":" + std::to_string(it->second.port);
      agent["TransportName"] = "TCP";
      agent["Host"] = it->second.host;
      agent["Port"] = std::to_string(it->second.port);
      out << JsonToText(agent) << "\n";
      ++lines;
    }
  }
  return lines;
}
