/*
 * Builds the fixed list of cleaners and their options, where an option says what it covers through
 * folder targets, registry keys or a special kind, and answers lookups in that list. Building it
 * only assembles data and touches no file or registry key. Small helpers make targets and options,
 * helpers for program families combine them, and build_catalog appends the results in a fixed
 * order. catalog() does this once, on first use, and keeps the list until the process ends.
 * find_option and health_scan_options return pointers into that list, so it must not change after
 * it is built.
 */
#include "engine/catalog.h"

namespace vorlent::engine {

namespace {

using Patterns = std::vector<std::wstring>;

// Everything below a folder.
Target tree(Base base, std::wstring sub) { return Target{base, std::move(sub), {}, true}; }
// Matching files directly in a folder.
Target files(Base base, std::wstring sub, Patterns patterns) {
    // The final false keeps the match in this one folder. An empty sub means the base itself:
    // files(Base::Windows, L"", {L"*.log"}) names the logs lying directly in the Windows folder
    // and none from its subfolders.
    return Target{base, std::move(sub), std::move(patterns), false};
}
// Matching files anywhere below a folder.
Target files_below(Base base, std::wstring sub, Patterns patterns) {
    // Differs from files() only in the final flag, which extends the patterns to subfolders.
    // Unlike tree(), it still leaves files that match no pattern, so it suits folders that hold
    // more than disposable files.
    return Target{base, std::move(sub), std::move(patterns), true};
}

// The cache folders an Electron or Chromium-based program keeps in its data folder.
std::vector<Target> electron_caches(Base base, const std::wstring& dir) {
    // Gives ten targets for one data folder. With dir "Slack" the first is "Slack\Cache" and the
    // last "Slack\Crashpad\reports". The list names known cache and log folders instead of the
    // data folder itself, because settings and sign-in data lie beside them in the same folder.
    std::vector<Target> out;
    for (const wchar_t* name : {L"Cache", L"Code Cache", L"GPUCache", L"DawnCache", L"DawnGraphiteCache",
                                L"DawnWebGPUCache", L"Service Worker\\CacheStorage", L"Service Worker\\ScriptCache",
                                L"logs", L"Crashpad\\reports"})
        out.push_back(tree(base, dir + L"\\" + name));
    return out;
}

// Fills the four members that an ordinary option needs and leaves the others at their defaults.
// Special kind, elevation, health scan and the destructive mark are therefore set by the caller
// afterwards, and this has to happen before the option is copied into a cleaner.
OptionDef option(std::string id, std::string name, std::string description, std::vector<Target> targets) {
    OptionDef o;
    o.id = std::move(id);
    o.name = std::move(name);
    o.description = std::move(description);
    o.targets = std::move(targets);
    return o;
}

// Changes the option in place and returns the same reference, so a call can stand directly inside
// push_back or add, which then copies the finished option. The option must be a named variable, as
// a temporary does not bind to the reference. An empty process list means that no running program
// is tied to the option.
OptionDef& with_program(OptionDef& o, std::vector<std::wstring> processes, std::string program) {
    o.processes = std::move(processes);
    o.program = std::move(program);
    return o;
}

// A Chromium-family browser: profiles are "Default" and "Profile N" under its user data.
CleanerDef chromium_browser(std::string id, std::string name, Base base, const std::wstring& user_data,
                            std::vector<std::wstring> processes) {
    // The star stands for the profile folder, so one target covers "Default", "Profile 1" and any
    // further profile without listing them. For Chrome this gives "Google\Chrome\User Data\*".
    const std::wstring profile = user_data + L"\\*";
    CleanerDef c{id, name, "Web browser", {}};
    std::vector<Target> cache;
    for (const wchar_t* sub : {L"Cache", L"Code Cache", L"GPUCache", L"DawnCache", L"DawnGraphiteCache",
                               L"Service Worker\\CacheStorage", L"Service Worker\\ScriptCache"})
        cache.push_back(tree(base, profile + L"\\" + sub));
    // These three folders lie beside the profiles, directly in the user data folder, and so are
    // built from user_data. Built from profile they would be looked for one level too deep.
    cache.push_back(tree(base, user_data + L"\\ShaderCache"));
    cache.push_back(tree(base, user_data + L"\\GrShaderCache"));
    cache.push_back(tree(base, user_data + L"\\Crashpad\\reports"));
    c.options.push_back(option("cache", "Cache", "Web pages, scripts and images kept to load sites faster", cache));
    // Chromium moved the cookie database into the profile's Network subfolder, while older
    // profiles have it directly in the profile, so both places are listed. The "-journal" file is
    // SQLite's rollback journal and belongs with its database, as it can hold pages of the same
    // data.
    c.options.push_back(option("cookies", "Cookies", "Cookies of visited sites (signs you out of them)",
                               {files(base, profile + L"\\Network", {L"Cookies", L"Cookies-journal"}),
                                files(base, profile, {L"Cookies", L"Cookies-journal"})}));
    // Names single files because they lie in the profile folder itself, next to bookmarks,
    // preferences and saved passwords. A tree() on the profile would take those as well.
    c.options.push_back(option("history", "History", "Visited pages, downloads list and typed addresses",
                               {files(base, profile,
                                      {L"History", L"History-journal", L"Visited Links", L"Top Sites",
                                       L"Top Sites-journal", L"Shortcuts", L"Shortcuts-journal"})}));
    c.options.push_back(option("session", "Session", "Tabs of the last session", {tree(base, profile + L"\\Sessions")}));
    // Runs after all options are added, so that each one carries the browser's processes and name.
    // An option pushed after this loop would have neither.
    for (auto& o : c.options) with_program(o, processes, name);
    // Index 0 is the cache option only because it is pushed first. build_opera relies on the same
    // position, so a new option has to go after it. Cookies, history and session stay out of the
    // health scan, since removing them is something the user would notice.
    c.options[0].in_health_scan = true;
    return c;
}

// A Mozilla-family program: profiles under Profiles\* in roaming data, caches in local data.
CleanerDef mozilla_program(std::string id, std::string name, const std::wstring& dir,
                           std::vector<std::wstring> processes, bool browser) {
    // The same relative path is used below two bases: Mozilla programs keep the profile proper in
    // roaming data and a folder of the same name with the caches in local data. For Firefox it is
    // "Mozilla\Firefox\Profiles\*".
    const std::wstring profiles = dir + L"\\Profiles\\*";
    CleanerDef c{id, name, browser ? "Web browser" : "Mail client", {}};
    c.options.push_back(option("cache", "Cache", "Web content kept to load pages faster",
                               {tree(Base::LocalAppData, profiles + L"\\cache2"),
                                tree(Base::LocalAppData, profiles + L"\\startupCache"),
                                tree(Base::LocalAppData, profiles + L"\\thumbnails"),
                                tree(Base::RoamingAppData, profiles + L"\\crashes\\pending"),
                                tree(Base::RoamingAppData, dir + L"\\Crash Reports\\pending")}));
    // The cookie database is in SQLite's write-ahead mode, where recent changes may still be in
    // the "-wal" file and "-shm" is its index. The three files belong together: without the "-wal"
    // file in the list, cookies not yet written back would be left on disk.
    c.options.push_back(option("cookies", "Cookies", "Cookies of visited sites (signs you out of them)",
                               {files(Base::RoamingAppData, profiles,
                                      {L"cookies.sqlite", L"cookies.sqlite-wal", L"cookies.sqlite-shm"})}));
    // A mail client gets no history option, so Thunderbird ends up with cache and cookies only.
    // For browsers the list leaves out places.sqlite, which holds the bookmarks together with the
    // visited pages.
    if (browser) {
        c.options.push_back(option("history", "History", "Saved session and form history",
                                   {files(Base::RoamingAppData, profiles,
                                          {L"formhistory.sqlite", L"sessionstore.jsonlz4"}),
                                    tree(Base::RoamingAppData, profiles + L"\\sessionstore-backups")}));
    }
    for (auto& o : c.options) with_program(o, processes, name);
    // The flag that adds the history option also decides on the health scan: the cache of Firefox,
    // LibreWolf and Waterfox takes part, that of Thunderbird does not. As in chromium_browser,
    // index 0 must be the cache option.
    c.options[0].in_health_scan = browser;
    return c;
}

// Makes a single option, not a cleaner, so that many programs can be gathered under one heading.
// The shown name and the description are derived from name: "Slack" gives "Slack cache" and
// "Caches and logs of Slack", while the program stays plain "Slack". Callers may append targets to
// the returned option for folders outside the usual Electron layout.
OptionDef electron_app(std::string id, std::string name, Base base, const std::wstring& dir,
                       std::vector<std::wstring> processes) {
    OptionDef o = option(std::move(id), name + " cache", "Caches and logs of " + name, electron_caches(base, dir));
    with_program(o, std::move(processes), name);
    return o;
}

// All of an application's local data: destructive, never checked by default.
OptionDef app_data(std::string id, std::string name, std::string description, std::vector<Target> targets,
                   std::vector<std::wstring> processes) {
    // The shown name is passed on whole, with its ending such as "data" or "images". The shortened
    // form made below is used for the program alone.
    OptionDef o = option(std::move(id), name, std::move(description), std::move(targets));
    // Separates these options from the cache options of the same program. Their targets often
    // contain the cache folders too: "discord_data" takes the whole "discord" folder, in which the
    // "discord" option names ten subfolders.
    o.destructive = true;
    // The program is the option's name without what of it is taken ("WeChat images" → "WeChat").
    std::string program = name;
    // The first ending found wins and cuts everything from there on, so the order matters. "Steam
    // user data" meets " user data" first and becomes "Steam"; with " data" tried earlier it would
    // become "Steam user". The leading space keeps the match at a word boundary, and the
    // comparison is case-sensitive. A name with none of these endings is used unchanged, so a new
    // kind of ending has to be added here.
    for (const char* what : {" user data", " data", " images", " videos", " files", " attachments", " chat history",
                             " mail", " profile"})
        if (const auto at = program.find(what); at != std::string::npos) {
            program.erase(at);
            break;
        }
    with_program(o, std::move(processes), program);
    return o;
}

// Each option is first a local variable because its flags are set after option() returns.
// push_back copies, so a flag set after that line would not reach the catalog.
CleanerDef build_system() {
    CleanerDef c{"system", "System", "Temporary files and caches of Windows", {}};
    // The empty sub makes the target the user's temporary folder itself, with everything below it.
    // Options for folders inside it, such as "gradio" further down, therefore overlap with this
    // one. The Windows temporary folder is part of the option, yet no elevation is requested for
    // it.
    OptionDef tmp = option("tmp", "Temporary files", "Your temporary folder and the Windows temporary folder",
                           {tree(Base::UserTemp, L""), tree(Base::Windows, L"Temp")});
    tmp.in_health_scan = true;
    c.options.push_back(tmp);
    // Has no targets at all, so the special kind is the only thing that says what this option
    // covers. Code that looks just at targets would see an empty option.
    OptionDef recycle = option("recycle_bin", "Recycle Bin", "Files in the Recycle Bin", {});
    recycle.special = Special::RecycleBin;
    recycle.in_health_scan = true;
    c.options.push_back(recycle);
    // The pattern limits this to the trace files. Anything else in the Prefetch folder is left
    // alone, as are its subfolders.
    OptionDef prefetch = option("prefetch", "Prefetch", "Start-up traces Windows rebuilds by itself",
                                {files(Base::Windows, L"Prefetch", {L"*.pf"})});
    prefetch.special = Special::Prefetch;
    prefetch.needs_elevation = true;
    c.options.push_back(prefetch);
    // Covers only the Download subfolder. The update database and history lie elsewhere below
    // SoftwareDistribution, and its DeliveryOptimization folder belongs to an option of the
    // Windows caches cleaner.
    OptionDef updates = option("updates", "Windows Update cache", "Downloaded update files already installed",
                               {tree(Base::Windows, L"SoftwareDistribution\\Download")});
    updates.special = Special::WindowsUpdate;
    updates.needs_elevation = true;
    c.options.push_back(updates);
    // Elevation is set for a whole option and not for single targets. The three service account
    // folders need it, so the two error-report folders in the user's own local data are marked
    // along with them.
    OptionDef caches = option("user_caches", "System account caches",
                              "Temporary files of system accounts and queued error reports",
                              {tree(Base::Windows, L"System32\\config\\systemprofile\\AppData\\Local\\Temp"),
                               tree(Base::Windows, L"ServiceProfiles\\LocalService\\AppData\\Local\\Temp"),
                               tree(Base::Windows, L"ServiceProfiles\\NetworkService\\AppData\\Local\\Temp"),
                               tree(Base::LocalAppData, L"Microsoft\\Windows\\WER\\ReportArchive"),
                               tree(Base::LocalAppData, L"Microsoft\\Windows\\WER\\ReportQueue")});
    caches.needs_elevation = true;
    c.options.push_back(caches);
    // Mixes the target kinds by folder. Logs is searched in depth but only for log-like endings,
    // Panther and the Windows folder itself are not entered deeper, and the two error-report
    // folders are taken whole. These are the machine-wide reports in ProgramData; the user's own
    // are in "user_caches".
    OptionDef logs = option("logs", "System logs", "Setup, servicing and error-report logs",
                            {files_below(Base::Windows, L"Logs", {L"*.log", L"*.etl", L"*.cab", L"*.txt"}),
                             files(Base::Windows, L"Panther", {L"*.log", L"*.etl"}),
                             files(Base::Windows, L"", {L"*.log"}),
                             tree(Base::ProgramData, L"Microsoft\\Windows\\WER\\ReportArchive"),
                             tree(Base::ProgramData, L"Microsoft\\Windows\\WER\\ReportQueue")});
    logs.needs_elevation = true;
    c.options.push_back(logs);
    // MEMORY.DMP is named exactly because it lies directly in the Windows folder. Minidump and
    // CrashDumps hold nothing but dumps and are taken whole, whereas LiveKernelReports is searched
    // for "*.dmp" only.
    OptionDef dumps = option("memory_dump", "Memory dumps", "Crash dumps written when Windows or a program failed",
                             {files(Base::Windows, L"", {L"MEMORY.DMP"}), tree(Base::Windows, L"Minidump"),
                              files_below(Base::Windows, L"LiveKernelReports", {L"*.dmp"}),
                              tree(Base::LocalAppData, L"CrashDumps")});
    dumps.special = Special::MemoryDumps;
    dumps.needs_elevation = true;
    c.options.push_back(dumps);
    return c;
}

// Gathers traces of two sorts: files, described by targets, and registry keys, described by
// registry_keys with an empty target list. An option of the second sort needs Special::Registry to
// be told apart from one that covers nothing.
CleanerDef build_windows_explorer() {
    CleanerDef c{"windows_explorer", "Windows Explorer", "Traces Explorer keeps of your activity", {}};
    // Explorer keeps these databases open while it runs, which is why explorer.exe is named as the
    // process. The icon caches share the folder but have another prefix, "iconcache_", and belong
    // to the explorer_caches option, so the two do not overlap.
    OptionDef thumbs = option("thumbnails", "Thumbnails", "Cached thumbnails of pictures and videos",
                              {files(Base::LocalAppData, L"Microsoft\\Windows\\Explorer", {L"thumbcache_*.db"})});
    thumbs.special = Special::ThumbnailCache;
    thumbs.in_health_scan = true;
    with_program(thumbs, {L"explorer.exe"}, "Windows Explorer");
    c.options.push_back(thumbs);
    // The pattern "*.lnk" applies to the Recent folder alone. The jump lists are files of other
    // types in two subfolders, and they are reached by the two tree targets.
    OptionDef recent = option("recent_documents", "Recent documents", "Shortcuts to recently opened files and jump lists",
                              {files(Base::RoamingAppData, L"Microsoft\\Windows\\Recent", {L"*.lnk"}),
                               tree(Base::RoamingAppData, L"Microsoft\\Windows\\Recent\\AutomaticDestinations"),
                               tree(Base::RoamingAppData, L"Microsoft\\Windows\\Recent\\CustomDestinations")});
    recent.special = Special::RecentDocuments;
    c.options.push_back(recent);
    OptionDef bags = option("shellbags", "Shellbags", "Remembered folder views and window positions", {});
    bags.special = Special::Registry;
    // Windows keeps folder views in two places, one directly below Software and one below
    // Software\Classes\Local Settings, each with a BagMRU and a Bags key. BagMRU holds the folder
    // structure and numbers that point to entries in Bags, so the two keys of a pair belong
    // together. The paths are written without a root key.
    bags.registry_keys = {L"Software\\Microsoft\\Windows\\Shell\\BagMRU", L"Software\\Microsoft\\Windows\\Shell\\Bags",
                          L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\BagMRU",
                          L"Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\Shell\\Bags"};
    c.options.push_back(bags);
    OptionDef run = option("run_history", "Run history", "Commands typed into the Run box", {});
    run.special = Special::Registry;
    run.registry_keys = {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU"};
    c.options.push_back(run);
    return c;
}

CleanerDef build_windows_caches() {
    CleanerDef c{"windows_caches", "Windows caches", "Caches Windows rebuilds when needed", {}};
    // The cache lies in the profile of the network service account in one place and below
    // SoftwareDistribution in the other. Both are inside the Windows folder, hence the elevation.
    OptionDef delivery = option("delivery_optimization", "Delivery Optimization", "Update pieces shared with other PCs",
                                {tree(Base::Windows, L"ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache"),
                                 tree(Base::Windows, L"SoftwareDistribution\\DeliveryOptimization")});
    delivery.needs_elevation = true;
    c.options.push_back(delivery);
    // The icon caches are picked by name because thumbnails share their folder. INetCache is taken
    // whole, so it also contains the two IE folders that the Internet Explorer cache option names.
    OptionDef explorer = option("explorer_caches", "Explorer caches", "Icon caches and the Internet cache of Windows",
                                {files(Base::LocalAppData, L"Microsoft\\Windows\\Explorer", {L"iconcache_*.db"}),
                                 files(Base::LocalAppData, L"", {L"IconCache.db"}),
                                 tree(Base::LocalAppData, L"Microsoft\\Windows\\INetCache")});
    c.options.push_back(explorer);
    // Lists the folders of several vendors side by side, since which of them exist depends on the
    // graphics hardware. All lie in the user's own data, so no elevation is needed and the option
    // can take part in the health scan. Intel's cache is in LocalLow, not in local data.
    OptionDef gpu = option("gpu", "Graphics shader caches", "Compiled shaders of the graphics drivers",
                           {tree(Base::LocalAppData, L"D3DSCache"), tree(Base::LocalAppData, L"NVIDIA\\DXCache"),
                            tree(Base::LocalAppData, L"NVIDIA\\GLCache"), tree(Base::LocalAppData, L"AMD\\DxCache"),
                            tree(Base::LocalAppData, L"AMD\\DxcCache"), tree(Base::LocalAppData, L"AMD\\GLCache"),
                            tree(Base::LocalAppData, L"AMD\\VkCache"), tree(Base::LocalLow, L"Intel\\ShaderCache")});
    gpu.in_health_scan = true;
    c.options.push_back(gpu);
    // The star stands for the package folder, so the three targets reach every Store app of the
    // user. Only cache and temporary subfolders are named; the apps' settings and saved data in
    // LocalState and RoamingState stay.
    c.options.push_back(option("store_apps", "Store app caches", "Internet and temporary caches of Store apps",
                               {tree(Base::LocalAppData, L"Packages\\*\\AC\\INetCache"),
                                tree(Base::LocalAppData, L"Packages\\*\\AC\\Temp"),
                                tree(Base::LocalAppData, L"Packages\\*\\TempState")}));
    return c;
}

CleanerDef build_windows_defender() {
    const std::wstring root = L"Microsoft\\Windows Defender";
    CleanerDef c{"windows_defender", "Microsoft Defender", "Leftovers of the antivirus", {}};
    OptionDef temp = option("temp", "Temporary files", "Backups of older definitions and scan caches",
                            {tree(Base::ProgramData, root + L"\\Definition Updates\\Backup"),
                             tree(Base::ProgramData, root + L"\\Scans\\History\\CacheManager")});
    OptionDef logs = option("logs", "Logs", "Support logs of the antivirus",
                            {files_below(Base::ProgramData, root + L"\\Support", {L"*.log", L"*.etl"}),
                             files_below(Base::ProgramData, root + L"\\Network Inspection System\\Support", {L"*.log"})});
    OptionDef quarantine = option("quarantine", "Quarantine", "Threats already removed and kept in quarantine",
                                  {tree(Base::ProgramData, root + L"\\Quarantine")});
    // Loops over pointers so that the flag lands on the variables themselves, then copies each
    // into the cleaner. The order of the two statements matters, as the copy has to carry the
    // flag. The order in the braces is the order of the options.
    for (auto* o : {&temp, &logs, &quarantine}) {
        o->needs_elevation = true;
        c.options.push_back(*o);
    }
    return c;
}

CleanerDef build_internet_explorer() {
    CleanerDef c{"internet_explorer", "Internet Explorer", "Web browser", {}};
    c.options.push_back(option("cache", "Cache", "Temporary Internet files",
                               {tree(Base::LocalAppData, L"Microsoft\\Windows\\INetCache\\IE"),
                                tree(Base::LocalAppData, L"Microsoft\\Windows\\INetCache\\Low\\IE")}));
    c.options.push_back(option("cookies", "Cookies", "Cookies of visited sites",
                               {tree(Base::LocalAppData, L"Microsoft\\Windows\\INetCookies"),
                                tree(Base::RoamingAppData, L"Microsoft\\Windows\\Cookies")}));
    c.options.push_back(option("history", "History", "Visited pages",
                               {tree(Base::LocalAppData, L"Microsoft\\Windows\\History")}));
    // All three options get the same process and program. None is put into the health scan, unlike
    // the cache of the Chromium and Mozilla browsers.
    for (auto& o : c.options) with_program(o, {L"iexplore.exe"}, "Internet Explorer");
    return c;
}

// Starts from the general Chromium layout and replaces one part of it. With "Opera Software" as
// user data, the profile pattern becomes "Opera Software\*" in roaming data and matches "Opera
// Stable", so cookies, history and session fit without change.
CleanerDef build_opera() {
    CleanerDef c = chromium_browser("opera", "Opera", Base::RoamingAppData, L"Opera Software", {L"opera.exe"});
    // Opera keeps its profile in roaming data ("Opera Stable") and the cache in local data.
    const std::wstring stable = L"Opera Software\\Opera Stable";
    // Assigns only the targets of the cache option, so its process, program and health scan flag
    // from chromium_browser remain. The general targets are all dropped, because they name roaming
    // data alone, while the main cache is below local data.
    c.options[0].targets = {tree(Base::LocalAppData, stable + L"\\Cache"),
                            tree(Base::RoamingAppData, stable + L"\\Code Cache"),
                            tree(Base::RoamingAppData, stable + L"\\GPUCache"),
                            tree(Base::RoamingAppData, stable + L"\\ShaderCache")};
    return c;
}

CleanerDef build_applications_misc() {
    CleanerDef vscode{"vscode", "Visual Studio Code", "Code editor", {}};
    // electron_app names the option "Visual Studio Code cache", which suits a list of many
    // programs. Here the cleaner already bears the program's name, so the option is renamed to
    // plain "Cache" below; program and description keep the full name.
    OptionDef cache = electron_app("cache", "Visual Studio Code", Base::RoamingAppData, L"Code", {L"code.exe"});
    cache.name = "Cache";
    // Visual Studio Code keeps two more caches next to the usual Electron ones: compiled scripts
    // and downloaded extension packages. Installed extensions and user settings are in other
    // folders and are not covered.
    cache.targets.push_back(tree(Base::RoamingAppData, L"Code\\CachedData"));
    cache.targets.push_back(tree(Base::RoamingAppData, L"Code\\CachedExtensionVSIXs"));
    vscode.options.push_back(cache);
    return vscode;
}

// The order of the calls is the order of the catalog, and health_scan_options returns its results
// in that order too. Cleaner ids have to differ from each other, and so do option ids within a
// cleaner, because find_option stops at the first match. The same option id, such as "cache", may
// occur in many cleaners. The inner braces let each block reuse short variable names.
std::vector<CleanerDef> build_catalog() {
    std::vector<CleanerDef> all;
    all.push_back(build_system());
    all.push_back(build_windows_explorer());
    all.push_back(build_windows_caches());
    all.push_back(build_windows_defender());
    {
        CleanerDef wmp{"windows_media_player", "Windows Media Player", "Media player", {}};
        OptionDef cache = option("cache", "Cache", "Album art and transcoded files",
                                 {tree(Base::LocalAppData, L"Microsoft\\Media Player\\Art Cache"),
                                  tree(Base::LocalAppData, L"Microsoft\\Media Player\\Transcoded Files Cache")});
        with_program(cache, {L"wmplayer.exe"}, "Windows Media Player");
        wmp.options.push_back(cache);
        all.push_back(wmp);
    }

    all.push_back(chromium_browser("google_chrome", "Google Chrome", Base::LocalAppData, L"Google\\Chrome\\User Data",
                                   {L"chrome.exe"}));
    all.push_back(chromium_browser("microsoft_edge", "Microsoft Edge", Base::LocalAppData,
                                   L"Microsoft\\Edge\\User Data", {L"msedge.exe"}));
    // Chromium's program file has the same name as Google Chrome's, so the process name alone does
    // not tell which of the two is running. Their data folders are different.
    all.push_back(chromium_browser("chromium", "Chromium", Base::LocalAppData, L"Chromium\\User Data", {L"chrome.exe"}));
    all.push_back(chromium_browser("brave", "Brave", Base::LocalAppData, L"BraveSoftware\\Brave-Browser\\User Data",
                                   {L"brave.exe"}));
    all.push_back(chromium_browser("vivaldi", "Vivaldi", Base::LocalAppData, L"Vivaldi\\User Data", {L"vivaldi.exe"}));
    all.push_back(build_opera());
    all.push_back(mozilla_program("firefox", "Firefox", L"Mozilla\\Firefox", {L"firefox.exe"}, true));
    all.push_back(mozilla_program("librewolf", "LibreWolf", L"librewolf", {L"librewolf.exe"}, true));
    all.push_back(mozilla_program("waterfox", "Waterfox", L"Waterfox", {L"waterfox.exe"}, true));
    all.push_back(mozilla_program("thunderbird", "Thunderbird", L"Thunderbird", {L"thunderbird.exe"}, false));
    all.push_back(build_internet_explorer());

    all.push_back(build_applications_misc());
    {
        CleanerDef office{"microsoft_office", "Microsoft Office", "Office suite", {}};
        OptionDef cache = option("cache", "Cache", "Office document cache and logs",
                                 {tree(Base::LocalAppData, L"Microsoft\\Office\\16.0\\OfficeFileCache"),
                                  tree(Base::LocalAppData, L"Microsoft\\Office\\OTele")});
        // One cache serves the whole suite, so any of these four programs may be using it. The
        // option therefore lists them all under a single program name.
        with_program(cache, {L"winword.exe", L"excel.exe", L"powerpnt.exe", L"outlook.exe"}, "Microsoft Office");
        office.options.push_back(cache);
        all.push_back(office);
    }
    {
        CleanerDef lo{"libreoffice", "LibreOffice", "Office suite", {}};
        OptionDef cache = option("cache", "Cache", "User interface cache", {tree(Base::RoamingAppData, L"LibreOffice\\4\\cache")});
        with_program(cache, {L"soffice.exe", L"soffice.bin"}, "LibreOffice");
        lo.options.push_back(cache);
        all.push_back(lo);
    }
    {
        CleanerDef gimp{"gimp", "GIMP", "Image editor", {}};
        // GIMP has a separate data folder for each release series, so both series have their own
        // target. The process list likewise holds the versioned program names and the plain one.
        OptionDef tmp = option("tmp", "Temporary files", "Swap and temporary files",
                               {tree(Base::RoamingAppData, L"GIMP\\2.10\\tmp"), tree(Base::RoamingAppData, L"GIMP\\3.0\\tmp")});
        with_program(tmp, {L"gimp-2.10.exe", L"gimp-3.0.exe", L"gimp.exe"}, "GIMP");
        gimp.options.push_back(tmp);
        all.push_back(gimp);
    }
    {
        CleanerDef vlc{"vlc", "VLC media player", "Media player", {}};
        OptionDef art = option("cache", "Cache", "Downloaded cover art", {tree(Base::RoamingAppData, L"vlc\\art")});
        with_program(art, {L"vlc.exe"}, "VLC media player");
        vlc.options.push_back(art);
        all.push_back(vlc);
    }
    {
        CleanerDef tv{"teamviewer", "TeamViewer", "Remote control", {}};
        // Only log files directly in the folder match. Settings that lie beside them are kept.
        OptionDef logs = option("logs", "Logs", "Connection logs", {files(Base::RoamingAppData, L"TeamViewer", {L"*.log"})});
        with_program(logs, {L"teamviewer.exe"}, "TeamViewer");
        tv.options.push_back(logs);
        all.push_back(tv);
    }
    {
        CleanerDef java{"java", "Java", "Java runtime", {}};
        OptionDef cache = option("cache", "Cache", "Downloaded applets and applications",
                                 {tree(Base::LocalLow, L"Sun\\Java\\Deployment\\cache")});
        with_program(cache, {L"javaw.exe", L"java.exe"}, "Java");
        java.options.push_back(cache);
        all.push_back(java);
    }

    {
        // Collects many programs under one heading, so here the option id names the program and
        // not the kind of data: "ai_temp_files.claude" is the key for Claude's cache.
        CleanerDef ai{"ai_temp_files", "AI tools", "Caches and logs of AI apps and assistants", {}};
        ai.options.push_back(electron_app("workbuddy", "WorkBuddy", Base::RoamingAppData, L"WorkBuddy", {L"workbuddy.exe"}));
        ai.options.push_back(electron_app("claude", "Claude", Base::RoamingAppData, L"Claude", {L"claude.exe"}));
        {
            // The star replaces the publisher part that Windows appends to a Store package's
            // folder name, so the target does not depend on its exact text. The second path is the
            // app's embedded WebView2 browser, which keeps a Chromium cache of its own.
            OptionDef o = option("copilot", "Copilot cache", "Web cache of the Copilot app",
                                 {tree(Base::LocalAppData, L"Packages\\Microsoft.Copilot_*\\AC\\INetCache"),
                                  tree(Base::LocalAppData, L"Packages\\Microsoft.Copilot_*\\LocalCache\\Local\\Microsoft\\Copilot\\EBWebView\\Default\\Cache")});
            ai.options.push_back(with_program(o, {L"copilot.exe"}, "Copilot"));
        }
        {
            OptionDef o = option("codex", "Codex logs", "Logs and temporary files of the Codex CLI",
                                 {tree(Base::Profile, L".codex\\log"), tree(Base::Profile, L".codex\\.tmp")});
            ai.options.push_back(with_program(o, {L"codex.exe"}, "Codex"));
        }
        {
            // Kept apart from the "codex" option, so that logs can be cleared without losing
            // prompts and sessions. The history is a single file in ".codex" and is named exactly,
            // since the folder also holds the tool's configuration.
            OptionDef o = option("codex_history", "Codex history", "Prompt history and saved sessions of the Codex CLI",
                                 {files(Base::Profile, L".codex", {L"history.jsonl"}), tree(Base::Profile, L".codex\\sessions")});
            ai.options.push_back(with_program(o, {L"codex.exe"}, "Codex"));
        }
        {
            // Covers the ChatGPT app installed as a Store package. The "chatgpt" option further
            // down covers a data folder directly in roaming data; both name chatgpt.exe, but their
            // folders do not overlap.
            OptionDef o = option("openai", "OpenAI app cache", "Web caches of the ChatGPT desktop app",
                                 {tree(Base::LocalAppData, L"Packages\\OpenAI.ChatGPT-Desktop_*\\AC\\INetCache"),
                                  tree(Base::LocalAppData, L"Packages\\OpenAI.ChatGPT-Desktop_*\\LocalCache\\Roaming\\ChatGPT\\Cache"),
                                  tree(Base::LocalAppData, L"Packages\\OpenAI.ChatGPT-Desktop_*\\LocalCache\\Roaming\\ChatGPT\\Code Cache")});
            ai.options.push_back(with_program(o, {L"chatgpt.exe"}, "ChatGPT"));
        }
        {
            OptionDef o = option("gemini", "Gemini CLI temporary files", "Temporary files of the Gemini CLI",
                                 {tree(Base::Profile, L".gemini\\tmp")});
            ai.options.push_back(with_program(o, {L"gemini.exe"}, "Gemini CLI"));
        }
        ai.options.push_back(electron_app("cursor", "Cursor", Base::RoamingAppData, L"Cursor", {L"cursor.exe"}));
        {
            OptionDef o = electron_app("lmstudio", "LM Studio", Base::RoamingAppData, L"LM Studio", {L"lm studio.exe"});
            // The server logs are in a folder of the user's profile, outside the Electron data
            // folder, so they are added to the targets that electron_app produced.
            o.targets.push_back(tree(Base::Profile, L".lmstudio\\server-logs"));
            ai.options.push_back(o);
        }
        {
            OptionDef o = electron_app("comfyui", "ComfyUI", Base::RoamingAppData, L"ComfyUI", {L"comfyui.exe"});
            ai.options.push_back(o);
        }
        {
            // Takes the log files in this one folder and nothing from below it.
            OptionDef o = option("ollama", "Ollama logs", "Server and app logs of Ollama (models are kept)",
                                 {files(Base::LocalAppData, L"Ollama", {L"*.log"})});
            ai.options.push_back(with_program(o, {L"ollama.exe", L"ollama app.exe"}, "Ollama"));
        }
        ai.options.push_back(electron_app("windsurf", "Windsurf", Base::RoamingAppData, L"Windsurf", {L"windsurf.exe"}));
        {
            OptionDef o = option("zed", "Zed logs", "Logs of the Zed editor", {tree(Base::LocalAppData, L"Zed\\logs")});
            ai.options.push_back(with_program(o, {L"zed.exe"}, "Zed"));
        }
        ai.options.push_back(electron_app("chatgpt", "ChatGPT", Base::RoamingAppData, L"ChatGPT", {L"chatgpt.exe"}));
        ai.options.push_back(electron_app("qoder", "Qoder", Base::RoamingAppData, L"Qoder", {L"qoder.exe"}));
        ai.options.push_back(electron_app("qoder_cn", "Qoder CN", Base::RoamingAppData, L"Qoder CN", {L"qoder cn.exe"}));
        {
            // Limited to lock files and raw dataset downloads. Downloaded models are elsewhere
            // below the hub folder and are not covered, so nothing large has to be fetched again
            // for them.
            OptionDef o = option("hf", "Hugging Face leftovers", "Download locks and already-extracted dataset downloads",
                                 {tree(Base::Profile, L".cache\\huggingface\\hub\\.locks"),
                                  tree(Base::Profile, L".cache\\huggingface\\datasets\\downloads")});
            // These leftovers come from a library used by many different programs, so there is no
            // single process to name and the list stays empty. The Gradio option below does the
            // same.
            ai.options.push_back(with_program(o, {}, "Hugging Face"));
        }
        {
            OptionDef o = option("gradio", "Gradio temporary files", "Uploads and outputs Gradio apps left behind",
                                 {tree(Base::UserTemp, L"gradio")});
            ai.options.push_back(with_program(o, {}, "Gradio"));
        }
        all.push_back(ai);
    }

    {
        CleanerDef app{"app_temp_files", "Applications", "Caches and data of everyday applications", {}};
        // Takes the option by value and moves it into the cleaner. A caller's variable is copied
        // on the way in, and a temporary from electron_app or app_data is moved. The lambda refers
        // to the local app, and every add has to come before app is copied into the catalog at the
        // end of the block.
        auto add = [&app](OptionDef o) { app.options.push_back(std::move(o)); };
        {
            // npm runs inside Node.js and has no program file of its own, so the process to look
            // for is node.exe. Yarn is treated the same way, pip through Python and Gradle through
            // Java. Any program on that runtime counts as a match, not just the package manager.
            OptionDef o = option("npm", "npm cache", "Package cache and logs of npm",
                                 {tree(Base::LocalAppData, L"npm-cache\\_cacache"), tree(Base::LocalAppData, L"npm-cache\\_logs")});
            add(with_program(o, {L"node.exe"}, "Node.js"));
        }
        {
            OptionDef o = option("yarn", "Yarn cache", "Package cache of Yarn", {tree(Base::LocalAppData, L"Yarn\\Cache")});
            add(with_program(o, {L"node.exe"}, "Node.js"));
        }
        {
            OptionDef o = option("pip", "pip cache", "Downloaded Python packages", {tree(Base::LocalAppData, L"pip\\Cache")});
            add(with_program(o, {L"python.exe", L"pythonw.exe"}, "Python"));
        }
        {
            OptionDef o = option("gradle", "Gradle cache", "Build caches of Gradle",
                                 {tree(Base::Profile, L".gradle\\caches"), tree(Base::Profile, L".gradle\\daemon")});
            add(with_program(o, {L"java.exe", L"javaw.exe"}, "Java"));
        }
        {
            OptionDef o = option("docker", "Docker logs", "Logs of Docker Desktop", {tree(Base::LocalAppData, L"Docker\\log")});
            add(with_program(o, {L"docker desktop.exe"}, "Docker Desktop"));
        }
        {
            OptionDef o = option("zoom", "Zoom cache", "Logs and caches of Zoom",
                                 {tree(Base::RoamingAppData, L"Zoom\\logs"), tree(Base::RoamingAppData, L"Zoom\\data\\Cache")});
            add(with_program(o, {L"zoom.exe"}, "Zoom"));
        }
        {
            // The first three folders belong to the installation, so they are looked for below
            // Program Files (x86), where Steam installs by default. The web cache of its built-in
            // browser is in the user's local data.
            OptionDef o = option("steam", "Steam cache", "Web cache, logs and dumps of Steam",
                                 {tree(Base::ProgramFilesX86, L"Steam\\appcache\\httpcache"),
                                  tree(Base::ProgramFilesX86, L"Steam\\logs"), tree(Base::ProgramFilesX86, L"Steam\\dumps"),
                                  tree(Base::LocalAppData, L"Steam\\htmlcache")});
            add(with_program(o, {L"steam.exe"}, "Steam"));
        }
        add(electron_app("discord", "Discord", Base::RoamingAppData, L"discord", {L"discord.exe"}));
        {
            OptionDef o = option("spotify", "Spotify cache", "Streamed music cache of Spotify",
                                 {tree(Base::LocalAppData, L"Spotify\\Data"), tree(Base::LocalAppData, L"Spotify\\Browser\\Cache")});
            add(with_program(o, {L"spotify.exe"}, "Spotify"));
        }
        add(electron_app("slack", "Slack", Base::RoamingAppData, L"Slack", {L"slack.exe"}));
        {
            // Two generations of Teams are handled in one option. The classic app is an Electron
            // program with its data in roaming data and runs as teams.exe; the newer one is a
            // Store package and runs as ms-teams.exe, so its folders are added by hand.
            OptionDef o = electron_app("teams", "Microsoft Teams", Base::RoamingAppData, L"Microsoft\\Teams", {L"ms-teams.exe", L"teams.exe"});
            o.targets.push_back(tree(Base::LocalAppData, L"Packages\\MSTeams_*\\LocalCache\\Microsoft\\MSTeams\\EBWebView\\Default\\Cache"));
            o.targets.push_back(tree(Base::LocalAppData, L"Packages\\MSTeams_*\\LocalCache\\Microsoft\\MSTeams\\Logs"));
            add(o);
        }
        add(electron_app("notion", "Notion", Base::RoamingAppData, L"Notion", {L"notion.exe"}));
        // From here the options built by app_data take user data and not just caches. "zoom_data"
        // covers all of "Zoom\data", including the Cache subfolder of the "zoom" option, and also
        // the Zoom folder in Documents where recordings are saved.
        add(app_data("zoom_data", "Zoom data", "Local recordings, settings and database of Zoom",
                     {tree(Base::RoamingAppData, L"Zoom\\data"), tree(Base::Documents, L"Zoom")}, {L"zoom.exe"}));
        add(app_data("steam_data", "Steam user data", "Screenshots, configurations and cloud data of Steam users",
                     {tree(Base::ProgramFilesX86, L"Steam\\userdata")}, {L"steam.exe"}));
        add(app_data("discord_data", "Discord data", "Local session and cached messages of Discord",
                     {tree(Base::RoamingAppData, L"discord")}, {L"discord.exe"}));
        add(app_data("spotify_data", "Spotify data", "Local account data of Spotify",
                     {tree(Base::RoamingAppData, L"Spotify\\Users")}, {L"spotify.exe"}));
        add(app_data("slack_data", "Slack data", "Cached messages, files and session of Slack",
                     {tree(Base::RoamingAppData, L"Slack")}, {L"slack.exe"}));
        add(app_data("teams_data", "Teams data", "Cached chats, files and session of Teams",
                     {tree(Base::RoamingAppData, L"Microsoft\\Teams"), tree(Base::LocalAppData, L"Packages\\MSTeams_*\\LocalCache")},
                     {L"ms-teams.exe", L"teams.exe"}));
        add(app_data("notion_data", "Notion data", "Local note cache and session of Notion",
                     {tree(Base::RoamingAppData, L"Notion")}, {L"notion.exe"}));
        // WeChat keeps received content below Documents, with one folder per account; the star
        // stands for that account. The options that follow each take one subfolder of FileStorage,
        // so images, videos, files and attachments can be chosen separately.
        const std::wstring wechat = L"WeChat Files\\*\\FileStorage";
        {
            OptionDef o = option("wechat", "WeChat cache", "Caches, temporary files and logs of WeChat",
                                 {tree(Base::Documents, wechat + L"\\Cache"), tree(Base::Documents, wechat + L"\\Temp"),
                                  tree(Base::RoamingAppData, L"Tencent\\WeChat\\log")});
            add(with_program(o, {L"wechat.exe", L"weixin.exe"}, "WeChat"));
        }
        add(app_data("wechat_images", "WeChat images", "Every image received in WeChat",
                     {tree(Base::Documents, wechat + L"\\Image")}, {L"wechat.exe", L"weixin.exe"}));
        add(app_data("wechat_videos", "WeChat videos", "Every video received in WeChat",
                     {tree(Base::Documents, wechat + L"\\Video")}, {L"wechat.exe", L"weixin.exe"}));
        add(app_data("wechat_files", "WeChat files", "Every file received in WeChat",
                     {tree(Base::Documents, wechat + L"\\File")}, {L"wechat.exe", L"weixin.exe"}));
        add(app_data("wechat_msgattach", "WeChat attachments", "Every message attachment of WeChat",
                     {tree(Base::Documents, wechat + L"\\MsgAttach")}, {L"wechat.exe", L"weixin.exe"}));
        // The chat databases lie in Msg, beside FileStorage and not below it, so the path is
        // written out in full instead of being built from wechat.
        add(app_data("wechat_chat", "WeChat chat history", "The chat databases of WeChat",
                     {tree(Base::Documents, L"WeChat Files\\*\\Msg")}, {L"wechat.exe", L"weixin.exe"}));
        {
            // The cache folder is inside the synchronised Dropbox folder but is Dropbox's own
            // working area. The target names it exactly, so the user's files around it are not
            // touched. It is looked for in the default place, directly in the user's profile.
            OptionDef o = option("dropbox", "Dropbox cache", "Deleted and cached files Dropbox keeps locally",
                                 {tree(Base::Profile, L"Dropbox\\.dropbox.cache"), tree(Base::LocalAppData, L"Dropbox\\logs")});
            add(with_program(o, {L"dropbox.exe"}, "Dropbox"));
        }
        {
            OptionDef o = option("onedrive", "OneDrive logs", "Logs and setup leftovers of OneDrive",
                                 {tree(Base::LocalAppData, L"Microsoft\\OneDrive\\logs"),
                                  tree(Base::LocalAppData, L"Microsoft\\OneDrive\\setup\\logs")});
            add(with_program(o, {L"onedrive.exe"}, "OneDrive"));
        }
        {
            OptionDef o = option("googledrive", "Google Drive logs", "Logs and crash reports of Google Drive",
                                 {tree(Base::LocalAppData, L"Google\\DriveFS\\Logs"),
                                  tree(Base::LocalAppData, L"Google\\DriveFS\\Crashpad\\reports")});
            add(with_program(o, {L"googledrivefs.exe"}, "Google Drive"));
        }
        {
            OptionDef o = option("adobe", "Adobe media cache", "Media cache files of Adobe applications",
                                 {tree(Base::RoamingAppData, L"Adobe\\Common\\Media Cache Files"),
                                  tree(Base::RoamingAppData, L"Adobe\\Common\\Media Cache"),
                                  tree(Base::LocalAppData, L"Adobe\\AcroCef\\DC\\Acrobat\\Cache")});
            add(with_program(o, {L"acrobat.exe", L"acrord32.exe", L"photoshop.exe", L"adobe premiere pro.exe"}, "Adobe"));
        }
        {
            OptionDef o = option("itunes", "iTunes leftovers", "Downloaded device software updates and logs of iTunes",
                                 {tree(Base::RoamingAppData, L"Apple Computer\\iTunes\\iPhone Software Updates"),
                                  tree(Base::RoamingAppData, L"Apple Computer\\iTunes\\iPad Software Updates"),
                                  tree(Base::RoamingAppData, L"Apple Computer\\Logs")});
            add(with_program(o, {L"itunes.exe"}, "iTunes"));
        }
        add(electron_app("githubdesktop", "GitHub Desktop", Base::RoamingAppData, L"GitHub Desktop", {L"githubdesktop.exe"}));
        add(electron_app("postman", "Postman", Base::RoamingAppData, L"Postman", {L"postman.exe"}));
        add(app_data("telegram_data", "Telegram data", "Local session and cached messages of Telegram",
                     {tree(Base::RoamingAppData, L"Telegram Desktop\\tdata")}, {L"telegram.exe"}));
        add(app_data("skype_data", "Skype data", "Local message history and media of Skype",
                     {tree(Base::RoamingAppData, L"Microsoft\\Skype for Desktop")}, {L"skype.exe"}));
        add(app_data("whatsapp_data", "WhatsApp data", "Local message cache and session of WhatsApp",
                     {tree(Base::LocalAppData, L"Packages\\5319275A.WhatsAppDesktop_*\\LocalState")}, {L"whatsapp.exe"}));
        add(app_data("signal_data", "Signal data", "Local message cache and session of Signal",
                     {tree(Base::RoamingAppData, L"Signal")}, {L"signal.exe"}));
        // Takes the roaming profiles, which hold mail, accounts and address books. This reaches
        // much further than the "thunderbird" cleaner, which covers caches and cookies alone.
        add(app_data("thunderbird_data", "Thunderbird mail", "Every local mail profile of Thunderbird",
                     {tree(Base::RoamingAppData, L"Thunderbird\\Profiles")}, {L"thunderbird.exe"}));
        add(app_data("viber_data", "Viber data", "Local message history and media of Viber",
                     {tree(Base::RoamingAppData, L"ViberPC")}, {L"viber.exe"}));
        add(app_data("line_data", "LINE data", "Local message cache and data of LINE",
                     {tree(Base::LocalAppData, L"LINE\\Data")}, {L"line.exe"}));
        add(app_data("postman_data", "Postman data", "Local collections, environments and session of Postman",
                     {tree(Base::RoamingAppData, L"Postman")}, {L"postman.exe"}));
        // None of the endings cuts more than " data" here, so the program becomes "OpenAI /
        // Codex", matching the two processes listed. The folders are those of the ChatGPT app; the
        // ".codex" folder in the profile is not among them.
        add(app_data("openai_data", "OpenAI / Codex data", "Local data of the ChatGPT desktop app",
                     {tree(Base::LocalAppData, L"Packages\\OpenAI.ChatGPT-Desktop_*\\LocalCache"),
                      tree(Base::LocalAppData, L"Packages\\OpenAI.ChatGPT-Desktop_*\\LocalState"),
                      tree(Base::RoamingAppData, L"ChatGPT")},
                     {L"chatgpt.exe", L"codex.exe"}));
        // Takes the complete user data folder, so all profiles go at once, with bookmarks, saved
        // passwords and extensions. It includes everything the options of the "google_chrome"
        // cleaner name. The program is cut at " profile" and becomes "Google Chrome".
        add(app_data("google_data", "Google Chrome profile", "All Chrome profile data",
                     {tree(Base::LocalAppData, L"Google\\Chrome\\User Data")}, {L"chrome.exe"}));
        // Covers the vendor's shared roaming folder, including the WeChat logs of the "wechat"
        // option. Received files and chats below Documents are not part of it.
        add(app_data("tencent_data", "Tencent data", "Local data of Tencent apps (WeChat, QQ)",
                     {tree(Base::RoamingAppData, L"Tencent")}, {L"wechat.exe", L"weixin.exe", L"qq.exe"}));
        all.push_back(app);
    }

    {
        CleanerDef user{"user_data_files", "Your folders", "Everything in your personal folders", {}};
        // The six folders differ only in id, name and base, so one table drives the loop and the
        // rules below apply to all alike. A new folder needs just a new row.
        const struct {
            const char* id;
            const char* name;
            Base base;
        } folders[] = {{"user_documents", "Documents", Base::Documents}, {"user_videos", "Videos", Base::Videos},
                       {"user_desktop", "Desktop", Base::Desktop},       {"user_downloads", "Downloads", Base::Downloads},
                       {"user_pictures", "Pictures", Base::Pictures},    {"user_music", "Music", Base::Music}};
        for (const auto& f : folders) {
            // The empty sub makes the target the folder itself with all it contains. These options
            // name no processes, because files in personal folders may be in use by any program.
            OptionDef o = option(f.id, f.name, std::string("Everything in your ") + f.name + " folder", {tree(f.base, L"")});
            // Two marks are set together: destructive, as for application data, and
            // whole_user_folder, which sets these options apart from those that take one program's
            // files.
            o.destructive = true;
            o.whole_user_folder = true;
            // The folder's own settings (its shown name and icon) stay with it.
            o.keep_names = {L"desktop.ini"};
            user.options.push_back(o);
        }
        all.push_back(user);
    }
    return all;
}

}  // namespace

// The list is built on the first call, and C++ guarantees that threads arriving at the same time
// wait for that one build. Callers get a const reference to the same list each time, so pointers
// to its cleaners and options stay valid while the process runs.
const std::vector<CleanerDef>& catalog() {
    static const std::vector<CleanerDef> all = build_catalog();
    return all;
}

// Looks up a key of the form "cleaner.option". In "google_chrome.cache" the dot is at position 13,
// which gives "google_chrome" and "cache". Matching is exact and case-sensitive, and an unknown
// cleaner or option gives an empty OptionRef.
OptionRef find_option(std::string_view key) {
    const auto dot = key.find('.');
    // A key without a dot, including an empty one, cannot name an option. Only the first dot
    // separates, so ids must not contain one: "a.b.c" is read as cleaner "a" and option "b.c".
    if (dot == std::string_view::npos) return {};
    const std::string_view cleaner = key.substr(0, dot);
    const std::string_view option = key.substr(dot + 1);
    // Binding by reference matters here, since the addresses of c and o are returned. A copy made
    // by the loop would be gone when the function returns.
    for (const auto& c : catalog()) {
        if (c.id != cleaner) continue;
        for (const auto& o : c.options)
            if (o.id == option) return {&c, &o};
    }
    return {};
}

// Relies on find_option returning an OptionRef whose option is null when nothing matches.
bool is_known_option_id(std::string_view key) { return find_option(key).option != nullptr; }

// Collects the options marked while the catalog was built, in catalog order. At present these are
// the temporary files, the Recycle Bin, the thumbnails, the shader caches and the cache of the six
// Chromium-family and three Mozilla browsers, 13 in all. Marking another option there is enough to
// include it. The vector is new on each call, but its pointers lead into the shared catalog and
// must not be freed.
std::vector<OptionRef> health_scan_options() {
    std::vector<OptionRef> out;
    for (const auto& c : catalog())
        for (const auto& o : c.options)
            if (o.in_health_scan) out.push_back({&c, &o});
    return out;
}

}  // namespace vorlent::engine
