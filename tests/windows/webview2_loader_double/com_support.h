// Reference counting and the small pieces of COM plumbing every object of the double shares.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <WebView2.h>

namespace webview2_double {

// Objects alive now, for tests to see that every reference handed out was given back.
std::atomic<long>& liveObjects();

// An owning reference.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) {  // NOLINT: takes a new reference
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands a new reference to an out parameter.
  HRESULT copyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

// One COM object implementing one interface; starts with no reference (wrap it in a Ref).
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) { ++liveObjects(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() { --liveObjects(); }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{0};
};

// The handlers added to one event, raised in the order they were added.
template <typename Handler>
class EventHandlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_INVALIDARG;
    token->value = next_++;
    handlers_.emplace_back(token->value, Ref<Handler>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  // A handler may add or remove handlers while it runs; this round sees the list as it was.
  template <typename Sender, typename Args>
  void raise(Sender* sender, Args* args) {
    const auto round = handlers_;
    for (const auto& entry : round) entry.second->Invoke(sender, args);
  }
  void clear() { handlers_.clear(); }

 private:
  std::vector<std::pair<INT64, Ref<Handler>>> handlers_;
  INT64 next_ = 1;
};

// A string the caller frees with CoTaskMemFree, as the interfaces' out strings are.
HRESULT coString(const std::wstring& text, LPWSTR* out);

std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

}  // namespace webview2_double
