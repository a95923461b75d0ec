#pragma once

#include <windows.h>

#include "platform/native_handle.h"

namespace platform::win {

// Asks a hidden web-view window to let its page render for a while (see prePaintHidden).
inline constexpr UINT kPrePaintMessage = WM_APP + 2;

// Native handles carry an HWND in their 64 bits.
inline HWND toHwnd(NativeHandle handle) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}
inline NativeHandle fromHwnd(HWND hwnd) {
  return static_cast<NativeHandle>(reinterpret_cast<uintptr_t>(hwnd));
}

}  // namespace platform::win
