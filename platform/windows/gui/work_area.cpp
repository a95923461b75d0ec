#include "platform/work_area.h"

#include <windows.h>

#include "platform/windows/gui/dpi_units.h"

namespace platform {

// In the logical units of the primary monitor, which holds the work area.
std::optional<ScreenRect> primaryWorkArea() {
  RECT r{};
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return std::nullopt;
  r = win::toLogical(r, win::monitorAt(POINT{0, 0}));
  return ScreenRect{r.left, r.top, r.right, r.bottom};
}

}  // namespace platform
