// Process set-up and end on Windows.
#include "platform/process.h"

#include "platform/windows/win32.h"

#include <cwchar>

#include "platform/path_rules.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

void PrepareProcess() noexcept {
  // A drive without a medium or a refused network name then fails the call instead of asking the
  // user in a message box; a console tool has nobody to answer it.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A standard output handle that names nothing open is dropped, so that it can never come to
  // mean a file the tool opens later; console writes then fail.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetLastError(NO_ERROR);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_UNKNOWN &&
      ::GetLastError() != NO_ERROR) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
  }
}

void EndProcess(int status) noexcept {
  // A console event that comes now finds the run over: it is ignored rather than handled on a
  // thread the system would start in a process that is ending.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  ::ExitProcess(static_cast<UINT>(status));
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (CurrentPathStyle() != PathStyle::Native) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  const wchar_t* line = ::GetCommandLineW();
  std::u16string_view text;
  if (line != nullptr) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    text = std::u16string_view(reinterpret_cast<const char16_t*>(line), std::wcslen(line));
  }
  std::vector<std::string> arguments;
  for (const std::u16string& argument : SplitWindowsCommandLine(text)) {
    arguments.push_back(FromWide(
        std::wstring_view(reinterpret_cast<const wchar_t*>(argument.data()), argument.size())));
  }
  return arguments;
}

}  // namespace sb0::platform
