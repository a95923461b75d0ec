// The arguments of the events the double raises.
#pragma once

#include <string>

#include "com_support.h"

namespace webview2_double {

// Carries one navigation's address and id to the host's handlers and brings their verdict back.
// WebView::onNavigationStarting raises it before anything is fetched, then reads cancelled() once
// the handlers have returned.
class NavigationStartingArgs : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, UINT64 id, BOOL userInitiated)
      : ComObject(IID_ICoreWebView2NavigationStartingEventArgs),
        uri_(std::move(uri)),
        id_(id),
        userInitiated_(userInitiated) {}
  // Turns the stored BOOL into a bool, so any nonzero value a handler put counts as a cancel.
  bool cancelled() const { return cancel_; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return coString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = userInitiated_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    // The last handler to write wins, and a write after the event has been raised comes too late
    // to stop the navigation.
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    if (!value) return E_POINTER;
    *value = id_;
    return S_OK;
  }

 private:
  std::wstring uri_;
  UINT64 id_;
  BOOL userInitiated_;
  BOOL cancel_ = FALSE;
};

// Reports how a navigation ended, under the same id its starting event had, so a host can pair the
// two. A response with status 404 gives success FALSE with the UNKNOWN error, so the error alone
// does not tell success from failure.
class NavigationCompletedArgs : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS error)
      : ComObject(IID_ICoreWebView2NavigationCompletedEventArgs),
        id_(id),
        success_(success),
        error_(error) {}

  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = success_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    if (!value) return E_POINTER;
    *value = error_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    if (!value) return E_POINTER;
    *value = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
  BOOL success_;
  COREWEBVIEW2_WEB_ERROR_STATUS error_;
};

// Holds a page's message as the JSON text it was sent in, with the address of the document that
// sent it. The string form is worked out on request and not stored.
class WebMessageArgs : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring json)
      : ComObject(IID_ICoreWebView2WebMessageReceivedEventArgs),
        source_(std::move(source)),
        json_(std::move(json)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return coString(source_, value); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    return coString(json_, value);
  }
  // Only a message that is a JSON string has a string form.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!value) return E_POINTER;
    std::wstring text;
    // The output is nulled before failing, so a caller that frees it regardless frees nothing. The
    // JSON text "hi" with its quotes yields hi, while 42 or {} ends here.
    if (!jsonStringValue(json_, text)) {
      *value = nullptr;
      return E_INVALIDARG;
    }
    return coString(text, value);
  }

 private:
  static bool jsonStringValue(const std::wstring& json, std::wstring& text);
  std::wstring source_;
  std::wstring json_;
};

// Lets the host's handlers answer a page's request for a new window. GetDeferral is not
// implemented, so a handler has to decide before it returns: WebView::openWindowFromPage reads
// handled() straight after raising the event.
class NewWindowArgs : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : ComObject(IID_ICoreWebView2NewWindowRequestedEventArgs), uri_(std::move(uri)) {}
  // Supplying a window counts as handling the request even when put_Handled was not called.
  bool handled() const { return handled_ || newWindow_; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return coString(uri_, value); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    // Holds a reference, so the host's window outlives the handler that supplied it.
    newWindow_ = Ref<ICoreWebView2>(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    return newWindow_.copyTo(window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }

 private:
  std::wstring uri_;
  Ref<ICoreWebView2> newWindow_;
  BOOL handled_ = FALSE;
};

// Tells the host which kind of process failure the page action simulated; WebView::failProcess has
// already updated the document state by the time handlers see it.
class ProcessFailedArgs : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : ComObject(IID_ICoreWebView2ProcessFailedEventArgs), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    if (!value) return E_POINTER;
    *value = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace webview2_double
