#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/tool/console.h"
#include "platform/tool/process.h"

#ifdef _WIN32
// Windows hands the arguments over in UTF-16; inside, paths are UTF-8 like everywhere else.
int wmain(int argc, wchar_t** argv) {
  tarnwick::prepareProcess();
  std::vector<std::string> arguments = tarnwick::utf8Arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  int status = tarnwick::runCommandLine(argc, pointers.data());
  tarnwick::flushMessages();
  tarnwick::holdOwnConsoleWindow();
  return status;
}
#else
int main(int argc, char** argv) {
  tarnwick::prepareProcess();
  return tarnwick::runCommandLine(argc, argv);
}
#endif
