// Stand-in for the Windows tools that Wine lacks or stubs (defrag, powercfg, pnputil, ...).
//
// The harness copies this one program into the test prefix under each tool's name. A test
// writes a script into the folder named by VORLENT_STANDIN_DIR; every call of a tool appends
// one JSON line to record.jsonl there and answers with the first matching rule of script.json:
//
//   { "recordEnv": ["VORLENT_USER_TEMP"],
//     "tools": { "defrag": [ { "args": ["C:", "/A"],          // exact argument list, optional
//                              "argsContain": ["/A"],         // each must be one argument, optional
//                              "argsMatch": ["Get-PhysicalDisk"], // each must occur inside some argument, optional
//                              "readStdin": false,            // read and record standard input
//                              "delayMs": 0,                  // wait before answering
//                              "burnMs": 0,                   // then keep a processor busy this long
//                              "stdout": "text", "stdoutHex": "c4e3", "stdoutRepeat": 1,
//                              "stderr": "text", "stderrHex": "", "stderrRepeat": 1,
//                              "steps": [ { "stdout": "10%\r\n", "delayMs": 50 } ],
//                              "childArgs": ["child"],        // first start a copy of this tool with
//                                                             // these arguments that inherits its output
//                                                             // handles (and answers by its own rule),
//                                                             // without waiting for it
//                              "handOutputTo": 1234,          // first give copies of its output
//                                                             // handles to this process (the test),
//                                                             // as one outside its job would hold
//                                                             // them; appends {"tool", "event":
//                                                             // "handedOutput", "handles": [..]}
//                              "exitCode": 0,
//                              "waitForFile": "",             // wait (up to 10 min) until this
//                                                            // file exists in the script folder
//                              "recordEnd": false } ] } }    // append {"tool", "event":"end"}
//                                                            // when done (after the delays)
//
// Flags keep state between calls (a scheduled task that exists until it is deleted): a flag is
// a file of that name in VORLENT_STANDIN_DIR.
//   "ifFlag": "name"       the rule matches only while the flag is set
//   "unlessFlag": "name"   the rule matches only while the flag is not set
//   "setFlag": "name"      answering with the rule sets the flag
//
// A tool without a matching rule writes a line to standard error and exits with 1, except:
//
//   powercfg, when powercfg.json is in the folder: it answers /list, /getactivescheme,
//   /setactive and /duplicatescheme from that state and writes changes back, in English or,
//   with "chinese": true, in Chinese (code page 936), as the real tool does:
//     { "schemes": [ { "guid": "381b4222-…", "name": "Balanced" } ], "active": "381b4222-…",
//       "chinese": false }
//   Scripted rules win over the state.
//
// Rule key "driverTable": true (powershell, pnputil; driver_table.cpp) answers from the
// table drivers.json in the same folder and changes it as the real tool changes the machine:
//
//   { "devices":  [ { "name", "instanceId", "className", "status": "OK", "problem": 0,
//                     "problemText", "driverVersion", "provider", "driverDate", "signed": true,
//                     "present": true,
//                     "removeScript": "removed" | "failed" | "denied",  // the removal script's word
//                     "queryOutput": "…",          // replaces the removal query's answer
//                     "pnputilDenied": false, "enableFails": false, "enableExitCode": 0,
//                     "pnputilKeeps": false } ],    // /remove-device leaves it present
//     "updates":  [ { "updateId", "title", "description", "sizeBytes", "deviceName",
//                     "manufacturer", "driverClass", "availableVersion", "hardwareId",
//                     "hidden": false,              // hidden by the user: IsHidden=1
//                     "installed": false,           // IsInstalled=1; set once installed
//                     "deviceId",                   // this device gets availableVersion once installed
//                     "downloadError": "wu_…",      // thrown by the download script
//                     "installMessage": "wu_install_ok", "rebootRequired": false,
//                     "installOutput": "…" } ],
//     "searchError": "…", "searchOutput": "…",     // the search throws / prints this instead
//     "packages": [ { "folder", "inf", "padBytes": 0 } ],  // what /export-driver * <dir> writes
//     "exportExitCode": 0, "notFoundExitCode": 1,
//     "language": "en" | "zh",                      // pnputil's words; zh in code page 936
//     "answers":  { "<script>" | "pnputil /<verb>": { "delayMs", "exitCode", "stdout", "stderr" } } }
//
// PowerShell knows each script by its marker line `# vorlent:<script>` and takes the device and
// update ids only from VORLENT_DEVICE_ID and VORLENT_UPDATE_ID. The Windows Update scripts'
// searches are answered as the agent answers the criteria the script passes to `.Search(…)`
// (quoted literals, `$id` expanded; IsInstalled, IsHidden, Type and UpdateID, joined by
// "and"): the search lists what its criterion finds, and the download and install take the
// update from the first of their searches that finds it by its id. It prints PowerShell 5.1's
// ConvertTo-Json forms (one item as a lone object; & ' < > escaped as \u0026 \u0027 \u003c
// \u003e; the removal query uncompressed) and a thrown key as PowerShell's error record on
// standard error with exit code 1.
//
// Uninstaller rule keys (tests copy the stand-in to an app folder as uninst.exe or the like):
//
//   "relaunchFromTemp": true,        // as NSIS does: copy itself into a new folder under %TEMP%,
//                                    // start the copy with the same arguments and exit at once
//                                    // (exitCode applies); the copy records "relaunched": true
//                                    // and does the rest of the rule (delayMs, deletions, exitCode)
//   "deleteRegistryKeys": ["HKCU\\Software\\...\\Uninstall\\App"],  // trees, HKCU or HKLM
//   "deletePaths": ["C:\\Program Files\\App\\data"]                   // files or whole folders
//
// Service rule key (a test registers a copy of the stand-in, named as the service, with the
// Service Control Manager; its command line is "<folder>\<name>.exe --standin-service"). A
// service is not started with the test's environment, so in that form the script folder is
// the folder the program lies in:
//
//   "service": { "stopDelayMs": 0,   // run as that service: report running; on a stop control
//                                    // append {"tool", "event":"serviceStop"}, stay
//                                    // stop-pending this long, then report stopped and exit
//                "stopAnswer": "lost" | "held" }
//                                    // on a stop, never answer it: report stopped and end the
//                                    // process from within the control handler, so that the
//                                    // manager's wait for the answer breaks ("lost", as a service
//                                    // whose process ends right after its stopped report), or
//                                    // first run on until a file "release" is in the script
//                                    // folder (at most 2 minutes), while the manager gives up
//                                    // waiting for the answer ("held")

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include "driver_table.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using json = nlohmann::ordered_json;

namespace {

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::wstring to_wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::optional<std::wstring> env(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD got = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(got);
    return value;
}

std::string tool_name() {
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring full(path, n);
    auto slash = full.find_last_of(L"\\/");
    std::wstring base = slash == std::wstring::npos ? full : full.substr(slash + 1);
    auto dot = base.rfind(L'.');
    if (dot != std::wstring::npos) base.resize(dot);
    std::string name = to_utf8(base);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

std::vector<std::string> arguments() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.push_back(to_utf8(argv[i]));
    LocalFree(argv);
    return out;
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

void write_all(DWORD which, const std::string& bytes) {
    HANDLE h = GetStdHandle(which);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 16));
        if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) return;
        done += wrote;
    }
}

std::string stream_text(const json& rule, const char* name) {
    std::string text;
    std::string key = name;
    if (rule.contains(key)) text = rule[key].get<std::string>();
    if (rule.contains(key + "Hex")) text += from_hex(rule[key + "Hex"].get<std::string>());
    int repeat = rule.value(key + "Repeat", 1);
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(repeat > 0 ? repeat : 0));
    for (int i = 0; i < repeat; ++i) out += text;
    return out;
}

std::string read_stdin() {
    std::string data;
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
    return data;
}

bool matches(const json& rule, const std::vector<std::string>& args) {
    if (rule.contains("args") && rule["args"].get<std::vector<std::string>>() != args) return false;
    if (rule.contains("argsMatch")) {
        for (const auto& part : rule["argsMatch"]) {
            bool found = false;
            for (const auto& a : args) found = found || a.find(part.get<std::string>()) != std::string::npos;
            if (!found) return false;
        }
    }
    if (rule.contains("argsContain")) {
        for (const auto& wanted : rule["argsContain"]) {
            bool found = false;
            for (const auto& a : args) found = found || a == wanted.get<std::string>();
            if (!found) return false;
        }
    }
    return true;
}

// The flag rule keys (ifFlag, unlessFlag, setFlag).
std::wstring flag_path(const std::wstring& dir, const json& name) {
    return dir + L"\\" + to_wide(name.get<std::string>());
}

bool flag_set(const std::wstring& dir, const json& name) {
    return GetFileAttributesW(flag_path(dir, name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool flags_allow(const json& rule, const std::wstring& dir) {
    if (rule.contains("ifFlag") && !flag_set(dir, rule["ifFlag"])) return false;
    if (rule.contains("unlessFlag") && flag_set(dir, rule["unlessFlag"])) return false;
    return true;
}

void set_flag(const json& rule, const std::wstring& dir) {
    if (!rule.contains("setFlag")) return;
    HANDLE h = CreateFileW(flag_path(dir, rule["setFlag"]).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

void append_record(const std::wstring& dir, const json& record) {
    std::string line = record.dump() + "\n";
    // One writer at a time: stand-ins started together (the page asks several tools at once)
    // would otherwise write at the same end of the file under Wine, one line over another.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        h = CreateFileW((dir + L"\\record.jsonl").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(5);
    }
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    CloseHandle(h);
}

// The script's text; none when there is no script. A test replaces the script whole as it adds a
// rule (tests/support/standin.cpp), also while a stand-in it started a moment ago reads it: for
// the instant of the replace the new file is held by the move, and an open that meets it is
// tried again.
std::optional<std::string> read_script(const std::wstring& dir) {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2000; ++attempt) {
        h = CreateFileW((dir + L"\\script.json").c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(5);
    }
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string text;
    char buffer[16 * 1024];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(h);
    return text;
}

// ---- Uninstaller rule keys -------------------------------------------------------------

bool is_relaunched_copy() { return env(L"VORLENT_STANDIN_RELAUNCHED").has_value(); }

// Starts a copy of this program from a fresh folder under %TEMP% with the same command line.
bool relaunch_from_temp(const std::string& tool) {
    wchar_t self[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    wchar_t temp[MAX_PATH * 2];
    DWORD t = GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    if (n == 0 || t == 0) return false;
    std::wstring folder = std::wstring(temp, t) + L"vorlent-standin-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring copy = folder + L"\\" + to_wide(tool) + L".exe";
    if (!CopyFileW(std::wstring(self, n).c_str(), copy.c_str(), FALSE)) return false;
    SetEnvironmentVariableW(L"VORLENT_STANDIN_RELAUNCHED", L"1");
    // The original command line with the copy as its program.
    std::wstring line = GetCommandLineW();
    std::wstring rest;
    if (!line.empty() && line[0] == L'"') {
        auto close = line.find(L'"', 1);
        rest = close == std::wstring::npos ? L"" : line.substr(close + 1);
    } else {
        auto blank = line.find(L' ');
        rest = blank == std::wstring::npos ? L"" : line.substr(blank);
    }
    std::wstring command = L"\"" + copy + L"\"" + rest;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

void delete_registry_keys(const json& keys) {
    for (const auto& key : keys) {
        std::string text = key.get<std::string>();
        HKEY hive = HKEY_CURRENT_USER;
        if (text.rfind("HKLM\\", 0) == 0) hive = HKEY_LOCAL_MACHINE;
        auto slash = text.find('\\');
        if (slash == std::string::npos) continue;
        RegDeleteTreeW(hive, to_wide(text.substr(slash + 1)).c_str());
        RegDeleteKeyExW(hive, to_wide(text.substr(slash + 1)).c_str(), KEY_WOW64_64KEY, 0);
    }
}

void delete_path(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name != L"." && name != L"..") delete_path(path + L"\\" + name);
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

void apply_uninstaller_deletions(const json& rule) {
    delete_registry_keys(rule.value("deleteRegistryKeys", json::array()));
    for (const auto& path : rule.value("deletePaths", json::array())) delete_path(to_wide(path.get<std::string>()));
}

// ---- powercfg with a state file -------------------------------------------------------

std::string lower_guid(std::string text) {
    while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.erase(text.begin());
    while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.pop_back();
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string to_code_page(const std::string& utf8, UINT code_page) {
    std::wstring wide = to_wide(utf8);
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The schemes Windows can always copy, even when they are not listed.
std::string built_in_scheme_name(const std::string& guid, bool chinese) {
    if (guid == "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c") return chinese ? "高性能" : "High performance";
    if (guid == "381b4222-f694-41f0-9685-ff5bb260df2e") return chinese ? "平衡" : "Balanced";
    if (guid == "a1841308-3541-4fab-bc81-f71556f20b4a") return chinese ? "节能" : "Power saver";
    return {};
}

int answer_powercfg_from_state(const std::wstring& state_path, const std::vector<std::string>& args) {
    json state;
    {
        std::ifstream in(state_path.c_str(), std::ios::binary);
        state = json::parse(in);
    }
    const bool chinese = state.value("chinese", false);
    auto out = [&](const std::string& utf8) { write_all(STD_OUTPUT_HANDLE, chinese ? to_code_page(utf8, 936) : utf8); };
    auto line_of = [&](const json& scheme, bool active) {
        return std::string(chinese ? "电源方案 GUID: " : "Power Scheme GUID: ") + scheme["guid"].get<std::string>() + "  (" +
               scheme["name"].get<std::string>() + ")" + (active ? " *" : "") + "\r\n";
    };
    auto find = [&](const std::string& guid) -> json* {
        for (auto& scheme : state["schemes"])
            if (lower_guid(scheme["guid"].get<std::string>()) == lower_guid(guid)) return &scheme;
        return nullptr;
    };
    auto save = [&] {
        std::ofstream file(state_path.c_str(), std::ios::binary | std::ios::trunc);
        file << state.dump(2);
    };
    auto no_such_scheme = [&] {
        out(chinese ? "指定的电源方案、子组或设置不存在。\r\n" : "The power scheme, subgroup or setting specified does not exist.\r\n");
        return 1;
    };
    const std::string verb = args.empty() ? std::string() : lower_guid(args[0]);
    const std::string active = lower_guid(state.value("active", std::string()));
    if ((verb == "/list" || verb == "-list" || verb == "/l") && args.size() == 1) {
        std::string text = std::string("\r\n") + (chinese ? "现有电源使用方案 (* Active)" : "Existing Power Schemes (* Active)") +
                           "\r\n" + std::string(35, '-') + "\r\n";
        for (const auto& scheme : state["schemes"])
            text += line_of(scheme, lower_guid(scheme["guid"].get<std::string>()) == active);
        out(text);
        return 0;
    }
    if ((verb == "/getactivescheme" || verb == "-getactivescheme") && args.size() == 1) {
        const json* scheme = find(active);
        if (!scheme) return no_such_scheme();
        out(line_of(*scheme, false));
        return 0;
    }
    if ((verb == "/setactive" || verb == "-setactive" || verb == "/s") && args.size() == 2) {
        const json* scheme = find(args[1]);
        if (!scheme) return no_such_scheme();
        state["active"] = (*scheme)["guid"];
        save();
        return 0;
    }
    if ((verb == "/duplicatescheme" || verb == "-duplicatescheme") && (args.size() == 2 || args.size() == 3)) {
        const json* source = find(args[1]);
        std::string name = source ? (*source)["name"].get<std::string>() : built_in_scheme_name(lower_guid(args[1]), chinese);
        if (!source && name.empty()) return no_such_scheme();
        std::string guid;
        if (args.size() == 3) {
            guid = lower_guid(args[2]);
        } else {
            GUID fresh{};
            CoCreateGuid(&fresh);
            char text[40];
            std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          static_cast<unsigned long>(fresh.Data1), fresh.Data2, fresh.Data3, fresh.Data4[0], fresh.Data4[1],
                          fresh.Data4[2], fresh.Data4[3], fresh.Data4[4], fresh.Data4[5], fresh.Data4[6], fresh.Data4[7]);
            guid = text;
        }
        if (find(guid)) return no_such_scheme();
        json copy = {{"guid", guid}, {"name", name}};
        state["schemes"].push_back(copy);
        save();
        out(line_of(copy, false));
        return 0;
    }
    write_all(STD_ERROR_HANDLE, "Invalid Parameters -- try \"/?\" for help\r\n");
    return 1;
}
// A copy of this tool that shares its output handles, as a tool's helper process does.
void start_child_copy(const json& child_args) {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring command_line = L"\"" + std::wstring(path, n) + L"\"";
    for (const auto& arg : child_args) command_line += L" \"" + to_wide(arg.get<std::string>()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

// ---- Service rule key -------------------------------------------------------------------

namespace service_mode {

std::wstring script_dir;
std::string tool;
DWORD stop_delay_ms = 0;
SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_requested = nullptr;

void report(DWORD state, DWORD wait_hint) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWaitHint = wait_hint;
    SetServiceStatus(status_handle, &status);
}

std::string stop_answer;

// Reports nothing itself but where a stop is never answered: Wine's Service Control Manager takes
// a status report from another thread only once the handler has returned.
DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID) {
    if (code == SERVICE_CONTROL_STOP) {
        append_record(script_dir, json{{"tool", tool}, {"event", "serviceStop"}});
        if (stop_answer == "held" || stop_answer == "lost") {
            const std::wstring release = script_dir + L"\\release";
            for (int i = 0; i < 1200 && stop_answer == "held" && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES;
                 ++i)
                Sleep(100);
            report(SERVICE_STOPPED, 0);
            ExitProcess(0);
        }
        SetEvent(stop_requested);
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD, LPWSTR*) {
    status_handle = RegisterServiceCtrlHandlerExW(to_wide(tool).c_str(), control, nullptr);
    if (!status_handle) return;
    report(SERVICE_RUNNING, 0);
    WaitForSingleObject(stop_requested, INFINITE);
    report(SERVICE_STOP_PENDING, stop_delay_ms + 5000);
    Sleep(stop_delay_ms);
    report(SERVICE_STOPPED, 0);
}

int run(const std::wstring& dir, const std::string& name, const json& settings) {
    script_dir = dir;
    tool = name;
    stop_delay_ms = static_cast<DWORD>(settings.value("stopDelayMs", 0));
    stop_answer = settings.value("stopAnswer", std::string());
    stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring service_name = to_wide(name);
    SERVICE_TABLE_ENTRYW table[] = {{service_name.data(), service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

}  // namespace service_mode

// The folder this program lies in.
std::wstring own_folder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::wstring full(path, n);
    const auto slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : full.substr(0, slash);
}

}  // namespace

// Keeps this program's output open after it has ended, as a process it started outside its job
// would: the test process given holds copies of the handles until it closes them.
void hand_output_if_asked(const std::wstring& dir, const std::string& tool, const json& rule) {
    if (!rule.contains("handOutputTo")) return;
    json handles = json::array();
    if (HANDLE target = OpenProcess(PROCESS_DUP_HANDLE, FALSE, rule["handOutputTo"].get<DWORD>())) {
        for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
            HANDLE copy = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), target, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
                handles.push_back(reinterpret_cast<std::uintptr_t>(copy));
        }
        CloseHandle(target);
    }
    append_record(dir, json{{"tool", tool}, {"event", "handedOutput"}, {"handles", handles}});
}

// A program that runs on after its caller (an installer the caller started and left) shows
// through this second record when it has finished.
void record_end_if_asked(const std::wstring& dir, const std::string& tool, const json& rule) {
    if (!rule.value("recordEnd", false)) return;
    append_record(dir, json{{"tool", tool}, {"event", "end"}});
}

// Lets a test decide when a program it did not start may finish: the program waits for a
// file that the test writes once it has seen what it wanted (its caller gone, say).
void wait_for_file_if_asked(const std::wstring& dir, const json& rule) {
    const std::string name = rule.value("waitForFile", std::string());
    if (name.empty()) return;
    const std::wstring path = dir + L"\\" + to_wide(name);
    for (int i = 0; i < 6000 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
}

int main() {
    const std::string tool = tool_name();
    const std::vector<std::string> args = arguments();
    const bool as_service = args.size() == 1 && args[0] == "--standin-service";
    auto dir = as_service ? std::optional<std::wstring>(own_folder()) : env(L"VORLENT_STANDIN_DIR");
    if (!dir) {
        write_all(STD_ERROR_HANDLE, "standin " + tool + ": VORLENT_STANDIN_DIR is not set\r\n");
        return 1;
    }

    json script = json::object();
    if (const std::optional<std::string> text = read_script(*dir)) {
        try {
            script = json::parse(*text);
        } catch (const std::exception& e) {
            write_all(STD_ERROR_HANDLE, "standin " + tool + ": bad script.json: " + e.what() + "\r\n");
            return 1;
        }
    }

    const json* chosen = nullptr;
    if (script.contains("tools") && script["tools"].contains(tool)) {
        for (const auto& rule : script["tools"][tool]) {
            if (matches(rule, args) && flags_allow(rule, *dir)) {
                chosen = &rule;
                break;
            }
        }
    }

    wchar_t cwd[MAX_PATH * 4];
    DWORD cwd_len = GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
    json record = {{"tool", tool},
                   {"args", args},
                   {"commandLine", to_utf8(GetCommandLineW())},
                   {"cwd", to_utf8(std::wstring(cwd, cwd_len))}};
    json recorded_env = json::object();
    for (const auto& name : script.value("recordEnv", json::array())) {
        auto value = env(to_wide(name.get<std::string>()).c_str());
        recorded_env[name.get<std::string>()] = value ? json(to_utf8(*value)) : json(nullptr);
    }
    record["env"] = recorded_env;
    if (is_relaunched_copy()) record["relaunched"] = true;
    if (chosen && chosen->value("readStdin", false)) record["stdin"] = read_stdin();
    append_record(*dir, record);

    if (!chosen && tool == "powercfg") {
        const std::wstring state_path = *dir + L"\\powercfg.json";
        if (GetFileAttributesW(state_path.c_str()) != INVALID_FILE_ATTRIBUTES) return answer_powercfg_from_state(state_path, args);
    }
    if (!chosen) {
        write_all(STD_ERROR_HANDLE, "standin " + tool + ": no scripted answer\r\n");
        return 1;
    }
    if (chosen->value("relaunchFromTemp", false) && !is_relaunched_copy()) {
        if (!relaunch_from_temp(tool)) {
            write_all(STD_ERROR_HANDLE, "standin " + tool + ": relaunch failed\r\n");
            return 1;
        }
        return chosen->value("exitCode", 0);
    }
    set_flag(*chosen, *dir);
    if (as_service && chosen->contains("service")) return service_mode::run(*dir, tool, (*chosen)["service"]);
    if (chosen->value("driverTable", false)) {
        const auto answer = standin::answer_from_driver_table(tool, args, *dir);
        if (answer.delay_ms > 0) Sleep(static_cast<DWORD>(answer.delay_ms));
        write_all(STD_OUTPUT_HANDLE, answer.stdout_bytes);
        write_all(STD_ERROR_HANDLE, answer.stderr_bytes);
        return answer.exit_code;
    }
    if (chosen->contains("childArgs")) start_child_copy((*chosen)["childArgs"]);
    hand_output_if_asked(*dir, tool, *chosen);
    if (int delay = chosen->value("delayMs", 0); delay > 0) Sleep(static_cast<DWORD>(delay));
    apply_uninstaller_deletions(*chosen);
    if (int burn = chosen->value("burnMs", 0); burn > 0) {
        const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(burn);
        volatile unsigned long long spins = 0;
        while (GetTickCount64() < until) spins = spins + 1;
    }
    wait_for_file_if_asked(*dir, *chosen);
    write_all(STD_OUTPUT_HANDLE, stream_text(*chosen, "stdout"));
    write_all(STD_ERROR_HANDLE, stream_text(*chosen, "stderr"));
    for (const auto& step : chosen->value("steps", json::array())) {
        if (int delay = step.value("delayMs", 0); delay > 0) Sleep(static_cast<DWORD>(delay));
        write_all(STD_OUTPUT_HANDLE, stream_text(step, "stdout"));
        write_all(STD_ERROR_HANDLE, stream_text(step, "stderr"));
    }
    record_end_if_asked(*dir, tool, *chosen);
    return chosen->value("exitCode", 0);
}
