// The child that the Windows interrupt tests start: it stages a file and appends to a guarded
// one, marks that it is ready, and waits for the console event that ends it.
//   windows_interrupt_child plain|hold|flag|close FINAL GUARDED READY
// plain: the event comes while nothing is held. hold: the child marks itself ready inside a
// hold, commits the staged file and releases the guard in it, then waits outside it. flag: the
// handler only sets the flag, as extract's does, and the child cleans up itself once it sees it;
// close: with that handler, the child has the console window's close delivered to itself, which
// the system ends the process after.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/staged_file.h"
#include "platform/windows/console_events.h"

using sb0::platform::AppendGuard;
using sb0::platform::File;
using sb0::platform::InterruptAction;
using sb0::platform::InterruptsHeld;
using sb0::platform::StagedFile;

namespace {

std::span<const std::uint8_t> Bytes(const char* text) {
  return {reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)};
}

void MarkReady(const char* name) { File::CreateOrEmpty(name).Close(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[1];
  const bool flag = mode == "flag" || mode == "close";
  sb0::platform::InstallInterruptHandlers(flag ? InterruptAction::Flag
                                               : InterruptAction::CleanUpAndExit);
  StagedFile staged = StagedFile::Create(argv[2]);
  staged.Handle().WriteStrict(Bytes("staged bytes"));
  if (flag) {
    MarkReady(argv[4]);
    if (mode == "close") {
      // As the system does: on a thread of its own, and the process ends when it returns.
      std::thread([] {
        sb0::platform::DeliverConsoleEvent(CTRL_CLOSE_EVENT);
        ::ExitProcess(98);
      }).join();
    }
    for (int i = 0; i < 2000 && sb0::platform::InterruptExitStatus() == 0; ++i) ::Sleep(10);
    staged.Discard();
    return sb0::platform::InterruptExitStatus();
  }
  File guarded = File::OpenForUpdate(argv[3]);
  AppendGuard guard(guarded, guarded.Length());
  guarded.Append(Bytes(" appended"));
  if (mode == "hold") {
    InterruptsHeld hold;
    MarkReady(argv[4]);
    // The event comes now; the handler waits for the end of the hold.
    ::Sleep(1000);
    staged.Commit();
    guard.Release();
  } else {
    MarkReady(argv[4]);
  }
  ::Sleep(20000);
  return 99;
}
