#include "app/host/single_instance.h"

#include "app/host/main_loop.h"
#include "platform/error_text.h"

#include <stdexcept>
#include <thread>

namespace vorlent::app::host {

std::optional<SingleInstanceGuard> SingleInstanceGuard::acquire(const wchar_t* mutex_name) {
    platform::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutex_name));
    if (!mutex) throw std::runtime_error(platform::windows_error_text_from_win32(GetLastError()));
    if (GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    return SingleInstanceGuard(std::move(mutex));
}

bool send_to_running_copy(const wchar_t* window_class, const std::vector<std::string>& args,
                          std::chrono::milliseconds patience) {
    const std::string payload = encode_second_start(args);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (HWND target = FindWindowW(window_class, nullptr)) {
            COPYDATASTRUCT data{};
            data.dwData = kSecondStartCopyDataTag;
            data.cbData = static_cast<DWORD>(payload.size());
            data.lpData = const_cast<char*>(payload.data());
            DWORD_PTR answer = 0;
            if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                                    &answer) &&
                answer == TRUE) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vorlent::app::host
