// A build without the WebView2 SDK: no window can hold a web view, and the host carries on
// without windows, answering every window command as it does when none can be made.
#include "platform/windows/gui/engine_view.h"

namespace platform::win {

base::Result<std::unique_ptr<EngineView>> createEngineView(HWND, EngineSetup) {
  return base::fail("没有可用的网页视图引擎: 构建时未带 WebView2 SDK");
}

}  // namespace platform::win
