/*
 * Carries the host's controller calls out on one web view and its window. Calls that move, show,
 * focus, reparent or zoom the view first ask whether it is usable and return kClosed with nothing
 * changed when it is not. The getters for visibility, bounds and zoom read values kept here, so
 * they answer even after Close.
 */
#include "controller.h"

#include "../webview2_loader_double/event_log.h"

namespace webview2_chromium {
namespace {

using webview2_double::logEvent;
using webview2_double::viewName;

const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace

Controller::Controller(Ref<WebView> view)
    : ComObject(IID_ICoreWebView2Controller), view_(std::move(view)) {}

// A controller let go of without Close closes as it goes.
Controller::~Controller() {
  view_->close();
}

HRESULT Controller::get_IsVisible(BOOL* isVisible) {
  if (!isVisible) return E_POINTER;
  *isVisible = visible_;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL isVisible) {
  if (!view_->usable()) return kClosed;
  // Folds every nonzero value to 1, so a host passing 5 reads back 1 and the log shows 1.
  visible_ = isVisible ? TRUE : FALSE;
  view_->setVisible(visible_);
  logEvent("visible " + viewName(window()) + " " + std::to_string(visible_));
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  if (!bounds) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
  if (!view_->usable()) return kClosed;
  bounds_ = bounds;
  // RECT holds edges while the calls below take a size: left 10 and right 110 give a width of 100.
  const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  ::MoveWindow(window(), bounds.left, bounds.top, width, height, TRUE);
  view_->resize(width, height);
  logEvent("bounds " + viewName(window()) + " " + std::to_string(bounds.left) + " " +
           std::to_string(bounds.top) + " " + std::to_string(bounds.right) + " " +
           std::to_string(bounds.bottom));
  return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* zoomFactor) {
  if (!zoomFactor) return E_POINTER;
  *zoomFactor = zoomFactor_;
  return S_OK;
}

HRESULT Controller::put_ZoomFactor(double zoomFactor) {
  if (!view_->usable()) return kClosed;
  // A refused factor leaves the previous one in place. An accepted one is only stored for the
  // getter; the view is not told.
  if (zoomFactor <= 0) return E_INVALIDARG;
  zoomFactor_ = zoomFactor;
  return S_OK;
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) {
  // Zoom goes first because its value can be refused: a factor of 0 returns E_INVALIDARG before
  // the window has moved.
  const HRESULT result = put_ZoomFactor(zoomFactor);
  return FAILED(result) ? result : put_Bounds(bounds);
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) {
  if (!view_->usable()) return kClosed;
  view_->focus();
  logEvent("focus " + viewName(window()));
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parentWindow) {
  if (!parentWindow) return E_POINTER;
  if (!view_->usable()) return kClosed;
  *parentWindow = ::GetParent(window());
  return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND parentWindow) {
  if (!view_->usable()) return kClosed;
  if (!::IsWindow(parentWindow)) return E_INVALIDARG;
  ::SetParent(window(), parentWindow);
  return S_OK;
}

// The picture is painted into the view's own window, which moves with its parent.
HRESULT Controller::NotifyParentWindowPositionChanged() {
  if (!view_->usable()) return kClosed;
  logEvent("parent-moved " + viewName(window()));
  return S_OK;
}

HRESULT Controller::Close() {
  view_->close();
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** coreWebView2) {
  if (!coreWebView2) return E_POINTER;
  // The out pointer is cleared on this failure, so the caller is not left holding a stale
  // interface.
  if (view_->closed()) {
    *coreWebView2 = nullptr;
    return kClosed;
  }
  return Ref<ICoreWebView2>(view_.get()).copyTo(coreWebView2);
}

}  // namespace webview2_chromium
