// Staged files and append guards on Windows: CREATE_NEW, then rename and removal by held handle.
#define _CRT_RAND_S
#include "platform/staged_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/cleanup_registry.h"
#include "platform/interrupt.h"
#include "platform/io_error.h"
#include "platform/windows/files.h"
#include "platform/windows/wide.h"
#include "platform/windows/win32.h"

namespace sb0::platform {

namespace {

// A name taken by another file is tried again with new digits, this many times in all.
constexpr int kCreateTries = 64;

int LastError() noexcept { return static_cast<int>(::GetLastError()); }

HANDLE AsHandle(std::intptr_t value) noexcept { return reinterpret_cast<HANDLE>(value); }
std::intptr_t FromHandle(HANDLE handle) noexcept { return reinterpret_cast<std::intptr_t>(handle); }

std::uint32_t RandomDigits() {
  unsigned int value = 0;
  // rand_s draws from the system's generator and needs no seed.
  const errno_t error = ::rand_s(&value);
  if (error != 0) throw IoError("cannot draw random digits", ERROR_GEN_FAILURE);
  return value;
}

// The system's own rename by handle: it takes a name relative to a directory handle, which the
// Win32 form turns into a path from the current directory first. Looked up at run time, so that
// the programs import no DLL beyond the ones every Windows has loaded.
struct IoStatusBlock {
  union {
    LONG Status;
    void* Pointer;
  };
  ULONG_PTR Information;
};
using SetInformationFileCall = LONG(NTAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);
using StatusToErrorCall = ULONG(NTAPI*)(LONG);
constexpr int kFileRenameInformation = 10;

// The request to rename a file to `leaf` in the directory held by `directory`. Made before the
// staged file's slot is taken: nothing between taking it and giving it back may fail on memory,
// or a failed commit would leave the slot taken and the file behind.
std::vector<unsigned char> RenameRequest(HANDLE directory, const std::wstring& leaf) {
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + sizeof(WCHAR) * leaf.size());
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = directory;
  rename->FileNameLength = static_cast<DWORD>(sizeof(WCHAR) * leaf.size());
  std::memcpy(rename->FileName, leaf.data(), sizeof(WCHAR) * leaf.size());
  return buffer;
}

// Renames the file held by `file` as the request says; 0 or the system's error code.
int RenameInDirectory(HANDLE file, std::vector<unsigned char>& buffer) noexcept {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  const auto setInformation = reinterpret_cast<SetInformationFileCall>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtSetInformationFile")));
  const auto statusToError = reinterpret_cast<StatusToErrorCall>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (setInformation == nullptr || statusToError == nullptr) return ERROR_PROC_NOT_FOUND;
  IoStatusBlock status{};
  const LONG result = setInformation(file, &status, buffer.data(),
                                     static_cast<ULONG>(buffer.size()), kFileRenameInformation);
  return result >= 0 ? 0 : static_cast<int>(statusToError(result));
}

// The name is removed when the handle closes, even while the writer's own handle is open
// (POSIX semantics, Windows 10 and later, and Wine): an interrupted run's process may end after
// its parent has seen it end, and the name must be gone by then. Where the system lacks that, the
// file goes when its last handle closes, as the process ends.
void MarkForRemoval(HANDLE handle) noexcept {
  struct DispositionEx {
    ULONG Flags;
  };
  constexpr ULONG kDelete = 0x1, kPosixSemantics = 0x2, kIgnoreReadOnly = 0x10;
  constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  DispositionEx removeNow{kDelete | kPosixSemantics | kIgnoreReadOnly};
  if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &removeNow, sizeof removeNow)) {
    return;
  }
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
}

void RemoveStaged(const registry::StagedSlot& slot) noexcept {
  MarkForRemoval(AsHandle(slot.Handle));
  ::CloseHandle(AsHandle(slot.Handle));
}

void CutBack(const registry::GuardSlot& slot) noexcept {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(slot.Length);
  if (::SetFilePointerEx(AsHandle(slot.Handle), at, nullptr, FILE_BEGIN)) {
    ::SetEndOfFile(AsHandle(slot.Handle));
  }
}

void CleanUpAtExit() { registry::CleanUpEverything(); }

// Files staged or guarded when the process ends through exit() (a return from main included)
// are removed or cut back too.
void WatchExit() {
  static const bool watched = std::atexit(CleanUpAtExit) == 0;
  (void)watched;
}

std::size_t LeafStart(const std::string& name) noexcept {
  const std::size_t separator = name.find_last_of("\\/:");
  return separator == std::string::npos ? 0 : separator + 1;
}

HANDLE OpenDirectoryOf(const std::string& name) {
  const std::size_t leaf = LeafStart(name);
  std::string directory = name.substr(0, leaf);
  // "dir\" is opened as "dir"; a root ("\", "C:\") and a drive's own directory ("C:") as they are.
  if (directory.empty()) {
    directory = ".";
  } else if (directory.size() > 1 && directory.back() != ':' &&
             directory[directory.size() - 2] != ':') {
    directory.pop_back();
  }
  // Shared for delete: the directory may still be renamed or moved while the file is staged.
  const HANDLE handle =
      OpenByName(directory, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                 FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    throw IoError("cannot open the directory " + directory, LastError());
  }
  return handle;
}

}  // namespace

void registry::CleanUpEverything() noexcept { CleanUp(RemoveStaged, CutBack); }

std::string StagedNameStem(std::string_view finalLeaf) {
  // The longest name of a level, in UTF-16 characters, and the length of ".<8 hex>.part".
  constexpr std::size_t kLongestName = 255, kSuffixLength = 14;
  std::wstring wide = ToWide(finalLeaf);
  if (wide.size() + kSuffixLength <= kLongestName) return std::string(finalLeaf);
  std::size_t keep = kLongestName - kSuffixLength;
  // Not between the two halves of a surrogate pair.
  if (wide[keep] >= 0xDC00 && wide[keep] <= 0xDFFF) --keep;
  wide.resize(keep);
  return FromWide(wide);
}

StagedFile StagedFile::Create(const std::string& finalName) {
  const std::size_t leafStart = LeafStart(finalName);
  if (leafStart == finalName.size()) {
    throw IoError("cannot create an empty file name " + finalName, ERROR_PATH_NOT_FOUND);
  }
  const std::string stem = finalName.substr(0, leafStart) +
                           StagedNameStem(std::string_view(finalName).substr(leafStart));
  WatchExit();
  StagedFile staged;
  staged.finalName_ = finalName;
  const HANDLE directory = OpenDirectoryOf(finalName);
  // Created and registered with interrupts held: the handler sees the file registered or absent.
  InterruptsHeld hold;
  const int slot = registry::ClaimStaged();
  if (slot < 0) {
    ::CloseHandle(directory);
    throw IoError("cannot stage " + finalName + ": too many staged files",
                  ERROR_TOO_MANY_OPEN_FILES);
  }
  registry::StagedSlot& entry = registry::Staged(slot);
  const auto fail = [&](const std::string& what, int error) {
    ::CloseHandle(directory);
    registry::Free(entry.State);
    throw IoError(what, error);
  };
  for (int attempt = 0;; ++attempt) {
    char suffix[16];
    unsigned digits = 0;
    try {
      digits = RandomDigits();
    } catch (const IoError& error) {
      fail(error.what(), error.Code());
    }
    std::snprintf(suffix, sizeof suffix, ".%08x.part", digits);
    std::string name = stem + suffix;
    // Delete access and delete sharing: the held duplicate renames or removes the file by
    // handle while the writer still has it open.
    const HANDLE handle = OpenByName(name, GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle != INVALID_HANDLE_VALUE) {
      File file(handle);
      HANDLE held = nullptr;
      if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &held, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
        const int error = LastError();
        FILE_DISPOSITION_INFO remove{};
        remove.DeleteFile = TRUE;
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
        fail("cannot stage " + name, error);
      }
      // The clean-up removes the file by its handle: the registry's leaf is not needed here.
      entry.Directory = FromHandle(directory);
      entry.Handle = FromHandle(held);
      registry::Publish(entry.State);
      staged.slot_ = slot;
      staged.temporaryName_ = std::move(name);
      staged.file_ = std::move(file);
      return staged;
    }
    const int error = LastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
        attempt + 1 == kCreateTries) {
      fail("cannot create " + name, error);
    }
  }
}

namespace {
constexpr int kRenameTries = 100;
constexpr DWORD kRenamePauseMs = 10;
}  // namespace

void StagedFile::Commit() {
  if (slot_ < 0) {
    throw IoError("cannot commit " + finalName_ + ": nothing is staged", ERROR_FILE_NOT_FOUND);
  }
  if (file_.IsOpen()) file_.Close();
  // The final name within the held directory, in the system's UTF-16.
  const std::wstring leaf = ToWide(std::string_view(finalName_).substr(LeafStart(finalName_)));
  if (leaf.empty()) throw IoError("cannot rename to " + finalName_, ERROR_INVALID_NAME);

  registry::StagedSlot& entry = registry::Staged(slot_);
  std::vector<unsigned char> request = RenameRequest(AsHandle(entry.Directory), leaf);
  InterruptsHeld hold;
  if (!registry::Take(entry.State)) {
    slot_ = -1;
    throw IoError("cannot commit " + finalName_ + ": the staged file was removed",
                  ERROR_FILE_NOT_FOUND);
  }
  // A process that has the final name open, even for a moment (another run that looks at its
  // lock, a virus scanner, an indexer), makes the system refuse to replace it: the rename is
  // tried again for about a second before the refusal counts.
  int error = 0;
  for (int attempt = 0; attempt < kRenameTries; ++attempt) {
    if (attempt > 0) ::Sleep(kRenamePauseMs);
    error = RenameInDirectory(AsHandle(entry.Handle), request);
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
  }
  if (error != 0) {
    registry::Publish(entry.State);
    throw IoError("cannot rename " + temporaryName_ + " to " + finalName_, error);
  }
  ::CloseHandle(AsHandle(entry.Handle));
  ::CloseHandle(AsHandle(entry.Directory));
  registry::Free(entry.State);
  slot_ = -1;
}

void StagedFile::Discard() noexcept {
  if (slot_ < 0) return;
  { File closing = std::move(file_); }
  registry::StagedSlot& entry = registry::Staged(std::exchange(slot_, -1));
  InterruptsHeld hold;
  if (!registry::Take(entry.State)) return;
  RemoveStaged(entry);
  ::CloseHandle(AsHandle(entry.Directory));
  registry::Free(entry.State);
}

AppendGuard::AppendGuard(File& file, std::uint64_t length) {
  WatchExit();
  // A handle of the guard's own: the file's may be closed, and its value given to another file,
  // before the guard cuts back.
  HANDLE own = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), file.handle_, ::GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    throw IoError("cannot guard a file", static_cast<int>(::GetLastError()));
  }
  InterruptsHeld hold;
  slot_ = registry::ClaimGuard();
  if (slot_ < 0) {
    ::CloseHandle(own);
    throw IoError("cannot guard a file: too many guarded files", ERROR_TOO_MANY_OPEN_FILES);
  }
  registry::GuardSlot& entry = registry::Guard(slot_);
  entry.Handle = FromHandle(own);
  entry.Length = length;
  registry::Publish(entry.State);
}

AppendGuard::~AppendGuard() {
  if (slot_ < 0) return;
  registry::GuardSlot& entry = registry::Guard(slot_);
  InterruptsHeld hold;
  if (!registry::Take(entry.State)) return;
  CutBack(entry);
  ::CloseHandle(AsHandle(entry.Handle));
  registry::Free(entry.State);
}

void AppendGuard::Release() noexcept {
  if (slot_ < 0) return;
  registry::GuardSlot& entry = registry::Guard(std::exchange(slot_, -1));
  InterruptsHeld hold;
  if (registry::Take(entry.State)) {
    ::CloseHandle(AsHandle(entry.Handle));
    registry::Free(entry.State);
  }
}

}  // namespace sb0::platform
