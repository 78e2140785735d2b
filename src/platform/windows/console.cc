// Console output on Windows: WriteFile on the standard output or error handle, bytes as they are;
// in the Native path style, text in UTF-8 goes to a console through WriteConsoleW.
#include "platform/console.h"

#include "platform/windows/win32.h"

#include <algorithm>
#include <atomic>

#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

namespace {

// Whether each standard handle is a console, asked once: a query per line costs a round trip to
// the system for every diagnostic of a long report. 0: not asked yet; 1: a console; 2: not.
std::atomic<int> isConsole[2] = {0, 0};

bool IsConsole(HANDLE handle, int which) noexcept {
  int known = isConsole[which].load(std::memory_order_relaxed);
  if (known == 0) {
    DWORD mode = 0;
    known = ::GetConsoleMode(handle, &mode) ? 1 : 2;
    isConsole[which].store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

}  // namespace

void StandardStream::Print(std::string_view bytes) {
  // No CRT stream sits in between, so nothing turns "\n" into CR LF or touches 0xFE.
  const HANDLE out = ::GetStdHandle(which_ == Which::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) {
    throw IoError("no standard stream", static_cast<int>(::GetLastError()));
  }
  if (CurrentPathStyle() == PathStyle::Native && IsConsole(out, which_ == Which::Output ? 0 : 1)) {
    // A console shows characters, not bytes: the UTF-8 text is handed to it as UTF-16, so that
    // it draws every character whatever its code page.
    const std::wstring wide = ToWide(bytes);
    std::size_t written = 0;
    while (written < wide.size()) {
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(wide.size() - written, 1u << 14));
      DWORD put = 0;
      if (!::WriteConsoleW(out, wide.data() + written, ask, &put, nullptr)) {
        throw IoError("console write failed", static_cast<int>(::GetLastError()));
      }
      if (put == 0) throw IoError("console write took nothing", ERROR_WRITE_FAULT);
      written += put;
    }
    return;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(out, bytes.data() + done, ask, &put, nullptr)) {
      throw IoError("console write failed", static_cast<int>(::GetLastError()));
    }
    if (put == 0) throw IoError("console write took nothing", ERROR_WRITE_FAULT);
    done += put;
  }
}

}  // namespace sb0::platform
