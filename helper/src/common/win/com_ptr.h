#pragma once

// An owning COM interface pointer: one reference, released when it goes.

#include <unknwn.h>

#include <utility>

namespace helper::win {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    static ComPtr attach(T* raw) {
        ComPtr out;
        out.ptr_ = raw;
        return out;
    }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_ != nullptr) {
            ptr_->AddRef();
        }
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (T* old = std::exchange(ptr_, nullptr); old != nullptr) {
            old->Release();
        }
    }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &ptr_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // QueryInterface for another interface; empty when the object does not have it.
    template <class U>
    HRESULT query(REFIID iid, ComPtr<U>& out) const {
        if (ptr_ == nullptr) {
            return E_POINTER;
        }
        return ptr_->QueryInterface(iid, out.put_void());
    }

  private:
    T* ptr_ = nullptr;
};

}  // namespace helper::win
