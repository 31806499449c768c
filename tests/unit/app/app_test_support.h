#pragma once
// Fixtures shared by the app suite: redirected environment variables and a captured log.

#include "app/log_file.h"
#include "temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace vorlent::testing {

// Sets (or, with nullopt, removes) an environment variable for one test. Wide text so that
// a test can present a value that is not Unicode (an unpaired surrogate).
class EnvOverride {
public:
    EnvOverride(std::wstring name, std::optional<std::wstring> value) : name_(std::move(name)) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
        if (size != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
            std::wstring old(size, L'\0');
            old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), size));
            previous_ = old;
        }
        apply(value);
    }
    ~EnvOverride() { apply(previous_); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    void apply(const std::optional<std::wstring>& value) {
        SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
    }

    std::wstring name_;
    std::optional<std::wstring> previous_;
};

// Points the process's log at a file of its own for one test.
class LogCapture {
public:
    LogCapture() {
        std::ostringstream diagnostics;
        logger_ = log::open_file_logger(path_, diagnostics);
        EXPECT_EQ(diagnostics.str(), "");
        previous_ = log::replace_logger(logger_.get());
    }
    ~LogCapture() { log::replace_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return read_file(path_); }

private:
    TempDir dir_;
    std::filesystem::path path_ = dir_ / "captured.log";
    std::unique_ptr<log::FileLogger> logger_;
    log::FileLogger* previous_ = nullptr;
};

}  // namespace vorlent::testing
