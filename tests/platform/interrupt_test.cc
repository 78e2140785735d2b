// Interrupts and the exit hook, each in a forked child that stages a file and guards an append:
// what the child's end leaves on disk and the status it ends with.
#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/files.h"
#include "platform/file.h"
#include "platform/staged_file.h"

namespace sb0::platform {
namespace {

using testing::Bytes;
using testing::ListDirectory;
using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteFileBytes;

using Names = std::vector<std::string>;

const Bytes kOld = PatternBytes(300, 7);
const Bytes kAdded = PatternBytes(4000, 8);

// Runs `body` in a child and gives its exit status; -1 when it did not exit (a signal ended it).
// The body ends the child itself; one that returns exits 99. A child that hangs (a handler
// waiting for a hold that never ends) is ended by SIGALRM after 20 seconds.
int RunChild(const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    body();
    ::_exit(99);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The usual state of a run at the moment it is ended: a staged file half written and an
// existing file appended to under a guard.
struct RunState {
  explicit RunState(const TempDir& dir)
      : staged(StagedFile::Create(dir / "out.wav")),
        stream(File::OpenForUpdate(dir / "stream.bin")),
        guard(stream, stream.Length()) {
    staged.Handle().WriteStrict(PatternBytes(2000, 1));
    stream.Append(kAdded);
  }
  StagedFile staged;
  File stream;
  AppendGuard guard;
};

TEST(Interrupt, CleanUpAndExitRemovesStagedFilesCutsBackAndExitsWithTheSignalsStatus) {
  const struct {
    const char* what;
    int signal;
    int status;
  } kCases[] = {{"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130}, {"SIGHUP", SIGHUP, 129}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir / "stream.bin", kOld);
    const int status = RunChild([&] {
      InstallInterruptHandlers(InterruptAction::CleanUpAndExit);
      RunState run(dir);
      ::raise(c.signal);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ListDirectory(dir.Path()), Names{"stream.bin"});
    EXPECT_EQ(ReadFileBytes(dir / "stream.bin"), kOld);
  }
}

TEST(Interrupt, ASignalDuringAHoldIsHandledWhenTheHoldEnds) {
  TempDir dir;
  WriteFileBytes(dir / "stream.bin", kOld);
  const int status = RunChild([&] {
    InstallInterruptHandlers(InterruptAction::CleanUpAndExit);
    StagedFile other = StagedFile::Create(dir / "other.wav");
    RunState run(dir);
    {
      InterruptsHeld hold;
      ::kill(::getpid(), SIGTERM);
      // Had the handler run here, neither the commit nor the release would happen.
      run.staged.Commit();
      run.guard.Release();
      if (InterruptExitStatus() != 0) ::_exit(98);
    }
    ::_exit(97);  // the handler exits as the hold ends
  });
  EXPECT_EQ(status, 143);
  // The commit and the release inside the hold stand; the file staged outside it is removed.
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"out.wav", "stream.bin"}));
  EXPECT_EQ(ReadFileBytes(dir / "out.wav"), PatternBytes(2000, 1));
  Bytes grown = kOld;
  grown.insert(grown.end(), kAdded.begin(), kAdded.end());
  EXPECT_EQ(ReadFileBytes(dir / "stream.bin"), grown);
}

TEST(Interrupt, TheHandlerInAnotherThreadWaitsForAHoldToEnd) {
  TempDir dir;
  WriteFileBytes(dir / "stream.bin", kOld);
  const int status = RunChild([&] {
    InstallInterruptHandlers(InterruptAction::CleanUpAndExit);
    RunState run(dir);
    const pthread_t main = ::pthread_self();
    std::thread worker([&] {
      InterruptsHeld hold;
      // The signal goes to the main thread, which handles it at once, while this thread is
      // still in the middle of its commit.
      ::pthread_kill(main, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      run.staged.Commit();
      run.guard.Release();
    });
    worker.join();
    ::_exit(97);  // the handler ends the process before the join returns
  });
  EXPECT_EQ(status, 143);
  EXPECT_EQ(ListDirectory(dir.Path()), (Names{"out.wav", "stream.bin"}));
  EXPECT_EQ(ReadFileBytes(dir / "stream.bin").size(), kOld.size() + kAdded.size());
}

TEST(Interrupt, FlagOnlySetsTheStatusAndLeavesTheFilesToTheRun) {
  TempDir dir;
  WriteFileBytes(dir / "stream.bin", kOld);
  const int status = RunChild([&] {
    InstallInterruptHandlers(InterruptAction::Flag);
    RunState run(dir);
    if (InterruptExitStatus() != 0) ::_exit(98);
    ::raise(SIGHUP);
    // The run goes on and sees the flag; its files are still there for it to clean up.
    const bool staged = testing::PathExists(run.staged.TemporaryName());
    const bool grown = run.stream.Length() == kOld.size() + kAdded.size();
    ::_exit(staged && grown ? InterruptExitStatus() : 96);
  });
  EXPECT_EQ(status, 129);
}

TEST(Interrupt, ExitRemovesStagedFilesAndCutsBackGuardedOnes) {
  TempDir dir;
  WriteFileBytes(dir / "stream.bin", kOld);
  const int status = RunChild([&] {
    // No interrupt handler: the exit hook alone cleans up.
    RunState run(dir);
    std::exit(3);
  });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"stream.bin"});
  EXPECT_EQ(ReadFileBytes(dir / "stream.bin"), kOld);
}

}  // namespace
}  // namespace sb0::platform
