#pragma once
// RAII owners for Windows handles. Every handle the program opens lives in one of these.

#include <windows.h>
#include <bcrypt.h>
#include <winsvc.h>

#include <utility>

namespace vorlent::platform {

// A move-only owner parameterised by how the handle is closed and what "empty" looks like.
template <typename Traits>
class UniqueHandleOf {
public:
    using handle_type = typename Traits::handle_type;

    UniqueHandleOf() noexcept = default;
    explicit UniqueHandleOf(handle_type h) noexcept : handle_(h) {}
    UniqueHandleOf(const UniqueHandleOf&) = delete;
    UniqueHandleOf& operator=(const UniqueHandleOf&) = delete;
    UniqueHandleOf(UniqueHandleOf&& other) noexcept : handle_(other.release()) {}
    UniqueHandleOf& operator=(UniqueHandleOf&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandleOf() { reset(); }

    handle_type get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return Traits::valid(handle_); }
    handle_type release() noexcept { return std::exchange(handle_, Traits::empty()); }
    void reset(handle_type h = Traits::empty()) noexcept {
        if (Traits::valid(handle_)) Traits::close(handle_);
        handle_ = h;
    }
    // For out-parameters of Win32 calls: closes what is held and hands out the slot.
    handle_type* put() noexcept {
        reset();
        return &handle_;
    }

private:
    handle_type handle_ = Traits::empty();
};

struct KernelHandleTraits {
    using handle_type = HANDLE;
    static HANDLE empty() noexcept { return nullptr; }
    static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { CloseHandle(h); }
};

// Traits for the many handle kinds whose "empty" is a null pointer and that close with one
// function of their own.
template <typename Handle, auto Close>
struct NullableHandleTraits {
    using handle_type = Handle;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { Close(h); }
};

struct FindHandleTraits {
    using handle_type = HANDLE;
    static HANDLE empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) noexcept { FindClose(h); }
};

struct AlgorithmProviderTraits {
    using handle_type = BCRYPT_ALG_HANDLE;
    static BCRYPT_ALG_HANDLE empty() noexcept { return nullptr; }
    static bool valid(BCRYPT_ALG_HANDLE h) noexcept { return h != nullptr; }
    static void close(BCRYPT_ALG_HANDLE h) noexcept { BCryptCloseAlgorithmProvider(h, 0); }
};

using RegKeyTraits = NullableHandleTraits<HKEY, &RegCloseKey>;
using ServiceHandleTraits = NullableHandleTraits<SC_HANDLE, &CloseServiceHandle>;
using LocalMemoryTraits = NullableHandleTraits<HLOCAL, &LocalFree>;

using UniqueHandle = UniqueHandleOf<KernelHandleTraits>;
using UniqueRegKey = UniqueHandleOf<RegKeyTraits>;
using UniqueServiceHandle = UniqueHandleOf<ServiceHandleTraits>;
using UniqueFindHandle = UniqueHandleOf<FindHandleTraits>;
using UniqueLocalMemory = UniqueHandleOf<LocalMemoryTraits>;
using UniqueAlgorithmProvider = UniqueHandleOf<AlgorithmProviderTraits>;
using UniqueHashHandle = UniqueHandleOf<NullableHandleTraits<BCRYPT_HASH_HANDLE, &BCryptDestroyHash>>;

}  // namespace vorlent::platform
