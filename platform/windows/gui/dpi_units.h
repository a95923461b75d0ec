#pragma once

#include <windows.h>

#include <vector>

// The program is per-monitor DPI aware, so Win32 speaks physical pixels to it. Everyone outside
// (the parent's rectangles, the page's window functions) speaks the logical, 96-DPI-based units a
// DPI-unaware program sees: each monitor keeps its top-left corner and is scaled about it by its
// DPI. These convert between the two at the Win32 calls.
namespace platform::win {

inline constexpr int kLogicalDpi = 96;

struct MonitorArea {
  RECT physical{};  // the whole monitor, physical pixels
  int dpi = kLogicalDpi;
};

// The monitor in logical units.
RECT logicalArea(const MonitorArea& monitor);
// A rectangle on (or mostly on) the monitor, from one unit to the other. The size is scaled apart
// from the corner, so a round trip gives the rectangle back at any DPI of 96 or more.
RECT toPhysical(const RECT& logical, const MonitorArea& monitor);
RECT toLogical(const RECT& physical, const MonitorArea& monitor);

// The monitor that holds most of a rectangle given in physical (or logical) units; the nearest one
// when none holds any of it. Null for no monitors.
const MonitorArea* monitorOfPhysical(const RECT& physical,
                                     const std::vector<MonitorArea>& monitors);
const MonitorArea* monitorOfLogical(const RECT& logical, const std::vector<MonitorArea>& monitors);

// The desktop's monitors and their DPI now. Any thread.
std::vector<MonitorArea> displayMonitors();
// The monitor holding the physical point (the primary one for the origin).
MonitorArea monitorAt(POINT physical);

}  // namespace platform::win
