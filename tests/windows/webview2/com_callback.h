// The host's side of the engine's callbacks in tests: a handler interface answered by a function.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <type_traits>

namespace testsupport {

// Handlers alive now: the engine must let go of every one it was given.
inline std::atomic<long> liveCallbacks{0};

template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> function)
      : iid_(iid), function_(std::move(function)) {
    ++liveCallbacks;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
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
  ~Callback() { --liveCallbacks; }
  const IID& iid_;
  std::function<HRESULT(Args...)> function_;
  std::atomic<ULONG> refs_{1};
};

// A new handler holding one reference, which the caller gives back with Release.
template <typename Interface, typename... Args>
Interface* callback(const IID& iid,
                    std::type_identity_t<std::function<HRESULT(Args...)>> function) {
  return new Callback<Interface, Args...>(iid, std::move(function));
}

}  // namespace testsupport
