// The web-view window on Windows: a Win32 pop-up owned by its window thread, with a WebView2
// controller inside. The engine is not wired in yet, so create() fails cleanly and the host
// carries on without windows: every window command then answers as it does when no window can
// be made. The WebView2 environment, controller and bridge go behind createEngineView below.
#include "platform/webview_window.h"

#include <windows.h>

#include "platform/windows/gui/native_window.h"
#include "platform/windows/win_text.h"

namespace platform {

// What a live window holds; filled by the engine once it exists.
struct WebViewWindow::Impl {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  std::function<void(const std::string&)> onGone;
};

namespace {

// Window thread: makes the hidden pop-up and its web view. The one place the engine enters.
base::Result<std::shared_ptr<WebViewWindow::Impl>> createEngineView(const WebViewOptions&) {
  return base::fail("没有可用的网页视图引擎 (WebView2)");
}

}  // namespace

WebViewWindow::WebViewWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebViewWindow::~WebViewWindow() {
  destroy();
}

base::Result<std::shared_ptr<WebViewWindow>> WebViewWindow::create(const WebViewOptions& options) {
  auto impl = createEngineView(options);
  if (!impl) return base::failWrap("创建 webview 失败: ", impl.error());
  return std::shared_ptr<WebViewWindow>(new WebViewWindow(std::move(*impl)));
}

NativeHandle WebViewWindow::handle() const {
  return win::fromHwnd(impl_->hwnd);
}

uint32_t WebViewWindow::threadId() const {
  return impl_->threadId;
}

void WebViewWindow::setTitle(const std::string& title) {
  if (auto text = win::wide(title); text && impl_->hwnd)
    ::SetWindowTextW(impl_->hwnd, text->c_str());
}

base::Result<void> WebViewWindow::bind(const std::string&, std::vector<ArgType>, BoundFunction) {
  return base::fail("web view has no engine");
}

base::Result<void> WebViewWindow::navigate(const std::string&) {
  return base::fail("web view has no engine");
}

base::Result<void> WebViewWindow::reload() {
  return base::fail("web view has no engine");
}

void WebViewWindow::onWebProcessGone(std::function<void(const std::string& reason)> fn) {
  impl_->onGone = std::move(fn);
}

base::Result<void> WebViewWindow::evaluate(const std::string&) {
  return base::fail("web view has no engine");
}

base::Result<void> WebViewWindow::dispatch(std::function<void()>) {
  return base::fail("window thread has ended");
}

// The thread's own message loop; WM_QUIT (the quit watcher's post) ends it.
void WebViewWindow::run() {
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void WebViewWindow::destroy() {
  if (impl_->hwnd == nullptr) return;
  ::DestroyWindow(impl_->hwnd);
  impl_->hwnd = nullptr;
}

}  // namespace platform
