// The automation socket of a program running under Wine, for a driver on the
// Linux side (scripts/windows journey): on Windows the socket is a named pipe,
// which only a Windows program can open.
//
//   automation_relay.exe NAME     sends the JSON command read on standard
//                                 input to the pipe \\.\pipe\NAME and prints
//                                 the one-line answer
//
// The exit status is 0 when an answer came, 1 otherwise.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fputs("usage : automation_relay.exe NOM < commande.json\n", stderr);
        return 2;
    }
    const std::wstring pipe = std::wstring(L"\\\\.\\pipe\\") + argv[1];
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The program may still be starting: wait for its pipe up to 30 s.
    for (int attempt = 0; attempt < 300 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        handle = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            Sleep(100);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        std::fputs("automation_relay : le programme n'écoute pas\n", stderr);
        return 1;
    }
    std::string command;
    std::getline(std::cin, command);
    command += '\n';
    DWORD written = 0;
    if (!WriteFile(handle, command.data(), DWORD(command.size()), &written, nullptr))
        return 1;
    std::string answer;
    char buffer[65536];
    DWORD read = 0;
    while (answer.empty() || answer.back() != '\n') {
        if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr) || read == 0)
            break;
        answer.append(buffer, read);
    }
    CloseHandle(handle);
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return answer.empty() ? 1 : 0;
}
