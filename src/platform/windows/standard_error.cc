// Diagnostics output on Windows: WriteFile on the standard error handle, bytes as they are.
#include "platform/standard_error.h"

#include "platform/windows/win32.h"

#include <algorithm>

#include "platform/io_error.h"

namespace sb0::platform {

// Writes all the bytes by repeated WriteFile calls, each starting where the last one stopped, and
// throws IoError when a call fails.
void StandardError::Print(std::string_view bytes) {
  const HANDLE out = ::GetStdHandle(STD_ERROR_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) {
    throw IoError("no standard error", static_cast<int>(::GetLastError()));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile counts in a DWORD, so one request is capped at 1 GiB: 3 GiB take at least three
    // calls.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(out, bytes.data() + done, ask, &put, nullptr)) {
      throw IoError("standard error write failed", static_cast<int>(::GetLastError()));
    }
    // A success that took 0 bytes would otherwise repeat this loop forever.
    if (put == 0) throw IoError("standard error write took nothing", ERROR_WRITE_FAULT);
    done += put;
  }
}

}  // namespace sb0::platform
