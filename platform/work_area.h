#pragma once

#include <optional>

namespace platform {

// A screen rectangle by its edges, the layout the system uses for the work area.
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The work area of the primary monitor (the screen less panels), or nothing without a display.
// Any thread.
std::optional<ScreenRect> primaryWorkArea();

}  // namespace platform
