// sb0decode: unpacks the sounds of a sound bank into PCM WAV files.
#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "sb0decode/program.h"

int main(int argc, char** argv) {
  sb0::platform::PrepareProcess();
  sb0::platform::StandardStream console(sb0::platform::StandardStream::Which::Output);
  int status = 1;
  try {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    status = sb0::decode::RunProgram(args, console);
  } catch (const std::exception& failure) {
    // Reached only when console output itself failed; report it there if that still works.
    try {
      console.Print(std::string("Unhandled failure: ") + failure.what() + "\r\n");
    } catch (...) {
    }
  } catch (...) {
    try {
      console.Print("Unhandled failure\r\n");
    } catch (...) {
    }
  }
  sb0::platform::EndProcess(status);
}
