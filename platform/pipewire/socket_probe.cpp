#include "platform/pipewire/socket_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace pipewire {

std::vector<std::string> socketPaths(const std::function<const char*(const char*)>& variable) {
  const char* remote = variable("PIPEWIRE_REMOTE");
  std::string names = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
  std::string dir;
  for (const char* key : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
    if (const char* value = variable(key); value != nullptr && *value != '\0') {
      dir = value;
      break;
    }
  }
  // Newer releases take a list of names.
  std::vector<std::string> paths;
  for (std::size_t from = 0; from <= names.size();) {
    const std::size_t comma = names.find(',', from);
    const std::string name = names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    from = comma == std::string::npos ? names.size() + 1 : comma + 1;
    if (name.empty()) continue;
    if (name[0] == '/') {
      paths.push_back(name);
    } else if (!dir.empty()) {
      paths.push_back(dir + "/" + name);
    }
  }
  return paths;
}

bool someServerAnswers() {
  for (const std::string& path : socketPaths([](const char* key) { return std::getenv(key); })) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return true;  // not ours to judge: let the library try
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (answers) return true;
  }
  return false;
}

}  // namespace pipewire
