#include "platform/loopback_listeners.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListenState = "0A";

// Addresses as /proc/net prints them: the bytes of the address in memory order, as hex words.
bool takesLoopbackConnections(std::string_view address) {
  if (address.size() == 8) return address == "0100007F" || address == "00000000";
  return address == "00000000000000000000000000000000" ||
         address == "0000000000000000FFFF00000100007F";
}

bool hexPort(std::string_view text, int& port) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// Socket inodes of listeners on the port in one of /proc/net/tcp or tcp6.
base::Result<void> collectListeners(const std::string& table, int port,
                                    std::map<std::string, LoopbackListener>& found) {
  auto text = readFile(table);
  if (!text) {
    if (text.error().hasCode(ENOENT)) return {};  // no IPv6 on this system
    return std::unexpected(text.error());
  }
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    const size_t colon = local.find(':');
    int localPort = 0;
    if (state != kListenState || colon == std::string::npos ||
        !hexPort(std::string_view(local).substr(colon + 1), localPort) || localPort != port ||
        !takesLoopbackConnections(std::string_view(local).substr(0, colon))) {
      continue;
    }
    found.try_emplace(inode, LoopbackListener{std::vector<int>{}});
  }
  return {};
}

// Adds the process to the owners of each of the sockets it holds.
void addIfHolder(const fs::path& process, int pid, std::map<std::string, LoopbackListener>& found) {
  std::error_code ec;
  for (fs::directory_iterator fd(process / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
    char target[64];
    const ssize_t n = ::readlink(fd->path().c_str(), target, sizeof target);
    const std::string_view link(target, n > 0 ? size_t(n) : 0);
    if (!link.starts_with("socket:[") || !link.ends_with(']')) continue;
    const auto listener = found.find(std::string(link.substr(8, link.size() - 9)));
    if (listener == found.end()) continue;
    auto& owners = *listener->second.owners;
    if (owners.empty() || owners.back() != pid) owners.push_back(pid);
  }
}

// Adds every process whose open files include one of the sockets to its owners. Processes come
// and go meanwhile: one that is gone holds nothing.
void findOwners(std::map<std::string, LoopbackListener>& found) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int pid = 0;
    const auto [last, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (bad == std::errc() && last == name.data() + name.size()) {
      addIfHolder(it->path(), pid, found);
    }
  }
}

}  // namespace

base::Result<std::vector<LoopbackListener>> loopbackListeners(int port) {
  std::map<std::string, LoopbackListener> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto read = collectListeners(table, port, found); !read) {
      return std::unexpected(read.error());
    }
  }
  if (!found.empty()) findOwners(found);
  std::vector<LoopbackListener> listeners;
  for (auto& [inode, listener] : found) listeners.push_back(std::move(listener));
  return listeners;
}

}  // namespace platform
