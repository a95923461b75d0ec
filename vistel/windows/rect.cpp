/*
 * Turns the "rect" of a window's Params into a placement, or works out a centred one from the work
 * area. The parser returns nothing for input it cannot use, so the caller chooses the fall-back.
 */
#include "vistel/windows/rect.h"

#include "base/json.h"

namespace vistel {

std::optional<WindowRect> parseRectFromParams(const std::string& params) {
  if (params.empty()) return std::nullopt;
  auto decoded = base::parseJson(params);
  if (!decoded || !decoded->is_object()) return std::nullopt;
  auto object = base::JsonFieldReader::of(*decoded);
  if (!object) return std::nullopt;
  const base::Json* rectValue = object->find("rect");
  if (rectValue == nullptr) return std::nullopt;
  auto rect = base::JsonFieldReader::of(*rectValue);
  if (!rect) return std::nullopt;
  WindowRect r;
  if (!rect->integer("x", r.x) || !rect->integer("y", r.y) || !rect->integer("w", r.w) ||
      !rect->integer("h", r.h)) {
    return std::nullopt;
  }
  if (r.w < kMinWindowSide || r.h < kMinWindowSide) return std::nullopt;
  return r;
}

WindowRect defaultRect(const platform::ScreenRect& workArea) {
  const int areaHeight = workArea.bottom - workArea.top;
  const int areaWidth = workArea.right - workArea.left;
  WindowRect r;
  // h comes first because w is derived from it. A 1920 by 1040 area gives h 780, w 438 (438.75
  // cut), x 741 and y 130.
  r.h = areaHeight * 3 / 4;
  r.w = r.h * 9 / 16;
  r.x = (areaWidth - r.w) / 2;
  r.y = (areaHeight - r.h) / 2;
  return r;
}

WindowRect defaultRect() {
  return defaultRect(platform::primaryWorkArea().value_or(platform::ScreenRect{}));
}

}  // namespace vistel
