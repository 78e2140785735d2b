// What the Windows file layer and the status query share.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/windows/win32.h"

namespace sb0::platform {

// A file's identity from what the system tells of an open handle.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) noexcept;

// True when the file system takes the name for a device: a reserved name such as COM1 or
// nul.wav in any directory, or a name in the \\.\ namespace. Found without opening anything,
// since opening a port already changes its lines.
bool NamesDevice(const std::string& name);

// CreateFileW on the name (wide.h's SystemName), with no security attributes and no template;
// INVALID_HANDLE_VALUE with the thread's last error when the name or the open is refused.
HANDLE OpenByName(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags);

}  // namespace sb0::platform
