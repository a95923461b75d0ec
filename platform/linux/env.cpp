/*
 * Wraps the process's environment and id; the folder lookups build on getEnv and treat an empty
 * variable like a missing one.
 */
#include "platform/env.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {

void unsetEnv(const char* name) {
  ::unsetenv(name);
}

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied, because a later change to the environment may invalidate the pointer.
  return std::string(v);
}

std::string userConfigDir() {
  if (auto xdg = getEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg;
  if (auto home = getEnv("HOME"); home && !home->empty()) return *home + "/.config";
  return "";
}

std::string tempDir() {
  if (auto t = getEnv("TMPDIR"); t && !t->empty()) return *t;
  return "/tmp";
}

int currentPid() {
  return int(::getpid());
}

}  // namespace platform
