#pragma once

// Looks at vistel's top-level windows from outside its process, through the display system
// (the X tools here, user32 on Windows), by the decimal handles vistel reports.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/polling.h"

namespace window_probe {

using namespace std::chrono_literals;

// "viewable", "unmapped" (hidden) or "gone".
std::string mapState(const std::string& hwnd);

struct Geometry {
  std::string state;  // as mapState
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry geometry(const std::string& hwnd);
inline bool waitMapState(const std::string& hwnd, const std::string& want,
                         std::chrono::milliseconds timeout = 5s) {
  return testsupport::eventually([&] { return mapState(hwnd) == want; }, timeout);
}
std::string title(const std::string& hwnd);
// Asks the window to close as its close button would.
void requestClose(const std::string& hwnd);
// Top-level windows whose title starts with prefix, as (decimal handle, title) pairs.
std::vector<std::pair<std::string, std::string>> windowsTitled(const std::string& prefix);
// Every top-level window, for failure messages.
std::string describeAll();

// Whether the window is drawn fully opaque.
bool opaque(const std::string& hwnd);

// An X tool's output (stderr included), for what only X can tell or do: real input above all.
// On Windows the tool runs beside Wine, on the X display Wine's windows are on, where screen
// coordinates are the ones user32 gives.
std::string xTool(const std::string& command);

// Threads and open files (handles on Windows) of a process.
struct Usage {
  size_t threads = 0, files = 0;
};
Usage usageOf(int pid);
// What each open file is (where the system says), for failure messages.
std::string describeFiles(int pid);

}  // namespace window_probe
