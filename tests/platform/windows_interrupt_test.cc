// Console events in CleanUpAndExit mode on Windows, in a child started with a console of its
// own: the status it ends with, and what it leaves on disk.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/files.h"

namespace {

using sb0::testing::ListDirectory;
using sb0::testing::PathExists;
using sb0::testing::ReadFileBytes;
using sb0::testing::TempDir;
using sb0::testing::ToBytes;
using sb0::testing::WriteFileBytes;

using Names = std::vector<std::string>;

std::string ChildProgram() {
  char self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, length);
  return path.substr(0, path.find_last_of('\\') + 1) + "windows_interrupt_child.exe";
}

struct ChildEnd {
  bool Ended = false;
  DWORD Status = 0;
};

// Starts the child on this process's console, waits until it is ready, sends `event` to every
// process of the console (this one ignores it; 0xFFFFFFFF sends none) and gives how the child
// ended.
ChildEnd InterruptChild(const std::string& mode, const TempDir& dir, DWORD event) {
  // A console of its own, so that the event reaches this process and its children only.
  static const bool console = (::FreeConsole(), ::AllocConsole() != 0);
  if (!console) ADD_FAILURE() << "no console: " << ::GetLastError();
  std::string command = "\"" + ChildProgram() + "\" " + mode + " \"" + (dir / "out.wav") + "\" \"" +
                        (dir / "stream.bin") + "\" \"" + (dir / "ready") + "\"";
  // Ctrl+C processed in the child: a process ignoring it passes that on to the ones it starts.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    ADD_FAILURE() << "cannot start " << command << ": " << ::GetLastError();
    return {};
  }
  ::CloseHandle(process.hThread);
  // Ignored here from now on; set before the start, the child would inherit it.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PathExists(dir / "ready") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ChildEnd end;
  // No event at all: the child delivers its own.
  if (event != 0xFFFFFFFF && !::GenerateConsoleCtrlEvent(event, 0)) {
    ADD_FAILURE() << "no event: " << ::GetLastError();
  }
  if (::WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0) {
    end.Ended = ::GetExitCodeProcess(process.hProcess, &end.Status) != 0;
  } else {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 5000);
  }
  ::CloseHandle(process.hProcess);
  return end;
}

// Ctrl+C only: Wine's GenerateConsoleCtrlEvent refuses Ctrl+Break (ERROR_INVALID_HANDLE).
TEST(WindowsInterrupt, CtrlCRemovesStagedFilesCutsBackAndEndsWith130) {
  TempDir dir;
  WriteFileBytes(dir / "stream.bin", ToBytes("old"));
  const ChildEnd end = InterruptChild("plain", dir, CTRL_C_EVENT);
  ASSERT_TRUE(end.Ended);
  EXPECT_EQ(end.Status, 130u);
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"ready", "stream.bin"}));
  EXPECT_EQ(ReadFileBytes(dir / "stream.bin"), ToBytes("old"));
}

TEST(WindowsInterrupt, TheHandlerWaitsForAHoldToEnd) {
  TempDir dir;
  WriteFileBytes(dir / "stream.bin", ToBytes("old"));
  const ChildEnd end = InterruptChild("hold", dir, CTRL_C_EVENT);
  ASSERT_TRUE(end.Ended);
  EXPECT_EQ(end.Status, 130u);
  // The commit and the release inside the hold stand.
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"out.wav", "ready", "stream.bin"}));
  EXPECT_EQ(ReadFileBytes(dir / "out.wav"), ToBytes("staged bytes"));
  EXPECT_EQ(ReadFileBytes(dir / "stream.bin"), ToBytes("old appended"));
}

// extract's handler sets the flag on Ctrl+C, and the run removes its own staged files.
TEST(WindowsInterrupt, CtrlCWithTheFlagLeavesTheCleanUpToTheRun) {
  TempDir dir;
  WriteFileBytes(dir / "stream.bin", ToBytes("old"));
  const ChildEnd end = InterruptChild("flag", dir, CTRL_C_EVENT);
  ASSERT_TRUE(end.Ended);
  EXPECT_EQ(end.Status, 130u);
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"ready", "stream.bin"}));
}

// Closing the window: the system ends the process once the handler returns, so extract's handler
// cleans up itself and ends it with SIGHUP's status. No program can send this event; the child
// hands it to its own handler as the system would.
TEST(WindowsInterrupt, ClosingTheWindowWithTheFlagStillRemovesTheStagedFiles) {
  TempDir dir;
  WriteFileBytes(dir / "stream.bin", ToBytes("old"));
  const ChildEnd end = InterruptChild("close", dir, 0xFFFFFFFF);
  ASSERT_TRUE(end.Ended);
  EXPECT_EQ(end.Status, 129u);
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"ready", "stream.bin"}));
}

}  // namespace
