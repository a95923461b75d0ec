#pragma once

#include <optional>
#include <vector>

#include "base/error.h"

namespace platform {

// A TCP socket listening on a port for connections to 127.0.0.1: bound to that address or to
// any address (IPv4, or IPv6 "::" and "::ffff:127.0.0.1", which may take IPv4 connections).
struct LoopbackListener {
  // The processes holding it that this process may see (none for another user's process on
  // Linux); nothing when the system does not say (Wine 8 names no socket's owner).
  std::optional<std::vector<int>> owners;
};

// Every such listener on the port right now: none means the port is free for 127.0.0.1.
// Cheap while nothing listens; finding the owners of one walks every process on Linux.
base::Result<std::vector<LoopbackListener>> loopbackListeners(int port);

}  // namespace platform
