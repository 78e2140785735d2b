// Console output on Windows: WriteFile on the standard output or error handle, bytes as they are.
#include "platform/console.h"

#include "platform/windows/win32.h"

#include <algorithm>

#include "platform/io_error.h"

namespace sb0::platform {

void StandardStream::Print(std::string_view bytes) {
  // No CRT stream sits in between, so nothing turns "\n" into CR LF or touches 0xFE.
  const HANDLE out = ::GetStdHandle(which_ == Which::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) {
    throw IoError("no standard stream", static_cast<int>(::GetLastError()));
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
