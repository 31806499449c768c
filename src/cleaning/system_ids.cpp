/*
 * Sorts option ids into those the service cleans and those left to the user, cuts the service's
 * share into batches and folds the batch results into one text. clean_system_items drives this: it
 * builds the batches, passes them to the callback one after another, keeps a result or failure for
 * each, and merges them at the end. Ids are compared in a trimmed, lower-case form but handed on
 * as they came. The readers of event data are lenient: a missing or mistyped field keeps its
 * default.
 */
#include "cleaning/system_ids.h"

#include "app/logging.h"
#include "engine/junk.h"
#include "platform/text.h"

#include <cwctype>
#include <limits>

namespace vorlent::cleaning {

namespace {

std::string_view base_name(engine::Base base) {
    switch (base) {
    case engine::Base::Windows: return "Windows";
    case engine::Base::ProgramData: return "ProgramData";
    case engine::Base::ProgramFiles: return "Program Files";
    case engine::Base::ProgramFilesX86: return "Program Files (x86)";
    default: return "";
    }
}

}  // namespace

namespace {

// Used for comparing only: " System.TMP " becomes "system.tmp". The text is widened first so that
// the white space test sees characters and not single UTF-8 bytes.
std::string comparison_form(const std::string& id) {
    std::wstring wide = platform::widen(id);
    std::size_t start = 0, end = wide.size();
    while (start < end && std::iswspace(wide[start])) ++start;
    while (end > start && std::iswspace(wide[end - 1])) --end;
    return platform::ascii_lower(platform::narrow(wide.substr(start, end - start)));
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

}  // namespace

bool is_system_cleaner_id(const std::string& id) {
    const std::string form = comparison_form(id);
    if (form == "system") return true;
    // Has to come before the prefix test, which would otherwise claim the recycle bin for the
    // service. The dot in that prefix keeps an id such as "systemx" out.
    if (form == "system.recycle_bin") return false;
    return form.starts_with("system.");
}

IdSplit split_system_cleaner_ids(std::vector<std::string> ids) {
    IdSplit split;
    // The id is classified before it is moved, and both lists keep the order given.
    for (auto& id : ids) (is_system_cleaner_id(id) ? split.system : split.user).push_back(std::move(id));
    return split;
}

CleanBatchSplit split_system_clean_batches(std::vector<std::string> ids) {
    CleanBatchSplit split;
    for (auto& id : ids) {
        const std::string form = comparison_form(id);
        const bool alone = form == "system.tmp" || form == "system.updates" || form == "system.user_caches" ||
                           form == "system.memory_dump";
        (alone ? split.alone : split.grouped).push_back(std::move(id));
    }
    return split;
}

// For example, system.a, system.tmp, system.b, system.updates become [system.a, system.b],
// [system.tmp], [system.updates]. Grouped ids therefore run first even when they came later, and a
// batch-alone id given twice gets two batches.
std::vector<std::vector<std::string>> system_clean_batches(std::vector<std::string> ids) {
    CleanBatchSplit split = split_system_clean_batches(std::move(ids));
    std::vector<std::vector<std::string>> batches;
    if (!split.grouped.empty()) batches.push_back(std::move(split.grouped));
    for (auto& id : split.alone) batches.push_back({std::move(id)});
    return batches;
}

std::vector<std::string> left_for_administrator(
    const std::vector<std::string>& ids, const std::function<std::optional<std::filesystem::path>(engine::Base)>& machine_folder) {
    std::vector<std::string> lines;
    for (const auto& id : ids) {
        const engine::OptionRef ref = engine::find_option(id);
        // An id the catalog does not know gives no line.
        if (!ref.option) continue;
        std::string folders;
        for (const auto& target : ref.option->targets) {
            // Targets outside the machine's folders are passed over; an option with no others
            // leaves the text empty and gets no line.
            if (!engine::is_machine_base(target.base)) continue;
            const auto base = machine_folder(target.base);
            std::string folder = base ? platform::path_to_utf8(*base) : std::string(base_name(target.base));
            // A base of C:\Windows with the sub path Temp gives C:\Windows\Temp.
            if (!target.sub.empty()) folder.append("\\").append(platform::narrow(target.sub));
            folders += (folders.empty() ? "" : ", ") + folder;
        }
        if (!folders.empty())
            lines.push_back(std::string(left_for_administrator_prefix) + ref.cleaner->name + " - " + ref.option->name + ": " + folders);
    }
    return lines;
}

std::map<std::string, std::string> forward_user_env(const std::function<std::optional<std::string>(const char*)>& get) {
    std::map<std::string, std::string> env;
    for (const auto& [own, sent] : {std::pair{"TEMP", "VORLENT_USER_TEMP"}, std::pair{"TMP", "VORLENT_USER_TMP"},
                                    std::pair{"LOCALAPPDATA", "VORLENT_USER_LOCALAPPDATA"},
                                    std::pair{"USERPROFILE", "VORLENT_USER_PROFILE"}, std::pair{"APPDATA", "VORLENT_USER_APPDATA"}}) {
        auto value = get(own);
        // An unset, empty or badly encoded value leaves its name out of the map, so a reader finds
        // either a usable value or none.
        if (value && !value->empty() && platform::is_valid_utf8(*value)) env[sent] = *value;
    }
    return env;
}

std::string merge_system_clean_batches(const std::vector<BatchOutcome>& outcomes) {
    std::uint64_t total = 0;
    std::vector<std::string> errors;
    for (const auto& outcome : outcomes) {
        // A batch that failed outright adds its text to the errors and no bytes to the total; the
        // other batches still count.
        if (const auto* failure = std::get_if<BatchFailure>(&outcome)) {
            errors.push_back(failure->text);
            continue;
        }
        const std::string& text = std::get<std::string>(outcome);
        nlohmann::ordered_json value;
        try {
            value = nlohmann::ordered_json::parse(text);
        } catch (const nlohmann::ordered_json::exception& e) {
            log::error("vorlent_lib::ipc::privileged", std::string("Parse system clean batch result failed: ") + e.what() + "; raw=" + text);
            errors.push_back(std::string("Failed to parse system clean result: ") + e.what());
            continue;
        }
        // Valid JSON that is no object, such as 5, is treated as an empty object. It then has no
        // ok and ends as "System clean batch failed".
        if (!value.is_object()) value = nlohmann::ordered_json::object();
        // A missing ok, or one that is not a boolean, counts as a failure.
        const bool ok = value.contains("ok") && value["ok"].is_boolean() && value["ok"].get<bool>();
        if (value.contains("bytes_cleaned")) {
            const auto& bytes = value["bytes_cleaned"];
            std::uint64_t add = 0;
            // Unsigned is asked first because is_number_integer is true for both kinds. A
            // negative, fractional or non-numeric value adds 0.
            if (bytes.is_number_unsigned()) add = bytes.get<std::uint64_t>();
            else if (bytes.is_number_integer() && bytes.get<std::int64_t>() >= 0) add = static_cast<std::uint64_t>(bytes.get<std::int64_t>());
            // Stops at the largest value and does not wrap. The room left is compared because the
            // sum itself could overflow: with 5 left and 10 to add, the total becomes the maximum.
            total = add > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max() : total + add;
        }
        if (value.contains("errors") && value["errors"].is_array())
            for (const auto& e : value["errors"])
                if (e.is_string() && !e.get<std::string>().empty()) errors.push_back(e.get<std::string>());
        // A failed batch without a text in error gets a general line; an empty text adds nothing.
        if (!ok) {
            const auto error = value.find("error");
            if (error == value.end() || !error->is_string())
                errors.push_back("System clean batch failed");
            else if (!error->get<std::string>().empty())
                errors.push_back(error->get<std::string>());
        }
    }
    // ok is true even when every batch failed, so a reader has to look at errors to learn of
    // failures.
    nlohmann::ordered_json merged{{"bytes_cleaned", total}, {"error", ""}, {"errors", errors}, {"ok", true}};
    // The replace handler puts a substitute character for invalid UTF-8 in an error text, where
    // the default would throw and lose the whole result.
    return merged.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string clean_system_items(const std::vector<std::string>& system_ids,
                               const std::function<std::string(const std::vector<std::string>& args)>& stream) {
    const auto batches = system_clean_batches(system_ids);
    // With nothing to clean the callback is not called at all.
    if (batches.empty()) return R"({"ok":true,"bytes_cleaned":0,"errors":[]})";
    std::vector<BatchOutcome> outcomes;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        log::info("vorlent_lib::ipc::privileged", "System clean batch " + std::to_string(i + 1) + "/" +
                                                      std::to_string(batches.size()) + " via service: " + quoted_list(batches[i]));
        std::vector<std::string> args{"clean"};
        args.insert(args.end(), batches[i].begin(), batches[i].end());
        try {
            // Only EngineRunError is kept as a batch failure; any other exception leaves the
            // function, and the outcomes gathered so far go with it.
            outcomes.emplace_back(stream(args));
        } catch (const EngineRunError& failure) {
            log::error("vorlent_lib::ipc::privileged", std::string("System clean batch failed: ") + failure.what());
            // Wrapped in its own type because the merge could not otherwise tell a failure text
            // from a result text, both being strings.
            outcomes.emplace_back(BatchFailure{failure.what()});
        }
    }
    return merge_system_clean_batches(outcomes);
}

ScanItemPayload item_from_event_data(const nlohmann::ordered_json& data) {
    ScanItemPayload item;
    const auto text = [&](const char* key) {
        // find is used on objects only; for anything else the end iterator makes the lookup give
        // an empty string.
        const auto it = data.is_object() ? data.find(key) : data.end();
        return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    item.id = text("id");
    item.name = text("name");
    item.description = text("description");
    if (data.is_object() && data.contains("sizeBytes")) {
        const auto& size = data["sizeBytes"];
        // A size above INT64_MAX is left at the default, as it does not fit the signed field.
        // Signed values are taken as they are, negative ones included.
        if (size.is_number_unsigned() && size.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            item.size_bytes = static_cast<std::int64_t>(size.get<std::uint64_t>());
        else if (size.is_number_integer() && !size.is_number_unsigned())
            item.size_bytes = size.get<std::int64_t>();
    }
    return item;
}

EngineProgress progress_from_event_data(const nlohmann::ordered_json& data) {
    EngineProgress progress;
    if (!data.is_object()) return progress;
    if (data.contains("percent")) {
        const auto& p = data["percent"];
        // A negative, fractional or non-numeric percent leaves the default in place, and no upper
        // limit of 100 is applied here.
        if (p.is_number_unsigned()) progress.percent = static_cast<std::uint32_t>(p.get<std::uint64_t>());
        else if (p.is_number_integer() && p.get<std::int64_t>() >= 0) progress.percent = static_cast<std::uint32_t>(p.get<std::int64_t>());
    }
    if (data.contains("status") && data["status"].is_string()) progress.status = data["status"].get<std::string>();
    return progress;
}

}  // namespace vorlent::cleaning
