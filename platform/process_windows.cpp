#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>

#include "platform/process.h"
#include "platform/wide_text.h"

namespace tarnwick {

// Files are Windows handles, which never take the C library's descriptor numbers, so a
// closed standard stream cannot receive a file. Standard output is binary, so the text is
// byte for byte what the tool prints on Linux, with no carriage return added before "\n".
void prepareProcess() { _setmode(_fileno(stdout), _O_BINARY); }

bool standardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

unsigned long long randomSeed() {
  unsigned long long seed = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof seed,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(narrow(argv[i]));
  return arguments;
}

}  // namespace tarnwick
