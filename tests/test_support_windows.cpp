// Running the built tool on Windows: through the command interpreter, with standard output
// read in binary so carriage returns arrive as the tool wrote them.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/wide_text.h"
#include "tests/test_support.h"

namespace tarnwick::testing {
namespace {

// Backslashes throughout, and a Unix path (the build folder, seen from Wine) on the drive that
// maps "/".
std::string windowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path.insert(0, "Z:");
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string quoted(const std::string& word) { return "\"" + word + "\""; }


}  // namespace

ProgramRun runTarnwick(const std::string& folder, const std::vector<std::string>& args) {
  // cmd /c takes the whole line when it starts and ends with a quote.
  std::string command = "\"cd /d ";
  command += quoted(windowsPath(folder));
  command += " && ";
  command += quoted(windowsPath(TARNWICK_EXECUTABLE));
  for (const std::string& arg : args) {
    command += ' ';
    command += quoted(arg);
  }
  command += '"';
  std::fflush(nullptr);
  FILE* pipe = _wpopen(widen(command).c_str(), L"rb");
  if (pipe == nullptr) std::abort();
  ProgramRun run;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, got);
  run.status = _pclose(pipe) & 0xFF;
  return run;
}

std::string captureOutput(const std::function<void()>& work) {
  std::fflush(stdout);
  // Not tmpfile(): the C library there names its files by a counter of each process, so tests
  // running side by side collide.
  ScratchFolder folder;
  FILE* capture = _wfopen(widen(folder.path("stdout")).c_str(), L"w+b");
  if (capture == nullptr) std::abort();
  int saved = _dup(_fileno(stdout));
  _dup2(_fileno(capture), _fileno(stdout));
  _setmode(_fileno(stdout), _O_BINARY);  // as the tool's own set-up leaves it
  work();
  std::fflush(stdout);
  _dup2(saved, _fileno(stdout));
  _close(saved);
  std::fseek(capture, 0, SEEK_SET);
  std::string text;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) text.append(buffer, got);
  std::fclose(capture);
  return text;
}

}  // namespace tarnwick::testing
