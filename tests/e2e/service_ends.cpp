// Tells how each process of a service ends, for the end-to-end harness: the Service Control
// Manager of Wine keeps a service whose process ended "running", and says nothing of its status.
//
//   service_ends.exe <service name>
//
// writes "running <process id>" when a process of the service has started, and "ended <process
// id> <exit status>" when it has ended, one line each, until it is ended itself.

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: service_ends.exe <service name>\n");
        return 2;
    }
    DWORD watched_id = 0;
    HANDLE watched = nullptr;
    // The manager may go on naming a process that has ended.
    DWORD ended_id = 0;
    for (;;) {
        if (watched && WaitForSingleObject(watched, 0) == WAIT_OBJECT_0) {
            DWORD status = 0;
            GetExitCodeProcess(watched, &status);
            std::printf("ended %lu %lu\n", watched_id, status);
            std::fflush(stdout);
            CloseHandle(watched);
            watched = nullptr;
            ended_id = watched_id;
        }
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceW(manager, argv[1], SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                            sizeof status, &needed) &&
            !watched && status.dwProcessId != 0 && status.dwProcessId != ended_id) {
            if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId)) {
                watched = process;
                watched_id = status.dwProcessId;
                std::printf("running %lu\n", watched_id);
                std::fflush(stdout);
            }
        }
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
        Sleep(100);
    }
}
