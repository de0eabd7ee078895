#include <windows.h>
#include <tlhelp32.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/tool/process.h"
#include "platform/wide_text.h"

namespace tarnwick {

// Files are Windows handles, which never take the C library's descriptor numbers, so a
// closed standard stream cannot receive a file. Standard output is binary, so the text is
// byte for byte what the tool prints on Linux, with no carriage return added before "\n".
void prepareProcess() { _setmode(_fileno(stdout), _O_BINARY); }

bool standardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

namespace {

bool isConsole(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != 0;
}

// Whether Explorer started this process: a double-click, or files dropped on the program.
bool startedByExplorer() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  bool explorer = false;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && parent != 0; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) explorer = _wcsicmp(entry.szExeFile, L"explorer.exe") == 0;
  }
  CloseHandle(snapshot);
  return explorer;
}

}  // namespace

void writeStandardOutput(const char* text, std::size_t length) {
  static const bool console = isConsole(STD_OUTPUT_HANDLE);
  if (!console) {
    std::fwrite(text, 1, length, stdout);
    return;
  }
  // The console takes letters, not bytes: what the C library buffered goes first.
  std::fflush(stdout);
  std::wstring letters = widen(std::string(text, length));
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), letters.data(), static_cast<DWORD>(letters.size()), &written,
                nullptr);
}

void holdOwnConsoleWindow() {
  if (!isConsole(STD_INPUT_HANDLE) || !isConsole(STD_OUTPUT_HANDLE)) return;
  // A console that Command Prompt or PowerShell opened lists them too; one opened for this
  // program alone lists only it, and closes with it. Only Explorer's starts count: a program
  // run from another system's terminal (under Wine) has a console of its own as well.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1 || !startedByExplorer()) return;
  const wchar_t line[] = L"Press Enter to close this window.";
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(wcslen(line)), &written, nullptr);
  wchar_t typed[64];
  DWORD read = 0;
  ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), typed, 64, &read, nullptr);
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(narrow(argv[i]));
  return arguments;
}

}  // namespace tarnwick
