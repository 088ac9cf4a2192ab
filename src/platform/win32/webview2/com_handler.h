// COM objects for WebView2's completion and event handlers, in place of WRL's Callback<>, which
// mingw-w64 does not have. make_handler<ICoreWebView2XHandler>(fn) makes one object whose Invoke
// calls fn with Invoke's own arguments; fn returns the HRESULT Invoke answers.
//
// WebView2 keeps a reference to a handler for as long as it may call it (a completion handler until
// it has run, an event handler until its remove_ call), so a handler must not capture anything that
// dies before that: capture a weak handle or clear the state before the owner goes.
#pragma once

#include <atomic>
#include <utility>

#include "webview2_mingw.h"

namespace zestrel::platform::win32::webview2 {

template <typename Interface, typename Fn, typename Invoke = decltype(&Interface::Invoke)>
class ComHandler;

template <typename Interface, typename Fn, typename... Args>
class ComHandler<Interface, Fn, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  explicit ComHandler(Fn fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(Interface)) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  ~ComHandler() = default;
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

// Takes over a COM object just made with its count at 1. Not ComPtr::Attach: mingw-w64's adds a
// reference (WRL's does not), which would leak the object.
template <typename T>
Microsoft::WRL::ComPtr<T> adopt(T* fresh) {
  Microsoft::WRL::ComPtr<T> owner(fresh);
  fresh->Release();
  return owner;
}

// A new handler, owned by the returned pointer alone.
template <typename Interface, typename Fn>
Microsoft::WRL::ComPtr<Interface> make_handler(Fn fn) {
  return adopt<Interface>(new ComHandler<Interface, Fn>(std::move(fn)));
}

}  // namespace zestrel::platform::win32::webview2
