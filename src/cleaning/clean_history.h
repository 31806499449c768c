#pragma once
// The clean history: clean_history.json in the per-user data folder, newest entry first, at
// most 100 entries. Every operation reads or writes the file; one lock serialises them so that
// two cleans finishing together both leave their entry.

#include "app/command_table.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlent::cleaning {

inline constexpr std::size_t clean_history_limit = 100;

struct CleanHistoryEntry {
    std::int64_t timestamp_ms = 0;
    std::string kind;
    std::uint64_t bytes_cleaned = 0;
    std::uint64_t item_count = 0;
    std::vector<std::string> errors;

    bool operator==(const CleanHistoryEntry&) const = default;
};

// What a read of the file gave: the entries that are whole, and whether anything had to be
// left out (the file not JSON, not an array, or some entries malformed).
struct HistoryRead {
    std::vector<CleanHistoryEntry> entries;
    bool damaged = false;
};
HistoryRead parse_clean_history(std::string_view text);
std::string clean_history_text(const std::vector<CleanHistoryEntry>& entries);
nlohmann::ordered_json history_entry_json(const CleanHistoryEntry& entry);

// Puts the entry first and keeps the newest `clean_history_limit`.
void insert_history_entry(std::vector<CleanHistoryEntry>& entries, CleanHistoryEntry entry);

std::filesystem::path clean_history_path();
std::vector<CleanHistoryEntry> load_clean_history();
// nullopt, or the operating system's text of the failed folder creation or write.
std::optional<std::string> save_clean_history(const std::vector<CleanHistoryEntry>& entries);
std::optional<std::string> append_clean_history(const std::string& kind, std::uint64_t bytes_cleaned,
                                                std::uint64_t item_count, const std::vector<std::string>& errors);
std::optional<std::string> clear_clean_history();

void register_clean_history_commands(app::CommandTable& table);

}  // namespace vorlent::cleaning
