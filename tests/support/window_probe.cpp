// The X tools' view of the windows, and /proc's of the process.
#include "tests/support/window_probe.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace window_probe {

// The shell that popen starts parses the command, so arguments and redirections work as typed.
// Callers get error text mixed into the output and search it or print it. The exit status is
// dropped, and a popen that fails gives an empty string.
std::string xTool(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

namespace {

// The error_code forms keep a vanished process or an unreadable directory from throwing: the walk
// stops and the count so far is returned, 0 if the directory never opened.
size_t entriesIn(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

std::string mapState(const std::string& hwnd) {
  const std::string info = xTool("xwininfo -id " + hwnd);
  if (info.find("IsViewable") != std::string::npos) return "viewable";
  // Output with neither word, such as the error for an id X no longer knows, falls through to
  // "gone".
  if (info.find("IsUnMapped") != std::string::npos) return "unmapped";
  return "gone";
}

Geometry geometry(const std::string& hwnd) {
  // One run of the tool serves the state and the numbers, so they describe the same moment.
  const std::string info = xTool("xwininfo -id " + hwnd);
  Geometry g;
  g.state = info.find("IsViewable") != std::string::npos   ? "viewable"
            : info.find("IsUnMapped") != std::string::npos ? "unmapped"
                                                           : "gone";
  if (g.state == "gone") return g;
  // Takes the number after the label's first occurrence: atoi skips blanks and stops at the first
  // non-digit, so "Width: 640" gives 640. A missing label gives -1.
  const auto field = [&](const std::string& label) {
    const auto at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
  };
  g.x = field("Absolute upper-left X:");
  g.y = field("Absolute upper-left Y:");
  g.width = field("Width:");
  g.height = field("Height:");
  return g;
}

std::string title(const std::string& hwnd) {
  // xwininfo's first line: `xwininfo: Window id: 0x200012 "Vistel - dev1"`.
  const std::string info = xTool("xwininfo -id " + hwnd);
  const size_t open = info.find('"');
  // A missing opening quote passes its npos on to close, so the one check below covers both
  // quotes. A window without a name is printed without quotes and yields "".
  const size_t close = open == std::string::npos ? open : info.find('"', open + 1);
  if (close == std::string::npos) return "";
  return info.substr(open + 1, close - open - 1);
}

// A window below full opacity carries its level in _NET_WM_WINDOW_OPACITY.
bool opaque(const std::string& hwnd) {
  const std::string opacity = xTool("xprop -id " + hwnd + " _NET_WM_WINDOW_OPACITY");
  // Without the property xprop prints no " = ", and the window counts as opaque. With it, only
  // 4294967295 (0xFFFFFFFF, the full 32-bit range) does.
  return opacity.find(" = ") == std::string::npos ||
         opacity.find("= 4294967295") != std::string::npos;
}

void requestClose(const std::string& hwnd) {
  xTool(std::string("python3 ") + VISTEL_SOURCE_DIR + "/tools/x11/close_window.py " + hwnd);
}

std::vector<std::pair<std::string, std::string>> windowsTitled(const std::string& prefix) {
  const std::string tree = xTool("xwininfo -root -tree");
  std::vector<std::pair<std::string, std::string>> found;
  // Lines read: `     0x200012 "Vistel - __idle_2__": (...)`.
  size_t at = 0;
  while ((at = tree.find("0x", at)) != std::string::npos) {
    const size_t idEnd = tree.find(' ', at);
    const size_t lineEnd = tree.find('\n', at);
    // Only an id followed directly by a space and a quote has a title. For `0x200013 (has no
    // name)` the test fails and the search resumes behind the id.
    if (idEnd == std::string::npos || idEnd > lineEnd || tree.compare(idEnd, 2, " \"") != 0) {
      at = idEnd == std::string::npos ? tree.size() : idEnd;
      continue;
    }
    const size_t titleEnd = tree.find('"', idEnd + 2);
    const std::string name = tree.substr(idEnd + 2, titleEnd - idEnd - 2);
    if (name.rfind(prefix, 0) == 0) {
      // xwininfo prints hexadecimal, while the handles compared here are decimal: 0x200012 becomes
      // "2097170".
      found.emplace_back(std::to_string(std::stoul(tree.substr(at, idEnd - at), nullptr, 16)),
                         name);
    }
    // Going on from the closing quote keeps a "0x" inside the title from being read as an id.
    at = titleEnd;
  }
  return found;
}

std::string describeAll() {
  return xTool("xwininfo -root -tree");
}

Usage usageOf(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {entriesIn(proc + "/task"), entriesIn(proc + "/fd")};
}

}  // namespace window_probe

namespace window_probe {

std::string describeFiles(int pid) {
  std::string text;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A descriptor closed since it was listed shows an empty target; the increment then sets ec
    // anew, so that failure does not end the walk.
    text += it->path().filename().string() + " -> " +
            std::filesystem::read_symlink(it->path(), ec).string() + "\n";
  }
  return text;
}

}  // namespace window_probe
