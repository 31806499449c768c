#pragma once
// The local HTTPS test server and the signed test installers, as the tests see them from
// inside Wine.

#include "host_links.h"
#include "platform/environment.h"
#include "platform/text.h"
#include "temp_dir.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace vorlent::testing {

inline std::filesystem::path from_build_env(const char* name) {
    return windows_path(platform::path_from_utf8(platform::get_env(name).value_or("")));
}

inline std::filesystem::path signing_files() { return from_build_env("VORLENT_TEST_SIGNING_FILES"); }
inline std::filesystem::path server_state() { return from_build_env("VORLENT_TEST_HTTPS_STATE"); }

inline std::string server_base_url() { return "https://localhost:" + read_file(server_state() / "port"); }

// Puts a file where the server answers /products/<name> (or /served/<relative>).
inline void serve_file(const std::string& relative, const std::string& bytes) {
    const auto path = server_state() / "served" / platform::path_from_utf8(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void serve_copy(const std::string& relative, const std::filesystem::path& source) {
    serve_file(relative, read_file(source));
}

// Points the program's maker address at the test server for the life of the object.
class TestServerAsMaker {
public:
    TestServerAsMaker() : previous_(platform::get_env("VORLENT_UPDATE_BASE_URL")) {
        platform::set_env("VORLENT_UPDATE_BASE_URL", server_base_url());
    }
    ~TestServerAsMaker() { platform::set_env("VORLENT_UPDATE_BASE_URL", previous_); }

private:
    std::optional<std::string> previous_;
};

}  // namespace vorlent::testing
