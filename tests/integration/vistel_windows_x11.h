#pragma once

// X11 checks for the window integration tests, made with the X tools from outside vistel.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace x11_tools {

using namespace std::chrono_literals;

// Output of a command run for the test (stderr included).
inline std::string runTool(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

struct Geometry {
  std::string state;  // "viewable", "unmapped" or "gone"
  int x = 0, y = 0, width = 0, height = 0;
};

inline int fieldOf(const std::string& info, const std::string& label) {
  const auto at = info.find(label);
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
}

// What the X server says about a window (decimal handle).
inline Geometry geometry(const std::string& hwnd) {
  const std::string info = runTool("xwininfo -id " + hwnd);
  Geometry g;
  if (info.find("IsViewable") != std::string::npos) {
    g.state = "viewable";
  } else if (info.find("IsUnMapped") != std::string::npos) {
    g.state = "unmapped";
  } else {
    g.state = "gone";
    return g;
  }
  g.x = fieldOf(info, "Absolute upper-left X:");
  g.y = fieldOf(info, "Absolute upper-left Y:");
  g.width = fieldOf(info, "Width:");
  g.height = fieldOf(info, "Height:");
  return g;
}

inline bool waitState(const std::string& hwnd, const std::string& want,
                      std::chrono::milliseconds timeout = 5s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (geometry(hwnd).state == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return geometry(hwnd).state == want;
}

// Our windows by title prefix, as (decimal handle, title) pairs.
inline std::vector<std::pair<std::string, std::string>> windowsTitled(const std::string& prefix) {
  const std::string tree = runTool("xwininfo -root -tree");
  std::vector<std::pair<std::string, std::string>> found;
  // Lines read: `     0x200012 "Vistel - __idle_2__": (...)`.
  size_t at = 0;
  while ((at = tree.find("0x", at)) != std::string::npos) {
    const size_t idEnd = tree.find(' ', at);
    const size_t lineEnd = tree.find('\n', at);
    if (idEnd == std::string::npos || idEnd > lineEnd || tree.compare(idEnd, 2, " \"") != 0) {
      at = idEnd == std::string::npos ? tree.size() : idEnd;
      continue;
    }
    const size_t titleEnd = tree.find('"', idEnd + 2);
    const std::string title = tree.substr(idEnd + 2, titleEnd - idEnd - 2);
    if (title.rfind(prefix, 0) == 0) {
      found.emplace_back(std::to_string(std::stoul(tree.substr(at, idEnd - at), nullptr, 16)),
                         title);
    }
    at = titleEnd;
  }
  return found;
}

}  // namespace x11_tools
