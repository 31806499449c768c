/*
 * Plays the part of PowerShell scripts and of pnputil by working out their output, error text and
 * exit code from a JSON table of devices, updates and driver packages. A call loads the table,
 * picks the tool's handler, applies the overrides listed under the answer's name, and writes the
 * table back if the handler set `changed`. The table is the state that one call leaves to the
 * next, so a device removed or enabled by one command is seen that way by later ones. Handlers
 * edit it in place through pointers into the loaded JSON, and absent fields fall back to defaults,
 * so a test's table need name just what matters to it.
 */
#include "driver_table.h"

#include <windows.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

using json = nlohmann::ordered_json;

namespace standin {

namespace {

// Asks for the size first, then converts. The explicit length means no terminator is counted or
// written, so the string holds exactly the text. Empty input returns early because the Windows
// call treats a length of zero as an error.
std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

// An unset variable and an empty one both give an empty string.
std::string env_value(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    // The first call counts the terminator and the second does not, so the resize drops it: for
    // "abc" the buffer is 4 long and the value ends as 3.
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return narrow(value);
}

// ASCII letters alone are folded, so the bytes of multi-byte UTF-8 characters pass through whole
// and the result does not depend on the locale.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// UTF-8 text in code page 936, as a Chinese console tool writes it.
std::string gbk(const std::string& utf8) {
    const std::wstring wide = widen(utf8);
    int size = WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    // Empty text gives a size of 0 here, which must skip the second call and return an empty
    // string. The result is not UTF-8, so it belongs in the output bytes and not in the JSON
    // table.
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Windows PowerShell 5.1's ConvertTo-Json escapes these besides what JSON requires.
std::string ps_escape(const std::string& dumped) {
    std::string out;
    for (char c : dumped) {
        switch (c) {
        case '&': out += "\\u0026"; break;
        case '\'': out += "\\u0027"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        default: out += c;
        }
    }
    return out;
}

// ConvertTo-Json -Compress of a pipeline: nothing for none, a lone object for one item.
std::string ps_compress(const json& value) { return ps_escape(value.dump()); }
std::string ps_list(const json& items) {
    // An empty list is written as [], a list of one loses its brackets, as [{"a":1}] becomes
    // {"a":1}, and two or more stay an array. A reader of this output has to accept all three
    // shapes.
    if (items.empty()) return "[]";
    return ps_compress(items.size() == 1 ? items[0] : items);
}

// ConvertTo-Json without -Compress of a flat object: four-space indent, two blanks after
// the colon.
std::string ps_pretty(const json& object) {
    std::string out = "{\r\n";
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first) out += ",\r\n";
        first = false;
        // The key goes through a JSON value of its own to be quoted and escaped. The member
        // found=false comes out as four blanks, "found":, two blanks, false. Members keep their
        // insertion order because the JSON type is the ordered one.
        out += "    " + json(it.key()).dump() + ":  " + ps_escape(it.value().dump());
    }
    return out + "\r\n}";
}

// A thrown text as PowerShell 5.1 writes the error record of an uncaught throw.
TableAnswer thrown(const std::string& key) {
    TableAnswer a;
    a.exit_code = 1;
    a.stderr_bytes = key + "\r\nAt line:12 char:31\r\n+ if ($updates.Count -eq 0) { throw '" + key +
                     "' }\r\n+                               ~~~~~~~~~~~~~~~~~~~\r\n    + CategoryInfo          : OperationStopped: (" +
                     key + ":String) [], RuntimeException\r\n    + FullyQualifiedErrorId : " + key + "\r\n \r\n";
    return a;
}

// A missing or unparsable file gives an empty object, and the handlers then answer as for a
// machine with no devices and no updates. Looking up an absent list with operator[] adds a null
// member, which loops as if it were empty.
json load_table(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) return json::object();
    try {
        return json::parse(in);
    } catch (...) {
        return json::object();
    }
}

// Replaces the whole file. The ordered JSON type keeps the members in the order they were read.
void save_table(const std::wstring& path, const json& table) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << table.dump(2);
}

// The criteria of the script's `.Search(...)` calls, in order, each a quoted literal; `$id`
// in a double-quoted one is expanded as PowerShell expands it. nullopt when a call's argument
// is anything else, which the stand-in cannot read.
std::optional<std::vector<std::string>> search_criteria(const std::string& script, const std::string& id) {
    static const std::string call = ".Search(";
    // A script without any such call gives an empty list, not nullopt, so callers must check the
    // count as well.
    std::vector<std::string> criteria;
    for (size_t at = script.find(call); at != std::string::npos; at = script.find(call, at + 1)) {
        size_t i = at + call.size();
        while (i < script.size() && script[i] == ' ') ++i;
        if (i >= script.size() || (script[i] != '"' && script[i] != '\'')) return std::nullopt;
        const char quote = script[i];
        // The literal ends at the next quote of the same kind, so the other kind may stand inside:
        // "UpdateID='$id'" with the id ab gives UpdateID='ab'. In a single-quoted literal a dollar
        // sign is kept as it is.
        const size_t end = script.find(quote, i + 1);
        if (end == std::string::npos) return std::nullopt;
        const std::string text = script.substr(i + 1, end - i - 1);
        std::string criterion;
        for (size_t c = 0; c < text.size(); ++c) {
            if (quote == '"' && text[c] == '$') {
                // The name must end after "id": `$id'` is expanded, while `$idx` or `$id_2` is
                // another variable and makes the script unreadable. A dollar sign at the very end
                // fails the comparison too, so the index c + 3 is reached only when it is within
                // the text or just past it.
                const bool is_id = text.compare(c + 1, 2, "id") == 0 &&
                                   (c + 3 == text.size() || !(std::isalnum(static_cast<unsigned char>(text[c + 3])) || text[c + 3] == '_'));
                if (!is_id) return std::nullopt;
                criterion += id;
                // Two steps here and one from the loop pass over the three characters of `$id`.
                c += 2;
            } else {
                criterion += text[c];
            }
        }
        criteria.push_back(criterion);
    }
    return criteria;
}

// Whether an update of the table meets a Windows Update search criterion: clauses Name=Value
// joined by " and ", over IsInstalled and IsHidden (0 or 1; unnamed, both kinds are found),
// Type ('Driver' for every update of the table) and UpdateID ('<id>', in any letter case).
// nullopt for a criterion the agent would reject.
std::optional<bool> meets_criterion(const json& update, const std::string& criterion) {
    // A clause that fails clears this without ending the loop, so a malformed clause further on
    // still yields nullopt instead of a plain no.
    bool meets = true;
    size_t start = 0;
    // The bound includes the end of the text, so an empty criterion, or one that ends in " and ",
    // is read as having an empty clause and is rejected for its missing equals sign.
    while (start <= criterion.size()) {
        size_t end = criterion.find(" and ", start);
        if (end == std::string::npos) end = criterion.size();
        const std::string clause = criterion.substr(start, end - start);
        const size_t equals = clause.find('=');
        if (equals == std::string::npos) return std::nullopt;
        const std::string name = lower(clause.substr(0, equals));
        std::string value = clause.substr(equals + 1);
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        const bool quoted = value.size() >= 2 && value.front() == '\'' && value.back() == '\'';
        if (quoted) value = value.substr(1, value.size() - 2);
        // Quoting is part of the match: IsInstalled=0 is accepted and IsInstalled='0' is rejected,
        // while Type and UpdateID need their quotes.
        if ((name == "isinstalled" || name == "ishidden") && !quoted && (value == "0" || value == "1")) {
            // An absent field counts as false, so an update that says nothing of "hidden" meets
            // IsHidden=0 and fails IsHidden=1.
            meets = meets && update.value(name == "isinstalled" ? "installed" : "hidden", false) == (value == "1");
        } else if (name == "type" && quoted) {
            // Another quoted type is a valid clause that no update meets, so the search finds
            // nothing instead of failing.
            meets = meets && value == "Driver";
        } else if (name == "updateid" && quoted) {
            meets = meets && lower(update.value("updateId", "")) == lower(value);
        } else {
            return std::nullopt;
        }
        // Steps over the five characters of " and ". After the last clause, end is the text's
        // length, so start passes it and the loop stops.
        start = end + 5;
    }
    return meets;
}

TableAnswer unreadable_search(const std::string& what) {
    TableAnswer a;
    a.exit_code = 1;
    a.stderr_bytes = "standin powershell: " + what + "\r\n";
    return a;
}

// Returns the first match, in any letter case, as a pointer into the table, so what is written
// through it is what gets saved. It does not look at "present": callers that must not see a
// removed device check that themselves.
json* find_device(json& table, const std::string& id) {
    for (auto& device : table["devices"])
        if (lower(device.value("instanceId", "")) == lower(id)) return &device;
    return nullptr;
}

// Any one of the three signs is enough, so a table may describe a disabled device by its number,
// its status or its problem text. The status is compared in any letter case, the problem text is
// not.
bool device_disabled(const json& d) {
    return d.value("problem", 0) == 22 || lower(d.value("status", "OK")) == "disabled" ||
           d.value("problemText", "").find("DISABLED") != std::string::npos;
}

// Takes the argument after the first -Command, in any letter case. Without one, or with nothing
// after it, the text is empty, and so is the name drawn from it, which ends as an unknown script.
std::string script_text(const std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (lower(args[i]) == "-command") return args[i + 1];
    return {};
}

// The name is the rest of the marker's line, so "# vorlent:inventory" gives "inventory". Blanks
// are not trimmed, and a trailing one would make the name match no script.
std::string script_name(const std::string& script) {
    const auto marker = script.find("# vorlent:");
    if (marker == std::string::npos) return {};
    const auto end = script.find_first_of("\r\n", marker);
    return script.substr(marker + 10, end == std::string::npos ? std::string::npos : end - marker - 10);
}

json inventory_item(const json& d) {
    json item = json::object();
    item["name"] = d.value("name", "");
    item["hardwareId"] = d.value("instanceId", "");
    item["driverVersion"] = d.value("driverVersion", "");
    item["provider"] = d.value("provider", "");
    item["className"] = d.value("className", "");
    item["driverDate"] = d.value("driverDate", "");
    int code = d.value("problem", 0);
    // A device disabled by its status or problem text alone still gets a number here. Another
    // nonzero number, such as 10, is kept even if the device is also disabled.
    if (code == 0 && device_disabled(d)) code = 22;
    item["problemCode"] = code;
    item["pnpStatus"] = d.value("status", "OK");
    item["signed"] = d.value("signed", true);
    return item;
}

// `script` is the name that picks the branch and `text` the full source, needed just for its
// search criteria. The ids come from environment variables, not from the arguments. `changed` is
// set when the table was edited and is otherwise left alone.
TableAnswer powershell_answer(json& table, const std::string& script, const std::string& text, bool& changed) {
    TableAnswer a;
    const std::string id = env_value(L"VORLENT_DEVICE_ID");
    const std::string update_id = env_value(L"VORLENT_UPDATE_ID");
    json* device = find_device(table, id);
    // A removed device stays in the table with "present" false. Treating it as not found here
    // gives the branches below a single test for both cases.
    if (device && !device->value("present", true)) device = nullptr;

    if (script == "inventory") {
        json items = json::array();
        for (const auto& d : table["devices"])
            if (d.value("present", true) && !d.value("name", "").empty()) items.push_back(inventory_item(d));
        a.stdout_bytes = ps_list(items) + "\r\n";
    } else if (script == "device_status") {
        if (!device) {
            a.stdout_bytes = "{\"found\":false}\r\n";
        } else {
            const std::string cls = device->value("className", "");
            const std::string name = device->value("name", "");
            const std::string lname = lower(name);
            bool soft = lower(cls) == "softwarecomponent";
            // The words are sought in the lowered name, so new ones must be written in lower case.
            for (const char* word : {"xtu component", "sangfor", "vnic", "wintun", "tap-windows", "wireguard"})
                soft = soft || lname.find(word) != std::string::npos;
            json o = json::object();
            o["found"] = true;
            o["problem"] = device->value("problem", 0);
            o["className"] = cls;
            o["friendly"] = name;
            o["status"] = device->value("status", "OK");
            o["soft"] = soft;
            o["disabled"] = device_disabled(*device);
            a.stdout_bytes = ps_compress(o) + "\r\n";
        }
    } else if (script == "device_recheck_ok") {
        if (!device) a.stdout_bytes = "missing\r\n";
        else if (device_disabled(*device)) a.stdout_bytes = "disabled\r\n";
        else if (device->value("status", "OK") == "OK" && device->value("problem", 0) == 0) a.stdout_bytes = "ok\r\n";
        else a.stdout_bytes = device->value("status", "OK") + "\r\n";
    } else if (script == "device_recheck_enabled") {
        a.stdout_bytes = !device ? "missing\r\n" : device_disabled(*device) ? "disabled\r\n" : "enabled\r\n";
    } else if (script == "device_presence") {
        a.stdout_bytes = device ? "present\r\n" : "gone\r\n";
    } else if (script == "leftover_query") {
        // The table's own text goes out as it is, with no line end added, so a test can supply
        // malformed output. It has no effect once the device is gone.
        if (device && device->contains("queryOutput")) {
            a.stdout_bytes = (*device)["queryOutput"].get<std::string>();
        } else if (!device) {
            a.stdout_bytes = ps_pretty(json{{"found", false}}) + "\r\n";
        } else {
            json o = json::object();
            o["className"] = device->value("className", "");
            o["found"] = true;
            o["friendly"] = device->value("name", "");
            a.stdout_bytes = ps_pretty(o) + "\r\n";
        }
    } else if (script == "leftover_remove") {
        if (!device) {
            a.stdout_bytes = "gone\r\n";
        } else {
            // An outcome other than "removed" is printed and leaves the device present, which is
            // how a table describes a removal that fails.
            const std::string outcome = device->value("removeScript", "removed");
            if (outcome == "removed") {
                (*device)["present"] = false;
                changed = true;
            }
            a.stdout_bytes = outcome + "\r\n";
        }
    } else if (script == "wu_search") {
        // A set error wins over a set output, and both answer before the criterion is read.
        if (table.contains("searchError")) return thrown(table["searchError"].get<std::string>());
        if (table.contains("searchOutput")) {
            a.stdout_bytes = table["searchOutput"].get<std::string>();
            return a;
        }
        const auto criteria = search_criteria(text, update_id);
        // Exactly one search is expected here, unlike the download and install scripts, which may
        // try several.
        if (!criteria || criteria->size() != 1) return unreadable_search("the search script's criterion cannot be read");
        json items = json::array();
        for (const auto& u : table["updates"]) {
            const auto meets = meets_criterion(u, criteria->front());
            if (!meets) return unreadable_search("the agent rejects the criterion " + criteria->front());
            if (!*meets) continue;
            json item = json::object();
            for (const char* key : {"updateId", "title", "description", "sizeBytes", "deviceName", "manufacturer",
                                    "driverClass", "availableVersion", "hardwareId"})
                if (u.contains(key)) item[key] = u[key];
            items.push_back(item);
        }
        a.stdout_bytes = ps_list(items) + "\r\n";
    } else if (script == "wu_download" || script == "wu_install") {
        // The first of the script's searches that finds the update by its id decides.
        const auto criteria = search_criteria(text, update_id);
        if (!criteria || criteria->empty()) return unreadable_search("the script's search criteria cannot be read");
        json* update = nullptr;
        // A later search is tried only if the earlier ones missed the update. For a hidden update,
        // "IsInstalled=0 and IsHidden=0" finds nothing and a following "IsHidden=1" finds it.
        for (const std::string& criterion : *criteria) {
            for (auto& u : table["updates"]) {
                const auto meets = meets_criterion(u, criterion);
                if (!meets) return unreadable_search("the agent rejects the criterion " + criterion);
                // A criterion may match several updates, so the id from the environment decides
                // which one is meant.
                if (*meets && lower(u.value("updateId", "")) == lower(update_id)) update = &u;
            }
            if (update) break;
        }
        if (!update) return thrown("wu_not_found");
        if (script == "wu_download") {
            if (update->contains("downloadError")) return thrown((*update)["downloadError"].get<std::string>());
            a.stdout_bytes = "wu_download_ok\r\n";
        } else {
            // Fixed output returns before the update is marked installed, so the table is not
            // changed.
            if (update->contains("installOutput")) {
                a.stdout_bytes = (*update)["installOutput"].get<std::string>();
                return a;
            }
            const std::string message = update->value("installMessage", "wu_install_ok");
            // A partial install counts as success and updates the table as a full one does. Other
            // messages report success as false, still with the exit code 0, so the caller has to
            // read the output to notice.
            const bool success = message == "wu_install_ok" || message == "wu_install_partial";
            a.stdout_bytes = ps_compress(json{{"success", success}, {"message", message},
                                              {"rebootRequired", update->value("rebootRequired", false)}}) +
                             "\r\n";
            // Once marked installed, the update no longer meets IsInstalled=0 in later searches.
            // That holds even if its "deviceId" matches no device.
            if (success) {
                // The driver is now installed: the device carries the new version.
                if (json* target = find_device(table, update->value("deviceId", ""))) {
                    (*target)["driverVersion"] = update->value("availableVersion", "");
                }
                (*update)["installed"] = true;
                changed = true;
            }
        }
    } else {
        a.exit_code = 1;
        a.stderr_bytes = "standin powershell: unknown script\r\n";
    }
    return a;
}

// pnputil's words in the table's language ("en", or "zh" in code page 936).
std::string words(const json& table, const std::string& en, const std::string& zh) {
    // The Chinese text is passed in as UTF-8 and converted here. Other language values fall back
    // to English.
    return table.value("language", "en") == "zh" ? gbk(zh) : en;
}

TableAnswer pnputil_answer(json& table, const std::vector<std::string>& args, const std::wstring& dir, bool& changed) {
    TableAnswer a;
    const std::string verb = args.empty() ? std::string() : lower(args[0]);
    if (verb == "/export-driver") {
        // The form accepted is /export-driver * folder, with exactly three arguments.
        if (args.size() != 3 || args[1] != "*") {
            a.exit_code = 87;
            a.stdout_bytes = "Invalid arguments.\r\n";
            return a;
        }
        const std::wstring target = widen(args[2]);
        for (const auto& package : table["packages"]) {
            const std::wstring folder = target + L"\\" + widen(package.value("folder", "pkg"));
            // Creates one level, so the target folder must already exist. A failure, such as the
            // folder being there already, is ignored.
            CreateDirectoryW(folder.c_str(), nullptr);
            std::ofstream inf((folder + L"\\" + widen(package.value("inf", "driver.inf"))).c_str(), std::ios::binary);
            // A semicolon starts a comment in an INF file, so the padding makes the file larger
            // without adding any setting.
            inf << "[Version]\r\nSignature=\"$Windows NT$\"\r\n" << std::string(package.value("padBytes", 0), ';');
        }
        // Set after the files are written, so a table can describe an export that reports failure
        // and still leaves packages behind.
        a.exit_code = table.value("exportExitCode", 0);
        a.stdout_bytes = words(table, "Exporting driver packages...\r\n", "\xe6\xad\xa3\xe5\x9c\xa8\xe5\xaf\xbc\xe5\x87\xba...\r\n");
        (void)dir;
        return a;
    }
    const std::string id = args.size() > 1 ? args[1] : std::string();
    json* device = find_device(table, id);
    if (device && !device->value("present", true)) device = nullptr;
    // The device is looked up before the verb is judged, so an unknown verb with an unknown device
    // answers "not found", not "invalid arguments". Refused access comes before the verb in the
    // same way.
    if (!device) {
        a.exit_code = table.value("notFoundExitCode", 1);
        a.stdout_bytes = words(table, "Device not found.\r\n",
                               "\xe6\x89\xbe\xe4\xb8\x8d\xe5\x88\xb0\xe8\xae\xbe\xe5\xa4\x87\xe3\x80\x82\r\n");  // 找不到设备。
        return a;
    }
    const std::string refuse = device->value("pnputilDenied", false) ? "denied" : "";
    if (!refuse.empty()) {
        a.exit_code = 5;
        a.stdout_bytes = words(table, "Failed: Access is denied.\r\n",
                               "\xe5\xa4\xb1\xe8\xb4\xa5: \xe6\x8b\x92\xe7\xbb\x9d\xe8\xae\xbf\xe9\x97\xae\xe3\x80\x82\r\n");  // 失败: 拒绝访问。
        return a;
    }
    if (verb == "/enable-device") {
        // Returns before the device is touched, so it stays disabled for later calls.
        if (device->value("enableFails", false)) {
            a.exit_code = 1;
            a.stdout_bytes = "Enabling device: " + id + "\r\nDevice could not be enabled.\r\n";
            return a;
        }
        (*device)["problem"] = 0;
        (*device)["status"] = "OK";
        // `device_disabled` also reads this text, so a leftover "DISABLED" would keep the device
        // disabled despite its new status and problem number.
        device->erase("problemText");
        changed = true;
        // May be nonzero although the device is now enabled, for callers that must look beyond the
        // exit code.
        a.exit_code = device->value("enableExitCode", 0);
        a.stdout_bytes = words(table, "Enabling device: " + id + "\r\nDevice enabled successfully.\r\n",
                               "\xe8\xae\xbe\xe5\xa4\x87\xe5\xb7\xb2\xe5\x90\xaf\xe7\x94\xa8\xe3\x80\x82\r\n");  // 设备已启用。
    } else if (verb == "/restart-device") {
        // A restart leaves the device's fields alone, so a problem it had is still reported
        // afterwards.
        a.stdout_bytes = "Restarting device: " + id + "\r\nDevice restarted successfully.\r\n";
    } else if (verb == "/remove-device") {
        // With this set, pnputil reports success while the device stays present, so a later
        // presence check exposes the difference.
        if (!device->value("pnputilKeeps", false)) {
            (*device)["present"] = false;
            changed = true;
        }
        a.stdout_bytes = words(table, "Removing device: " + id + "\r\nDevice removed successfully.\r\n",
                               "\xe8\xae\xbe\xe5\xa4\x87\xe5\xb7\xb2\xe5\x88\xa0\xe9\x99\xa4\xe3\x80\x82\r\n");  // 设备已删除。
    } else {
        a.exit_code = 87;
        a.stdout_bytes = "Invalid arguments.\r\n";
    }
    return a;
}

}  // namespace

// Any tool name other than "powershell" is handled as pnputil. `dir` is the folder that holds the
// table.
TableAnswer answer_from_driver_table(const std::string& tool, const std::vector<std::string>& args, const std::wstring& dir) {
    const std::wstring path = dir + L"\\drivers.json";
    json table = load_table(path);
    bool changed = false;
    const std::string script = tool == "powershell" ? script_text(args) : std::string();
    // This name is also the key for overrides: a script's marker name, such as "wu_search", or
    // "pnputil /enable-device" with the verb in lower case.
    const std::string name = tool == "powershell" ? script_name(script) : "pnputil " + (args.empty() ? std::string() : lower(args[0]));
    TableAnswer answer = tool == "powershell" ? powershell_answer(table, name, script, changed) : pnputil_answer(table, args, dir, changed);
    // Per-answer overrides: a delay (or hang), and a forced exit code or error output.
    if (table.contains("answers") && table["answers"].contains(name)) {
        const json& extra = table["answers"][name];
        // The delay is just recorded in the answer; nothing waits here, and the table is saved
        // before the caller can act on it.
        answer.delay_ms = extra.value("delayMs", 0);
        // Overrides replace what is reported, not what was done: an enable forced to a failing
        // exit code still leaves the device enabled in the saved table.
        if (extra.contains("exitCode")) answer.exit_code = extra["exitCode"].get<int>();
        if (extra.contains("stdout")) answer.stdout_bytes = extra["stdout"].get<std::string>();
        if (extra.contains("stderr")) answer.stderr_bytes = extra["stderr"].get<std::string>();
    }
    // Queries leave the file untouched, so it is rewritten only after a command that altered a
    // device or an update.
    if (changed) save_table(path, table);
    return answer;
}

}  // namespace standin
