/*
 * Turns the uninstall command that a listed entry registers into a quiet launch and runs it to its
 * end. The entry is looked up in the inventory, its command text is expanded and read into program
 * and arguments, and the arguments are rewritten for Windows Installer or for another uninstaller,
 * then split into pieces. A launch with an empty program carries the reason for refusing, and the
 * run stops there. What is known of the entry is stored under a mutex before the process starts,
 * so it can still be asked for afterwards.
 */
#include "software/uninstall.h"

#include "app/command_table.h"
#include "platform/compiler_warnings.h"
#include "platform/report_text.h"
#include "platform/error_text.h"
#include "platform/handles.h"
#include "platform/elevation.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_shell.h"
#include "software/entry_paths.h"

#include <map>
#include <mutex>

namespace vorlent::software {

namespace {

// The pieces of a command text as Windows programs read their command line: blanks outside
// double quotes separate them; the quotes themselves are dropped, and backslashes before a
// quote escape it (2n backslashes give n and a quote that counts, 2n+1 give n and a plain
// quote). `starts` receives where each piece begins in the text, `left_open` whether the text
// ends inside a quote.
std::vector<std::string> split_pieces(std::string_view text, std::vector<std::size_t>* starts = nullptr,
                                      bool* left_open = nullptr) {
    std::vector<std::string> pieces;
    if (left_open) *left_open = false;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_blank(text[i])) ++i;
        if (i == text.size()) break;
        // The offset is into the raw text, so it points at the opening quote when a piece begins
        // with one; build_msiexec_uninstall_args depends on this to tell /i from "/i".
        if (starts) starts->push_back(i);
        std::string piece;
        bool quoted = false;
        while (i < text.size() && (quoted || !is_ascii_blank(text[i]))) {
            if (text[i] == '\\') {
                std::size_t run = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++run;
                    ++i;
                }
                if (i < text.size() && text[i] == '"') {
                    // Three backslashes and a quote give one backslash and a plain quote; two give
                    // one backslash, and the quote stays unread for the branch below to handle.
                    piece.append(run / 2, '\\');
                    if (run % 2 == 0) continue;  // the quote opens or closes
                    piece.push_back('"');
                    ++i;
                } else {
                    piece.append(run, '\\');
                }
                continue;
            }
            if (text[i] == '"') {
                // Inside quotes, a doubled quote stands for one.
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    piece.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            piece.push_back(text[i++]);
        }
        // Overwritten for each piece, yet the last one decides: an open quote swallows blanks up
        // to the end of the text, so no piece can follow it.
        if (left_open) *left_open = quoted;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::vector<std::wstring> widened(const std::vector<std::string>& pieces) {
    std::vector<std::wstring> out;
    for (const auto& piece : pieces) out.push_back(platform::widen(piece));
    return out;
}

// Lower-cases the subkey so that ASCII case variants of one registry path share a record; the hive
// label has to match exactly.
std::string record_key(std::string_view hive_label, std::string_view subkey) {
    return std::string(hive_label) + "::" + platform::ascii_lower(subkey);
}

// Guards the map behind records(); remember_uninstall and remembered_uninstall both hold it while
// they touch the map.
std::mutex records_lock;
std::map<std::string, UninstallRecord>& records() {
    static std::map<std::string, UninstallRecord> by_entry;
    return by_entry;
}

}  // namespace

// Searches the lower-cased text, so "/S" and "/VERYSILENT" count too. A hit keeps both argument
// builders from adding a switch.
bool has_silent_switch(std::string_view arguments) {
    const std::string lower = platform::unicode_lower(arguments);
    for (std::string_view word : {"/s", "/silent", "/verysilent", "/quiet", "/qn", "-silent", "-s", "-quiet"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

std::string build_msiexec_uninstall_args(std::string_view arguments) {
    std::string result(arguments);
    // Only the install switch itself, the first one: a path or property that happens to hold
    // "/i", or a quoted value, stays as written.
    std::vector<std::size_t> starts;
    split_pieces(result, &starts);
    // A quoted token starts with its quote, so it fails the '/' test. One character replaces
    // another, so the offsets stay valid: "/I{code}" becomes "/X{code}" and "/i {code}" becomes
    // "/X {code}".
    for (const std::size_t at : starts)
        if (at + 1 < result.size() && result[at] == '/' && (result[at + 1] == 'I' || result[at + 1] == 'i')) {
            result[at + 1] = 'X';
            break;
        }
    if (!has_silent_switch(result)) result += " /qn /norestart";
    return result;
}

// Walks the pieces in order and refuses at the first one it does not recognise, so a new switch
// passes only once it is named here. The count of removals must end at exactly one.
std::optional<std::string> msiexec_removal_refusal(const std::vector<std::string>& pieces) {
    const auto is_product_code = [](std::string_view text) {
        // 38 is the 36 characters of the GUID text plus the two braces.
        return text.size() == 38 && text.front() == '{' && text.back() == '}' &&
               platform::is_guid_text(text.substr(1, 36));
    };
    const auto is_quiet = [](std::string_view option) {
        if (option == "quiet" || option == "passive") return true;
        // /q, /qn, /qb, /qr, /qf, with the modifiers + - ! of the basic levels.
        if (option.empty() || option.front() != 'q') return false;
        // After the q come at most one level letter and then modifiers: "qb-!" loses "q" and "b",
        // and the remaining "-!" passes; "qx" leaves "x" and fails.
        option.remove_prefix(1);
        if (!option.empty() && std::string_view("nbrf").find(option.front()) != std::string_view::npos) option.remove_prefix(1);
        return option.find_first_not_of("+-!") == std::string_view::npos;
    };
    const auto more_than_removal = [](const std::string& piece) {
        return "the uninstall command asks Windows Installer for more than a quiet removal: " + piece;
    };
    std::size_t removals = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        // The minimum of two characters is what makes option.front() and substr(2) below valid. A
        // property such as NAME=value fails on its first character.
        if (piece.size() < 2 || (piece.front() != '/' && piece.front() != '-')) return more_than_removal(piece);
        const std::string option = platform::ascii_lower(std::string_view(piece).substr(1));
        if (is_quiet(option) || option == "norestart") continue;
        if (option == "x" || option == "uninstall") {
            if (i + 1 == pieces.size() || !is_product_code(pieces[i + 1]))
                return "the uninstall command names no product code to remove: " + piece;
            // Steps over the product code, which the next round would otherwise refuse for lacking
            // a switch character.
            ++i;
        } else if (!(option.front() == 'x' && is_product_code(std::string_view(piece).substr(2)))) {
            return more_than_removal(piece);
        }
        // The separate and the joined form both arrive here, so a second product code is refused
        // at its own switch.
        if (++removals > 1) return more_than_removal(piece);
    }
    if (removals == 0) return std::string("the uninstall command names no product code to remove");
    return std::nullopt;
}

std::string build_exe_uninstall_args(std::string_view arguments) {
    if (arguments.empty()) return "/S";
    if (has_silent_switch(arguments)) return std::string(arguments);
    // A quote the text leaves open is closed first: the switch is an argument of its own.
    bool left_open = false;
    split_pieces(arguments, nullptr, &left_open);
    // With /D="C:\My App the added quote ends the value, giving the pieces /D=C:\My App and /S;
    // without it the switch would become part of the path.
    return std::string(arguments) + (left_open ? "\" /S" : " /S");
}

bool is_uninstall_success_code(std::uint32_t code) { return code == 0 || code == 3010 || code == 1641; }

// Refusals return early with launch.program still empty, which is how uninstall_program recognises
// them; the program is assigned only after the checks of its branch have passed.
UninstallLaunch build_uninstall_launch(std::string_view command, const PathProbe& probe) {
    UninstallLaunch launch;
    const std::string text = platform::trim_unicode_space(command);
    if (text.empty()) {
        launch.refusal = "No uninstall string available";
        return launch;
    }
    const CommandReading reading = read_uninstall_command(text, probe);
    const std::string& program = reading.program;
    const std::string& arguments = reading.arguments;

    if (!reading.unstartable.empty()) {
        launch.refusal = reading.unstartable;
        return launch;
    }
    // Comes before the full-path check, which a bare "msiexec" would fail. The pieces judged are
    // the very ones that are run, taken after the rewrite: "/I{code}" turns into "/X{code}", "/qn"
    // and "/norestart" and passes.
    if (reading.windows_installer) {
        // Always the system's own Windows Installer, whatever folder the entry names.
        const std::vector<std::string> pieces = split_pieces(build_msiexec_uninstall_args(arguments));
        if (auto refused = msiexec_removal_refusal(pieces)) {
            launch.refusal = std::move(*refused);
            return launch;
        }
        launch.program = platform::system_tool(L"msiexec.exe");
        launch.arguments = widened(pieces);
        return launch;
    }
    if (!is_absolute_windows_path(program)) {
        // A relative name would be looked up from wherever this process happens to run.
        launch.refusal = "the uninstall command names no full program path: " + program;
        return launch;
    }
    if (!reading.found) {
        launch.refusal = "the uninstall program is missing: " + program;
        return launch;
    }
    launch.program = platform::path_from_utf8(program);
    launch.arguments = widened(split_pieces(build_exe_uninstall_args(arguments)));
    return launch;
}

void remember_uninstall(std::string_view hive_label, std::string_view subkey, UninstallRecord record) {
    std::lock_guard lock(records_lock);
    records()[record_key(hive_label, subkey)] = std::move(record);
}

std::optional<UninstallRecord> remembered_uninstall(std::string_view hive_label, std::string_view subkey) {
    std::lock_guard lock(records_lock);
    const auto found = records().find(record_key(hive_label, subkey));
    if (found == records().end()) return std::nullopt;
    // Returns a copy, made while the lock is held, so a later replacement of the record cannot
    // change it under the caller.
    return found->second;
}

// The result points into `roots`, so it is valid only as long as the caller's roots are. A
// mismatch moves on to the next root, so several roots can share a label.
const UninstallRoot* root_of_entry(std::span<const UninstallRoot> roots, std::string_view hive_label,
                                   std::string_view subkey) {
    for (const UninstallRoot& root : roots) {
        // The length test keeps the index of the separating backslash in range and leaves at least
        // one character for the name.
        if (root.label != hive_label || subkey.size() <= root.path.size() + 1) continue;
        // The backslash test rejects keys that merely share a prefix: with the root "A\B",
        // "a\b\Foo" matches and "A\Bc\Foo" does not.
        if (!platform::iequals_ascii(subkey.substr(0, root.path.size()), root.path) || subkey[root.path.size()] != '\\')
            continue;
        const std::string_view name = subkey.substr(root.path.size() + 1);
        // `name` has at least one character (checked above), which GCC takes for any length.
        VORLENT_GCC_FALSE_BOUNDS_BEGIN
        if (name.find('\\') != std::string_view::npos || name == "." || name == "..") continue;
        VORLENT_GCC_FALSE_BOUNDS_END
        return &root;
    }
    return nullptr;
}

InstalledProgram find_listed_program(std::span<const UninstallRoot> roots, std::string_view hive_label,
                                     std::string_view subkey) {
    const std::string reference = std::string(hive_label) + "\\" + std::string(subkey);
    if (!root_of_entry(roots, hive_label, subkey))
        throw app::CommandFailure("Not an uninstall entry: " + reference);
    // The check above settled only the shape of the reference; this confirms that the inventory
    // lists it. The list is a temporary of this loop, so the match can be moved out.
    for (InstalledProgram& program : enumerate_installed_programs(roots))
        if (program.registryKey == hive_label && platform::iequals_ascii(program.registrySubkey, subkey))
            return std::move(program);
    throw app::CommandFailure("Program is not in the installed list: " + reference);
}

void uninstall_program(std::span<const UninstallRoot> roots, std::string_view hive_label, std::string_view subkey) {
    const InstalledProgram program = find_listed_program(roots, hive_label, subkey);
    const auto command = entry_text_as_used(program.uninstallString, program.uninstallStringExpandable,
                                            entry_variables(program.registryKey));
    if (!command)
        throw app::CommandFailure("Cannot start uninstaller: the uninstall command names variables of the machine, "
                                  "which cannot be read, so nothing is started");
    const UninstallLaunch launch = build_uninstall_launch(*command, probe_program_file);
    if (launch.program.empty()) throw app::CommandFailure("Cannot start uninstaller: " + launch.refusal);
    // Stored before the run, because the uninstaller may delete the entry. The record stays even
    // if the run then fails.
    remember_uninstall(program.registryKey, program.registrySubkey,
                       {program.name, program.installLocation, program.icon});

    const std::filesystem::path drive_root(L"C:\\");
    std::uint32_t exit_code = 0;
    try {
        // Both conditions are needed: an unelevated process already runs at the user's level, and
        // entries of other hives take the ordinary path below.
        if (platform::is_elevated() && program.registryKey == "HKCU") {
            // Any of the user's unelevated programs could have written this entry: its command
            // runs as those programs would run it, never at this process's level.
            const platform::ShellToken shell = platform::shell_user_token();
            if (!shell.token)
                throw app::CommandFailure("Cannot start uninstaller: a per-user program is removed as the user's own "
                                          "programs would remove it, and " + shell.failure +
                                          " (start Vorlent without administrator rights to remove it)");
            exit_code = platform::run_process_tree_with_token(shell.token.get(), launch.program, launch.arguments,
                                                              drive_root);
        } else {
            platform::RunOptions options;
            options.working_dir = drive_root;
            options.wait_for_process_tree = true;
            exit_code = platform::run_process(launch.program, launch.arguments, options).exit_code;
        }
    } catch (const app::CommandFailure&) {
        // This failure already has its full message; the handler below would put "Cannot start
        // uninstaller: " in front a second time.
        throw;
    } catch (const std::exception& failure) {
        throw app::CommandFailure(std::string("Cannot start uninstaller: ") + failure.what());
    }
    // Checked outside the try block, so that a bad exit code is not reported as a failure to
    // start.
    if (!is_uninstall_success_code(exit_code))
        throw app::CommandFailure("Uninstaller exited with code " + std::to_string(exit_code));
}

}  // namespace vorlent::software
