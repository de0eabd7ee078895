// What the process sets up before it opens anything, and what it asks of its surroundings.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick {

// Opens any of the standard descriptors 0, 1 and 2 that is closed on the null device, so no
// file of the run can take a standard descriptor's number and receive the messages. Ignores
// SIGPIPE and SIGXFSZ: a closed standard output or a file-size limit then shows as a failed
// write (which the run reports) instead of killing the process mid-file.
void prepareProcess();

// Whether standard output is a terminal, where every message is written through at once.
bool standardOutputIsTerminal();

// Writes UTF-8 text to standard output: its bytes as they are, or, on a Windows console, as
// the letters they spell, so names with non-ASCII letters show right there too.
void writeStandardOutput(const char* text, std::size_t length);

// When the program was started in a console window of its own (from Explorer: a double-click
// or files dropped on it), says so in one line and waits for Enter, so the window does not
// close before the result can be read. Elsewhere, and whenever standard input or output is
// redirected, returns at once.
void holdOwnConsoleWindow();

#ifdef _WIN32
// The program's arguments, which Windows hands over in UTF-16, as UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace tarnwick
