#pragma once

#include <cstdint>

namespace platform {

// A top-level window's native handle (an X11 window id here); 0 means none.
using NativeHandle = uint64_t;

}  // namespace platform
