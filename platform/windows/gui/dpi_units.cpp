#include "platform/windows/gui/dpi_units.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::win {
namespace {

LONG scale(LONG value, int to, int from) {
  return static_cast<LONG>(std::lround(double(value) * to / from));
}

// About the monitor's corner, in both directions.
RECT convert(const RECT& r, const MonitorArea& monitor, int to, int from) {
  const LONG x = monitor.physical.left, y = monitor.physical.top;
  const LONG left = x + scale(r.left - x, to, from);
  const LONG top = y + scale(r.top - y, to, from);
  return RECT{left, top, left + scale(r.right - r.left, to, from),
              top + scale(r.bottom - r.top, to, from)};
}

long long overlap(const RECT& a, const RECT& b) {
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the rectangles' centres, for a rectangle off every monitor.
long long distance(const RECT& a, const RECT& b) {
  const long long dx = (a.left + a.right) - (b.left + b.right);
  const long long dy = (a.top + a.bottom) - (b.top + b.bottom);
  return dx * dx + dy * dy;
}

template <typename AreaOf>
const MonitorArea* monitorOf(const RECT& r, const std::vector<MonitorArea>& monitors, AreaOf area) {
  const MonitorArea* best = nullptr;
  long long most = 0;
  for (const auto& m : monitors) {
    if (const long long shared = overlap(r, area(m)); shared > most) {
      most = shared;
      best = &m;
    }
  }
  if (best != nullptr) return best;
  long long nearest = std::numeric_limits<long long>::max();
  for (const auto& m : monitors) {
    if (const long long d = distance(r, area(m)); d < nearest) {
      nearest = d;
      best = &m;
    }
  }
  return best;
}

// The shell's scaling API (Windows 8.1 and later), looked up at run time: the program imports
// nothing a bare system lacks. Every system the engine runs on has it.
using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

DpiForMonitor dpiForMonitor() {
  static const DpiForMonitor found = [] {
    const HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shcore == nullptr) return DpiForMonitor(nullptr);
    return reinterpret_cast<DpiForMonitor>(
        reinterpret_cast<void (*)()>(::GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  return found;
}

int dpiOf(HMONITOR monitor) {
  UINT x = 0, y = 0;
  const DpiForMonitor lookup = dpiForMonitor();
  if (lookup == nullptr || FAILED(lookup(monitor, kEffectiveDpi, &x, &y)) || x == 0)
    return kLogicalDpi;
  return static_cast<int>(x);
}

MonitorArea areaOf(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  MonitorArea area;
  if (::GetMonitorInfoW(monitor, &info)) area.physical = info.rcMonitor;
  area.dpi = dpiOf(monitor);
  return area;
}

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<MonitorArea>*>(list)->push_back(areaOf(monitor));
  return TRUE;
}

}  // namespace

RECT logicalArea(const MonitorArea& monitor) {
  return convert(monitor.physical, monitor, kLogicalDpi, monitor.dpi);
}

RECT toPhysical(const RECT& logical, const MonitorArea& monitor) {
  return convert(logical, monitor, monitor.dpi, kLogicalDpi);
}

RECT toLogical(const RECT& physical, const MonitorArea& monitor) {
  return convert(physical, monitor, kLogicalDpi, monitor.dpi);
}

const MonitorArea* monitorOfPhysical(const RECT& physical,
                                     const std::vector<MonitorArea>& monitors) {
  return monitorOf(physical, monitors, [](const MonitorArea& m) { return m.physical; });
}

const MonitorArea* monitorOfLogical(const RECT& logical, const std::vector<MonitorArea>& monitors) {
  return monitorOf(logical, monitors, [](const MonitorArea& m) { return logicalArea(m); });
}

std::vector<MonitorArea> displayMonitors() {
  std::vector<MonitorArea> monitors;
  ::EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

MonitorArea monitorAt(POINT physical) {
  return areaOf(::MonitorFromPoint(physical, MONITOR_DEFAULTTOPRIMARY));
}

}  // namespace platform::win
