#pragma once

#include <webkit2/webkit2.h>

namespace platform::gui {

// Without a GPU, OpenGL compositing would run on Mesa's software rasteriser, which costs more CPU
// than the painting itself (a 60 fps picture: about a third of a core) and keeps buffers of its
// own per view; WebKit then paints on the CPU instead. With a GPU, WebKit's default stays.
void chooseAcceleration(WebKitSettings* settings);

}  // namespace platform::gui
