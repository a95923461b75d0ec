/*
 * Reads the primary monitor's area outside the taskbar, or nullopt when the query fails.
 */
#include "platform/work_area.h"

#include <windows.h>

namespace platform {

std::optional<ScreenRect> primaryWorkArea() {
  RECT r{};
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return std::nullopt;
  return ScreenRect{r.left, r.top, r.right, r.bottom};
}

}  // namespace platform
