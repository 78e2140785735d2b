// File status on Windows: GetFileAttributesW, and the handle's own answers for identity and type.
#include "platform/file_status.h"

#include "platform/windows/files.h"
#include "platform/windows/wide.h"
#include "platform/windows/win32.h"

namespace sb0::platform {

namespace {

// The identity and type of a file or directory, asked through a handle that may neither read
// nor write and that does not follow a reparse point.
std::optional<FileStatus> AskHandle(const std::string& name, FileKind kind) {
  const HANDLE handle =
      OpenByName(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return FileStatus{kind, std::nullopt};
  FileStatus status{kind, std::nullopt};
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    status.Kind = FileKind::Other;
  } else if (::GetFileInformationByHandle(handle, &info)) {
    status.Identity = IdentityOf(info);
  }
  ::CloseHandle(handle);
  return status;
}

}  // namespace

std::optional<FileStatus> QueryFileStatus(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (NamesDevice(name)) return FileStatus{FileKind::Other, std::nullopt};
  const SystemName wide(name);
  if (!wide) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (name.find_first_of("*?") != std::string::npos) return std::nullopt;
    // Some names answer no attributes and are listed all the same (a FIFO of the host under
    // Wine): they are there, and they are no file to write.
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW(wide.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    ::FindClose(find);
    return FileStatus{FileKind::Other, std::nullopt};
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FileStatus{FileKind::Link, std::nullopt};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return AskHandle(name, FileKind::Directory);
  return AskHandle(name, FileKind::Regular);
}

std::optional<std::string> ShortAliasOf(const std::string& path) {
  const std::size_t leafStart = path.find_last_of("\\/:") + 1;
  const std::string leaf = path.substr(leafStart);
  if (leaf.empty() || leaf.find_first_of("*?") != std::string::npos || NamesDevice(path)) {
    return std::nullopt;
  }
  const SystemName wide(path);
  if (!wide) return std::nullopt;
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW(wide.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  const std::wstring name = ToWide(leaf);
  const auto same = [&name](const wchar_t* other) {
    return ::CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), other, -1, TRUE) ==
           CSTR_EQUAL;
  };
  // Reached by its own name (in any letter case): no alias.
  if (same(found.cFileName) || found.cAlternateFileName[0] == L'\0') return std::nullopt;
  if (!same(found.cAlternateFileName)) return std::nullopt;
  return FromWide(found.cFileName);
}

std::optional<FileIdentity> QueryReadIdentity(const std::string& name) {
  if (name.empty() || NamesDevice(name)) return std::nullopt;
  // A name without attributes is not opened: it may be a FIFO of the host under Wine.
  const SystemName wide(name);
  if (!wide) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // Opened as the read would open it, reparse points followed, but with no access asked.
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileIdentity> identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    identity = IdentityOf(info);
  }
  ::CloseHandle(handle);
  return identity;
}

}  // namespace sb0::platform
