#include "app/command_line.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  tarnwick::prepareProcess();
  return tarnwick::runCommandLine(argc, argv);
}
