#pragma once
// One running copy per user session: a named mutex in the session's namespace. A second
// start hands its arguments to the running copy's host window (WM_COPYDATA) and ends.

#include "platform/handles.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorlent::app::host {

inline constexpr wchar_t kDesktopMutexName[] = L"Local\\Vorlent.Desktop.SingleInstance";
inline constexpr wchar_t kHostWindowClass[] = L"Vorlent.Desktop.Host";

class SingleInstanceGuard {
public:
    // The guard when this process is the first copy; nullopt when another copy holds it.
    // Throws std::runtime_error when the mutex cannot be created at all.
    static std::optional<SingleInstanceGuard> acquire(const wchar_t* mutex_name);

private:
    explicit SingleInstanceGuard(platform::UniqueHandle mutex) : mutex_(std::move(mutex)) {}
    platform::UniqueHandle mutex_;
};

// Sends the arguments to the running copy's host window, waiting up to `patience` for that
// window to appear (the first copy may still be starting). False when it never answered.
bool send_to_running_copy(const wchar_t* window_class, const std::vector<std::string>& args,
                          std::chrono::milliseconds patience);

}  // namespace vorlent::app::host
