// How windows get the host's icon: when made and when the parent asks for a refresh; any thread.
#include "vistel/windows/window_icons.h"

#include <algorithm>
#include <vector>

#include "platform/window_ops.h"

namespace vistel {

void applyIcon(WindowManager::State& m, platform::NativeHandle handle) {
  std::function<void(platform::NativeHandle)> set;
  {
    std::lock_guard lock(m.iconMu);
    // Copied so that the setter runs without iconMu held and may itself install another one.
    set = m.setIcon;
  }
  if (set) set(handle);
}

void WindowManager::setIconSetter(std::function<void(platform::NativeHandle)> setIcon) {
  std::lock_guard lock(state_->iconMu);
  // Existing windows are not touched until RefreshIcons runs; an empty function makes applyIcon do
  // nothing.
  state_->setIcon = std::move(setIcon);
}

void WindowManager::RefreshIcons() {
  std::vector<platform::NativeHandle> handles;
  {
    // Handles are gathered under the registry lock and used after it, so the setter does not run
    // under it. A window may be gone by then, hence the isWindow test below.
    std::lock_guard lock(state_->mu);
    const auto add = [&](const WindowRef& r) {
      const auto h = r->hwnd.load();
      if (h != 0 && std::find(handles.begin(), handles.end(), h) == handles.end()) {
        handles.push_back(h);
      }
    };
    for (const auto& [key, r] : state_->windows) add(r);
    for (const auto& r : state_->pool) add(r);
  }
  for (auto h : handles) {
    if (platform::isWindow(h)) applyIcon(*state_, h);
  }
}

}  // namespace vistel
