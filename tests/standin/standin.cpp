// Stand-in for the Windows tools that Wine lacks or stubs (defrag, powercfg, pnputil, ...).
//
// The harness copies this one program into the test prefix under each tool's name. A test
// writes a script into the folder named by VORLENT_STANDIN_DIR; every call of a tool appends
// one JSON line to record.jsonl there and answers with the first matching rule of script.json:
//
//   { "recordEnv": ["VORLENT_USER_TEMP"],
//     "tools": { "defrag": [ { "args": ["C:", "/A"],          // exact argument list, optional
//                              "argsContain": ["/A"],         // each must be one argument, optional
//                              "readStdin": false,            // read and record standard input
//                              "delayMs": 0,                  // wait before answering
//                              "stdout": "text", "stdoutHex": "c4e3", "stdoutRepeat": 1,
//                              "stderr": "text", "stderrHex": "", "stderrRepeat": 1,
//                              "steps": [ { "stdout": "10%\r\n", "delayMs": 50 } ],
//                              "exitCode": 0,
//                              "waitForFile": "",             // wait (up to 10 min) until this
//                                                            // file exists in the script folder
//                              "recordEnd": false } ] } }    // append {"tool", "event":"end"}
//                                                            // when done (after the delays)
//
// A tool without a matching rule writes a line to standard error and exits with 1.

#include <windows.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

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
    if (rule.contains("argsContain")) {
        for (const auto& wanted : rule["argsContain"]) {
            bool found = false;
            for (const auto& a : args) found = found || a == wanted.get<std::string>();
            if (!found) return false;
        }
    }
    return true;
}

void append_record(const std::wstring& dir, const json& record) {
    std::string line = record.dump() + "\n";
    HANDLE h = CreateFileW((dir + L"\\record.jsonl").c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    CloseHandle(h);
}

}  // namespace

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
    auto dir = env(L"VORLENT_STANDIN_DIR");
    if (!dir) {
        write_all(STD_ERROR_HANDLE, "standin " + tool + ": VORLENT_STANDIN_DIR is not set\r\n");
        return 1;
    }

    json script = json::object();
    {
        std::ifstream in(std::wstring(*dir + L"\\script.json").c_str(), std::ios::binary);
        if (in) {
            try {
                script = json::parse(in);
            } catch (const std::exception& e) {
                write_all(STD_ERROR_HANDLE, "standin " + tool + ": bad script.json: " + e.what() + "\r\n");
                return 1;
            }
        }
    }

    const json* chosen = nullptr;
    if (script.contains("tools") && script["tools"].contains(tool)) {
        for (const auto& rule : script["tools"][tool]) {
            if (matches(rule, args)) {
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
    if (chosen && chosen->value("readStdin", false)) record["stdin"] = read_stdin();
    append_record(*dir, record);

    if (!chosen) {
        write_all(STD_ERROR_HANDLE, "standin " + tool + ": no scripted answer\r\n");
        return 1;
    }
    if (int delay = chosen->value("delayMs", 0); delay > 0) Sleep(static_cast<DWORD>(delay));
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
