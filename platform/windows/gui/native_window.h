#pragma once

#include <windows.h>

#include "platform/native_handle.h"

namespace platform::win {

// Native handles carry an HWND in their 64 bits.
inline HWND toHwnd(NativeHandle handle) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}
inline NativeHandle fromHwnd(HWND hwnd) {
  return static_cast<NativeHandle>(reinterpret_cast<uintptr_t>(hwnd));
}

}  // namespace platform::win
