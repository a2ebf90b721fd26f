#include "platform/pipewire/socket_probe.h"

#include <spa/utils/json.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pipewire {

namespace {

constexpr const char* systemDir = "/run/pipewire";

// The names a remote's text stands for: itself, and on 0.3.84 and later the
// strings of the array it is.
std::vector<std::string> remoteNames(const std::string& remote) {
  std::vector<std::string> names{remote};
  spa_json top;
  spa_json array;
  spa_json_init(&top, remote.c_str(), remote.size());
  if (spa_json_enter_array(&top, &array) <= 0) return names;
  // The library reads each name into a PATH_MAX buffer and stops at the
  // first that does not fit.
  std::vector<char> name(4096);
  while (spa_json_get_string(&array, name.data(), static_cast<int>(name.size())) > 0) names.emplace_back(name.data());
  return names;
}

void add(std::vector<SocketAddress>& to, SocketAddress address) {
  if (std::find(to.begin(), to.end(), address) == to.end()) to.push_back(std::move(address));
}

// A client configuration file's text, without its comments, mentions a
// remote. Plain reads: iostreams and std::filesystem would double the
// statically linked program for one look at a few small files.
bool namesARemote(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (line.substr(0, line.find('#')).find("remote.") != std::string_view::npos) return true;
    at = end + 1;
  }
  return false;
}

// A drop-in directory's configuration files.
bool dropInNamesARemote(const std::string& dir) {
  DIR* entries = ::opendir(dir.c_str());
  if (entries == nullptr) return false;
  bool names = false;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name.size() > 5 && name.substr(name.size() - 5) == ".conf" && namesARemote(dir + "/" + entry->d_name)) {
      names = true;
      break;
    }
  }
  ::closedir(entries);
  return names;
}

bool answers(const SocketAddress& address) {
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  // As the library sizes it: a path with its terminating zero, an abstract
  // name after a leading zero and without one.
  const std::size_t size = address.name.size() + 1;
  if (size > sizeof un.sun_path) return false;
  if (address.abstract) {
    std::memcpy(un.sun_path + 1, address.name.data(), address.name.size());
  } else {
    std::memcpy(un.sun_path, address.name.c_str(), size);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;  // not ours to judge: let the library try
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&un), length) == 0 || errno == EAGAIN;
  ::close(fd);
  return connected;
}

const char* environment(const char* key) { return std::getenv(key); }

}  // namespace

std::vector<SocketAddress> socketAddresses(const std::function<const char*(const char*)>& variable) {
  const char* remote = variable("PIPEWIRE_REMOTE");
  const std::string text = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
  const char* runtimeDir = nullptr;
  for (const char* key : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
    if ((runtimeDir = variable(key)) != nullptr) break;
  }
  std::vector<SocketAddress> addresses;
  for (const std::string& name : remoteNames(text)) {
    if (name.empty()) continue;
    if (name[0] == '/') {
      add(addresses, {name, false});
      continue;
    }
    if (name[0] == '@') add(addresses, {name.substr(1), true});
    // Before 1.4 a name with '@' is a file like any other.
    if (runtimeDir != nullptr) add(addresses, {std::string(runtimeDir) + "/" + name, false});
    add(addresses, {std::string(systemDir) + "/" + name, false});
  }
  return addresses;
}

bool configurationMayNameTheRemote(const std::function<const char*(const char*)>& variable) {
  const char* remote = variable("PIPEWIRE_REMOTE");
  if (remote != nullptr && *remote != '\0') return false;
  if (variable("PIPEWIRE_CONFIG_NAME") != nullptr || variable("PIPEWIRE_CONFIG_PREFIX") != nullptr) return true;
  // Where the library looks for a client's configuration, and its drop-ins.
  std::vector<std::string> dirs;
  if (const char* dir = variable("PIPEWIRE_CONFIG_DIR")) dirs.emplace_back(dir);
  if (const char* config = variable("XDG_CONFIG_HOME")) {
    dirs.push_back(std::string(config) + "/pipewire");
  } else if (const char* home = variable("HOME")) {
    dirs.push_back(std::string(home) + "/.config/pipewire");
  }
  dirs.emplace_back("/etc/pipewire");
  dirs.emplace_back("/usr/share/pipewire");
  for (const std::string& dir : dirs) {
    for (const char* name : {"client.conf", "client-rt.conf"}) {
      const std::string file = dir + "/" + name;
      if (namesARemote(file) || dropInNamesARemote(file + ".d")) return true;
    }
  }
  return false;
}

bool someServerAnswers() {
  if (configurationMayNameTheRemote(environment)) return true;
  const std::vector<SocketAddress> addresses = socketAddresses(environment);
  return std::any_of(addresses.begin(), addresses.end(), answers);
}

}  // namespace pipewire
