// The controller the host sizes, shows, hides and closes its web view through, for either double's
// web view: the view says whether it is usable and does the showing, sizing and focusing its way.
#pragma once

#include <string>

#include "com_support.h"
#include "event_log.h"
#include "web_view.h"

namespace webview2_double {

// Stands between the host and a view. The setters first ask the view whether it is usable, and
// those for bounds and visibility then act on its window and write a line to the log. Bounds,
// visibility and zoom are kept here, so their getters answer from these fields even after the view
// has closed. The controller holds the view through a Ref, and ending it, by Close or by
// destruction, comes down to the view's close(). Event registration is not offered and gives
// E_NOTIMPL.
template <typename View>
class ControllerOf : public ComObject<ICoreWebView2Controller> {
 public:
  explicit ControllerOf(Ref<View> view)
      : ComObject(IID_ICoreWebView2Controller), view_(std::move(view)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) override {
    if (!isVisible) return E_POINTER;
    *isVisible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) override {
    if (!view_->usable()) return kClosed;
    // A BOOL can hold any int, so it is brought to 1 or 0: a host passing 5 reads back TRUE and is
    // logged as 1.
    visible_ = isVisible ? TRUE : FALSE;
    view_->setVisible(visible_);
    logEvent("visible " + viewName(window()) + " " + std::to_string(visible_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (!view_->usable()) return kClosed;
    bounds_ = bounds;
    // A RECT holds edges while MoveWindow wants a size: left 10 and right 650 make a width of 640.
    // The log gets the four edges as the host gave them.
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    ::MoveWindow(window(), bounds.left, bounds.top, width, height, TRUE);
    // The window already has its new place and size when the view is told.
    view_->resize(width, height);
    logEvent("bounds " + viewName(window()) + " " + std::to_string(bounds.left) + " " +
             std::to_string(bounds.top) + " " + std::to_string(bounds.right) + " " +
             std::to_string(bounds.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) override {
    if (!zoomFactor) return E_POINTER;
    *zoomFactor = zoomFactor_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) override {
    if (!view_->usable()) return kClosed;
    // Zero and negative factors are refused and leave the old one in place. An accepted factor is
    // only remembered for the getter; the view is not told of it.
    if (zoomFactor <= 0) return E_INVALIDARG;
    zoomFactor_ = zoomFactor;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) override {
    // Zoom goes first because it can be refused on its own: a factor of 0 fails the call before
    // the bounds have changed.
    const HRESULT result = put_ZoomFactor(zoomFactor);
    return FAILED(result) ? result : put_Bounds(bounds);
  }
  // The reason is not looked at, so focus moved forwards, backwards or by program comes to the
  // same focus() call.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (!view_->usable()) return kClosed;
    view_->focus();
    logEvent("focus " + viewName(window()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) override {
    if (!parentWindow) return E_POINTER;
    // The parent is asked of Windows and not remembered, so a view without a window has no answer
    // to give.
    if (!view_->usable()) return kClosed;
    *parentWindow = ::GetParent(window());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) override {
    if (!view_->usable()) return kClosed;
    if (!::IsWindow(parentWindow)) return E_INVALIDARG;
    ::SetParent(window(), parentWindow);
    return S_OK;
  }
  // The view's window is a child of the parent and moves with it.
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (!view_->usable()) return kClosed;
    logEvent("parent-moved " + viewName(window()));
    return S_OK;
  }
  // Does not ask for a usable view first: one whose window went with its parent still has handlers
  // to let go of. WebView's close() returns at once when repeated, so a second Close also gives
  // S_OK.
  HRESULT STDMETHODCALLTYPE Close() override {
    view_->close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
    if (!coreWebView2) return E_POINTER;
    // Tests closed() and not usable(): a view that lost its window from outside is still handed
    // out. On failure the out pointer is nulled so the caller is not left with a stale one.
    if (view_->closed()) {
      *coreWebView2 = nullptr;
      return kClosed;
    }
    return Ref<ICoreWebView2>(view_.get()).copyTo(coreWebView2);
  }

 private:
  // The answer to calls on a view that cannot take them, whether it was closed or has lost its
  // window.
  static constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

  // A controller let go of without Close closes as it goes.
  ~ControllerOf() override { view_->close(); }
  HWND window() const { return view_->viewWindow(); }

  Ref<View> view_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  double zoomFactor_ = 1.0;
};

using Controller = ControllerOf<WebView>;

}  // namespace webview2_double
