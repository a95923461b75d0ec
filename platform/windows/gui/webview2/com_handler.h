#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

// The host's side of the engine's callbacks: a COM handler interface answered by a function, and
// an owning reference to an engine object.
namespace platform::win {

template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> function)
      : iid_(iid), function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  ~Handler() = default;
  const IID& iid_;
  std::function<HRESULT(Args...)> function_;
  std::atomic<ULONG> refs_{1};
};

struct ComReleaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
// Holds one reference, given back when it goes.
template <typename T>
using ComRef = std::unique_ptr<T, ComReleaser>;

// A new handler; whoever it is given to takes a reference of its own.
template <typename Interface, typename... Args>
ComRef<Interface> handler(const IID& iid,
                          std::type_identity_t<std::function<HRESULT(Args...)>> function) {
  return ComRef<Interface>(new Handler<Interface, Args...>(iid, std::move(function)));
}

}  // namespace platform::win
