// Console output on Windows: WriteFile on the standard output or error handle, bytes as they are;
// in the Native path style, text in UTF-8 goes to a console through WriteConsoleW.
#include "platform/console.h"

#include "platform/windows/win32.h"

#include <algorithm>

#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

void StandardStream::Print(std::string_view bytes) {
  // No CRT stream sits in between, so nothing turns "\n" into CR LF or touches 0xFE.
  const HANDLE out = ::GetStdHandle(which_ == Which::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) {
    throw IoError("no standard stream", static_cast<int>(::GetLastError()));
  }
  DWORD mode = 0;
  if (CurrentPathStyle() == PathStyle::Native && ::GetConsoleMode(out, &mode)) {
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
