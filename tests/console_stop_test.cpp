// Windows: Ctrl-C and Ctrl-Break reach a console program as console events, not signals. The
// run must delete its unfinished output and end as Ctrl-C ends a program there.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wide_text.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {


TEST(ConsoleStop, CtrlBreakDeletesTheUnfinishedOutput) {
  ScratchFolder folder;
  // 64 GiB of holes: several seconds of reading, no room on the disk.
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), {{RegionKind::zeros, std::int64_t{64} << 30, 0, 0}}, true));
  std::string tool = TARNWICK_EXECUTABLE;
  if (!tool.empty() && tool[0] == '/') tool.insert(0, "Z:");
  std::wstring command = L"\"" + widen(tool) + L"\" game.wud";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring folderPath = widen(folder.root);
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                             folderPath.c_str(), &startup, &process));
  std::string output = folder.path("game.qpk");
  // The output is written under a temporary name until it is finished.
  EXPECT_TRUE(waitUntil([&] { return !unfinishedOutputsIn(folder.root).empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    GTEST_SKIP() << "no console to send Ctrl-Break through";
  }
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 60000));
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_EQ(0xC000013Au, status);
  EXPECT_FALSE(fileExists(output));
  EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root));
}

}  // namespace
}  // namespace tarnwick::testing
