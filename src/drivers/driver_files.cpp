/*
 * Reads and replaces small files whole, formats local times and parses JSON more strictly than
 * nlohmann does alone. Reading and parsing report trouble as an empty optional and replacing
 * reports it as false, without saying why. The functions share no state, so two writers of the
 * same path must be kept apart by their callers, as both would use the same temporary name.
 */
#include "drivers/driver_files.h"

#include "platform/handles.h"

#include <windows.h>

namespace vorlent::drivers {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    platform::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    // Files above 64 MiB (67,108,864 bytes) are refused, which also keeps the byte counts below
    // within a DWORD. An empty file passes and gives an empty text, not none.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (64LL << 20)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr)) return std::nullopt;
        // The file may have shrunk since its size was taken; the text is then cut to what was
        // read.
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

bool replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += L".tmp";
    {
        // This scope closes the handle before the move: opened with no sharing, the file could not
        // be renamed while still open.
        platform::UniqueHandle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        DWORD written = 0;
        // The flush puts the bytes on disk before the file takes the real name.
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size() || !FlushFileBuffers(file.get())) {
            file.reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

std::string format_local_time(std::time_t when, const char* format) {
    std::tm local{};
    localtime_s(&local, &when);
    char buffer[64];
    // strftime returns 0 when the text does not fit the 64 bytes, which gives an empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::optional<nlohmann::ordered_json> parse_json_without_duplicates(std::string_view text) {
    // nlohmann would skip a byte-order mark; the file must not start with one.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        return std::nullopt;
    std::vector<std::vector<std::string>> open_objects;
    bool duplicate = false;
    const auto watch = [&](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
        using Event = nlohmann::ordered_json::parse_event_t;
        // One key list per open object, innermost last, so {"a":{"b":1},"b":2} is accepted while
        // {"b":1,"b":2} is refused. Keys arrive already unescaped, so two spellings of one key
        // count as equal.
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == Event::key && !open_objects.empty()) {
            auto& keys = open_objects.back();
            const auto& key = parsed.get_ref<const std::string&>();
            for (const auto& seen : keys) duplicate = duplicate || seen == key;
            keys.push_back(key);
        }
        return true;
    };
    try {
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(text.begin(), text.end(), watch);
        if (duplicate) return std::nullopt;
        return value;
    } catch (const nlohmann::ordered_json::exception&) {
        return std::nullopt;
    }
}

}  // namespace vorlent::drivers
