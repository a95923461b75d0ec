/*
 * Supplies the WebView2 loader with a small reference-counted COM object whose getters return
 * constants. Text getters go through copyText, which gives the caller a copy of its own, and the
 * setters refuse with E_NOTIMPL. Each call to environmentOptions makes a new object, yet all hold
 * the same values, so environments made on different threads agree.
 */
#include "platform/windows/gui/webview2/environment_options.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace platform::win {
namespace {

// The oldest runtime with every interface the program needs; newer ones it asks for only where
// present.
constexpr wchar_t kTargetBrowserVersion[] = L"86.0.616.0";

HRESULT copyText(const wchar_t* text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The count includes the terminator: the 10 characters of the target version need 11 * 2 = 22
  // bytes. COM's allocator is used because the receiver frees the text with CoTaskMemFree.
  const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text, bytes);
  return S_OK;
}

// Fixed options: the engine only reads them.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Just the base options interface is offered; a request for any other gets E_NOINTERFACE and a
    // null pointer.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented value is kept in a local, since refs_ must not be read after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copyText(kBrowserArguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  // The system's language, as without options.
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copyText(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copyText(kTargetBrowserVersion, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; Release ends it.
  ~EnvironmentOptions() = default;
  // Starts at one for the creator, which ComRef takes over without an AddRef.
  std::atomic<ULONG> refs_{1};
};

}  // namespace

ComRef<ICoreWebView2EnvironmentOptions> environmentOptions() {
  return ComRef<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
}

}  // namespace platform::win
