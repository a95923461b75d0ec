#pragma once

#include <optional>
#include <string>

#include "platform/work_area.h"

namespace vistel {

// A window placement by left, top, width and height.
struct WindowRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const WindowRect&) const = default;
};

// The smallest width and height a rectangle needs to be used for placing a window.
inline constexpr int kMinWindowSide = 50;

// The "rect" object of a window's Params JSON when it has a usable size (w and h at least 50).
// Members are matched ignoring case; missing ones count as 0.
std::optional<WindowRect> parseRectFromParams(const std::string& params);

// A 9:16 window three quarters of the work area high, centred on the area taken to start at
// the screen origin.
WindowRect defaultRect(const platform::ScreenRect& workArea);

// defaultRect of the primary work area (a zero area without a display).
WindowRect defaultRect();

}  // namespace vistel
