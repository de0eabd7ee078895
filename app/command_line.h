// The program's entry: arguments, usage, direction, output naming, and the whole run.
#pragma once

namespace tarnwick {

// Runs the tool on its arguments (argv[0] is the program name) and returns the exit status.
int runCommandLine(int argc, const char* const* argv);

}  // namespace tarnwick
