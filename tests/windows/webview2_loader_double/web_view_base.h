// What both doubles' web views answer alike: the events the host listens to, kept as lists of
// handlers the view raises, and the rest of ICoreWebView2, which the host never calls, refused or
// answered as by a page with no history, title or full-screen element.
#pragma once

#include "com_support.h"

namespace webview2_double {

// Forwards five event registrations to lists a derived view can raise, and gives fixed answers to
// the other calls it overrides. Each forwarded add_/remove_ pair shares one protected
// EventHandlers member, so a handler goes from the host's add call into the list, and the derived
// view raises it from there. The refused calls return E_NOTIMPL at once and keep no state, while
// the getters write a fixed value after a null check. Members of ICoreWebView2 that are not
// overridden here, such as Navigate and ExecuteScript, are left to the derived view.
class WebViewBase : public ComObject<ICoreWebView2> {
 public:
  // The HTML is dropped and no navigation begins, so handlers in navigationStarting_ and
  // navigationCompleted_ hear nothing from this call.
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  // The list's own result is returned unchanged, so what a null handler or token gives is decided
  // in EventHandlers, not here.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return navigationStarting_.add(h, token);
  }
  // The token has to come from add_NavigationStarting: every forwarded event has a list of its
  // own, and a token is only looked up in the list of its own event.
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return navigationStarting_.remove(token);
  }
  // Refused registrations leave the handler and the token untouched. A caller has to check the
  // HRESULT before keeping the token, because nothing was written to it.
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                              EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Starting and completed handlers sit in separate lists, so nothing here ties the two events
  // together. The derived view has to raise them in the order the host expects.
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* token) override {
    return navigationCompleted_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    return navigationCompleted_.remove(token);
  }
  // The frame events take the same handler interfaces as the top-level navigation events, yet they
  // are refused and not added to navigationStarting_ or navigationCompleted_. Sharing those lists
  // would make frame handlers fire for top-level navigations.
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    return processFailed_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return processFailed_.remove(token);
  }
  // The refusal is synchronous: the stream is not written and the completion handler is never
  // invoked. A caller that waited for the callback without checking the HRESULT would wait
  // forever.
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return webMessageReceived_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return webMessageReceived_.remove(token);
  }
  // As with CapturePreview, the completion handler is not called after the refusal.
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // FALSE agrees with GoBack below, which refuses: a host that asks first never gets as far as the
  // E_NOTIMPL. The null check comes before the write, so a missing out pointer gives E_POINTER and
  // not a crash.
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return newWindowRequested_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return newWindowRequested_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Callers of WebView2 free a returned string with CoTaskMemFree, so the literal's own address
  // must not be handed out. coString fills the out pointer and its result is passed on.
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return coString(L"", title);
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                       EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Filters are refused along with the WebResourceRequested event they would serve, so the two
  // answers stay consistent. Supporting one calls for supporting the other.
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

 protected:
  // The IID has to name the same interface as the template argument of ComObject in the class
  // head; change the two together.
  WebViewBase() : ComObject(IID_ICoreWebView2) {}
  // Being protected, the destructor keeps outside code from deleting a view through a WebViewBase
  // pointer. COM objects end through Release, not through delete.
  ~WebViewBase() override = default;

  // Protected so that the derived view can raise them. Supporting a further event takes a new list
  // of its handler interface here and both its add_ and remove_ methods forwarded to that list;
  // forwarding only one would leave handlers that cannot be taken off.
  EventHandlers<ICoreWebView2NavigationStartingEventHandler> navigationStarting_;
  EventHandlers<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted_;
  EventHandlers<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived_;
  EventHandlers<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested_;
  EventHandlers<ICoreWebView2ProcessFailedEventHandler> processFailed_;
};

}  // namespace webview2_double
