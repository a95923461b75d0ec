// Small helpers the process tests share: a free loopback port, a whole file, and polling.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/utf8_path.h"

namespace testsupport {

// A loopback TCP port nobody listens on right now.
int freePort();

// The file's text; empty when it cannot be read.
inline std::string readAll(const std::string& path) {
  std::ifstream in(base::utf8ToPath(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until the condition holds; false after the time-out.
template <class Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(15'000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testsupport
