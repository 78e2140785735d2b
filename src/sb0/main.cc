// sb0's entry point: one command line run, and exit status 2 for what escapes it.
#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "sb0/command.h"
#include "unpack/bank_walk.h"

int main(int argc, char** argv) {
  sb0::unpack::UseCompanionRules();
  sb0::platform::PrepareProcess();
  sb0::platform::StandardStream out(sb0::platform::StandardStream::Which::Output);
  sb0::platform::StandardStream err(sb0::platform::StandardStream::Which::Error);
  int status = 2;
  try {
    const std::vector<std::string> args = sb0::platform::ProgramArguments(argc, argv);
    status = sb0::RunCommandLine(args, out, err);
  } catch (const std::exception& failure) {
    // Output itself failed, or memory ran out: say so on standard error if that still works.
    try {
      err.Print(std::string("sb0: ") + failure.what() + "\n");
    } catch (...) {
    }
    status = 2;
  }
  sb0::platform::EndProcess(status);
}
