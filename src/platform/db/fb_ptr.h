// FbPtr: the owner of one Firebird interface of the database layer (an attachment,
// transaction, statement, cursor, blob, metadata, provider, parameter-block builder
// or status).
//
// Ownership: an FbPtr owns one reference (or, for disposable interfaces such as
// IXpbBuilder and IStatus, the object itself). It is move-only; its destructor gives
// the interface up with release() (dispose() for disposables), which never calls
// the server and never throws, so every exit of a scope (an engine error, a
// conversion error, std::bad_alloc) frees what the scope acquired. The calls that
// end an interface and free it when they succeed (commit, rollback, detach, close,
// free) go through finish(fn): on success the owner forgets the interface; when fn
// throws, the owner still holds it and releases it at the end of its scope.
//
// Threads: an FbPtr is used by the thread that uses the connection it belongs to.
// Not for use outside platform/db.
#pragma once

#include <firebird/Interface.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vesk95::fbi {

template <typename T>
class FbPtr {
public:
  FbPtr() = default;
  explicit FbPtr(T* p) noexcept : FPtr(p) {}
  FbPtr(FbPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
  FbPtr& operator=(FbPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.FPtr, nullptr));
    return *this;
  }
  FbPtr(const FbPtr&) = delete;
  FbPtr& operator=(const FbPtr&) = delete;
  ~FbPtr() { reset(); }

  T* get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  friend bool operator==(const FbPtr& p, std::nullptr_t) noexcept { return p.FPtr == nullptr; }

  // Gives up the interface held (if any) and holds p.
  void reset(T* p = nullptr) noexcept {
    if (T* old = std::exchange(FPtr, p)) Free(old);
  }
  // Hands the interface to the caller, who then owns it.
  [[nodiscard]] T* take() noexcept { return std::exchange(FPtr, nullptr); }

  // Runs fn(interface), a call that frees the interface when it succeeds; the owner
  // then forgets it. When fn throws, the owner keeps it. Nothing when empty.
  template <typename F>
  void finish(F&& fn) {
    if (!FPtr) return;
    std::forward<F>(fn)(FPtr);
    FPtr = nullptr;
  }

private:
  static void Free(T* p) noexcept {
    if constexpr (std::is_base_of_v<Firebird::IReferenceCounted, T>)
      p->release();
    else
      p->dispose();
  }

  T* FPtr = nullptr;
};

}  // namespace vesk95::fbi
