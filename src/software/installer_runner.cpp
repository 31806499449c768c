/*
 * Turns a package's install type and silent arguments into a command line, runs it and translates
 * the exit code. The command is built without touching the system: the program folders and the
 * path of msiexec are passed in. An MSI package goes to msiexec, and its arguments must pass an
 * allow list; any other installer is started itself, with its arguments passed on after the
 * program folders are filled in. A refusal is kept apart from a failure to start, because the
 * caller reacts differently to the two.
 */
#include "software/installer_runner.h"

#include "platform/error_text.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/report_text.h"

namespace fs = std::filesystem;

namespace vorlent::software {

namespace {

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The name must match in exact case. A variable that is present but empty is returned as it is;
// the fallback serves only an absent one.
std::string env_or(const std::map<std::string, std::string>& environment, const std::string& name, const char* fallback) {
    const auto found = environment.find(name);
    return found != environment.end() ? found->second : fallback;
}

// Accepts an ASCII letter or underscore, then letters, digits, underscores and periods. A switch
// written with a value, such as "/log=x", fails on its first character.
bool is_property_name(std::string_view name) {
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z') || name[0] == '_'))
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
    return true;
}

}  // namespace

// Either sign is enough: the type "msi" wins whatever the file is called, and a name ending in
// .msi wins over another type.
bool is_msi_installer(const fs::path& installer, std::string_view install_type) {
    if (platform::iequals_ascii(install_type, "msi")) return true;
    const std::string name = platform::path_to_utf8(installer.filename());
    const auto dot = name.rfind('.');
    return dot != std::string::npos && platform::iequals_ascii(std::string_view(name).substr(dot + 1), "msi");
}

// Allows four exact switches in any case and NAME=value properties, judged by the part before the
// first "=". "INSTALLDIR=C:\Apps" passes; "/x" is no listed switch, has no "=" and is refused.
bool is_allowed_msi_word(std::string_view word) {
    const std::string lower = platform::ascii_lower(word);
    if (lower == "/qn" || lower == "/quiet" || lower == "/passive" || lower == "/norestart") return true;
    const auto equals = word.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = word.substr(0, equals);
    // Holds the name in lower case, so the words it is compared with must be lower case too.
    const std::string upper_name = platform::ascii_lower(name);
    // These two load further packages the catalog never verified.
    if (upper_name == "transforms" || upper_name == "patch") return false;
    return is_property_name(name);
}

InstallerCommand installer_command(const fs::path& installer, std::string_view install_type, std::string_view silent_args,
                                   const std::map<std::string, std::string>& environment, const fs::path& msiexec) {
    InstallerCommand command;
    command.msi = is_msi_installer(installer, install_type);
    if (command.msi) {
        command.program = msiexec;
        command.arguments = {"/i", platform::path_to_utf8(installer)};
        for (const auto& word : platform::split_words(silent_args)) {
            if (!is_allowed_msi_word(word)) {
                // The command returned here is only partly built, so a caller has to look at
                // `refusal` before using the rest.
                command.refusal = "Installer arguments refused: \"" + word + "\" is not an allowed msiexec option";
                return command;
            }
            command.arguments.push_back(word);
        }
        const std::string lower = platform::ascii_lower(silent_args);
        // Without a quiet switch msiexec would show its windows. "ALLUSERS=1" therefore gets /qn
        // and /norestart appended, while "/quiet" gets neither.
        if (lower.find("/qn") == std::string::npos && lower.find("/quiet") == std::string::npos) {
            command.arguments.push_back("/qn");
            command.arguments.push_back("/norestart");
        }
        return command;
    }
    command.program = installer;
    const std::string text = platform::trim_unicode_space(silent_args).empty() ? std::string("/VERYSILENT /NORESTART")
                                                                          : std::string(silent_args);
    const std::string program_files = env_or(environment, "ProgramFiles", "C:\\Program Files");
    const std::string program_files_x86 = env_or(environment, "ProgramFiles(x86)", "C:\\Program Files (x86)");
    // Splitting comes before the replacement, so the blank in a folder name does not break an
    // argument: "/DIR=%ProgramFiles%\App" stays one argument, "/DIR=C:\Program Files\App". The
    // order of the two replacements does not matter, as the closing "%" keeps the first from
    // matching the x86 name.
    for (auto word : platform::split_words(text)) {
        replace_all(word, "%ProgramFiles%", program_files);
        replace_all(word, "%ProgramFiles(x86)%", program_files_x86);
        command.arguments.push_back(std::move(word));
    }
    return command;
}

UpgradeResult installer_outcome(std::int32_t exit_code, const std::string& output_text) {
    UpgradeResult result;
    result.exit_code = exit_code;
    // 3010 and 1641 are Windows Installer's codes for success with a restart needed or already
    // begun. They count as success for every installer, and the code itself is kept in the result.
    result.success = exit_code == 0 || exit_code == 3010 || exit_code == 1641;
    if (!output_text.empty())
        result.message = output_text;
    else
        result.message = result.success ? "Installer finished." : "Installer failed (exit " + std::to_string(exit_code) + ").";
    return result;
}

InstallerRun run_catalog_installer(const fs::path& installer, std::string_view install_type, std::string_view silent_args) {
    // The program folders as the system names them: an installer run elevated must not put a
    // program where the user's environment points.
    std::map<std::string, std::string> environment;
    for (const auto& [name, folder] : {std::pair{"ProgramFiles", platform::KnownFolder::ProgramFiles},
                                       std::pair{"ProgramFiles(x86)", platform::KnownFolder::ProgramFilesX86}})
        if (auto value = platform::known_folder(folder)) environment[name] = platform::path_to_utf8(*value);
    const InstallerCommand command =
        installer_command(installer, install_type, silent_args, environment, platform::system_tool(L"msiexec.exe"));
    // The last field marks a refusal: nothing was started, and the caller must not go on to
    // winget.
    if (command.refusal) return {std::nullopt, *command.refusal, true};
    std::vector<std::wstring> wide;
    for (const auto& a : command.arguments) wide.push_back(platform::widen(a));
    try {
        const auto run = platform::run_process(command.program, wide);
        // Standard output comes first, then the error output. Trimming makes output of blanks
        // alone count as none, so that installer_outcome supplies its own sentence.
        const std::string text = platform::trim_unicode_space(platform::narrow(platform::widen(run.stdout_bytes)) +
                                                        platform::narrow(platform::widen(run.stderr_bytes)));
        // The cast makes large codes negative: 0x80070005 is reported as -2147024891.
        return {installer_outcome(static_cast<std::int32_t>(run.exit_code), text), {}};
    } catch (const platform::OsError& e) {
        // No result and no refusal tell the caller that the program never started, which leaves
        // winget open as the other way.
        return {std::nullopt, std::string(command.msi ? "Failed to start msiexec: " : "Failed to start installer: ") +
                                  platform::io_error_text(e.code()),
                false};
    }
}

}  // namespace vorlent::software
