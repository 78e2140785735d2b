// Staged files and append guards on POSIX: openat(O_EXCL), renameat and unlinkat on a held
// directory descriptor, ftruncate for the cut-back.
#include "platform/staged_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/cleanup_registry.h"
#include "platform/interrupt.h"
#include "platform/io_error.h"

namespace sb0::platform {

namespace {

// The longest name of a level (NAME_MAX of the common file systems), which the registry's leaf
// holds with its terminator, and the length of ".<8 hex digits>.part".
constexpr std::size_t kLongestName = registry::kLeafSize - 1;
constexpr std::size_t kSuffixLength = 14;

// A name taken by another file is tried again with new digits, this many times in all.
constexpr int kCreateTries = 64;

std::uint32_t RandomDigits() {
  std::uint32_t value = 0;
  std::uint8_t bytes[4];
  ssize_t got;
  do {
    got = ::getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  // Covers a failed call and a short count alike; the bytes are then read afresh from the device.
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    // A kernel without getrandom(2): the device gives the same.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw IoError("cannot draw random digits", errno);
    do {
      got = ::read(fd, bytes, sizeof bytes);
    } while (got < 0 && errno == EINTR);
    // close may overwrite errno, so the read's error is kept first.
    const int error = errno;
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof bytes)) {
      // A short read sets no errno, so EIO stands in for it.
      throw IoError("cannot draw random digits", got < 0 ? error : EIO);
    }
  }
  // The first byte ends up highest: 12 34 56 78 in hex gives 0x12345678.
  for (std::uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

// Removes by leaf within the held directory descriptor, so a directory renamed meanwhile does not
// matter. This also runs inside the signal handler, so it must keep to async-signal-safe calls.
void RemoveStaged(const registry::StagedSlot& slot) noexcept {
  ::unlinkat(static_cast<int>(slot.Directory), slot.Leaf, 0);
}

// Also reached from the signal handler; only an interrupted call is repeated, and any other
// failure is dropped because nobody is left to report it to.
void CutBack(const registry::GuardSlot& slot) noexcept {
  while (::ftruncate(static_cast<int>(slot.Handle), static_cast<off_t>(slot.Length)) != 0 &&
         errno == EINTR) {
  }
}

extern "C" void CleanUpAtExit() { registry::CleanUpEverything(); }

// Files staged or guarded when the process ends through exit() (a return from main included)
// are removed or cut back too.
void WatchExit() {
  // The static initializer runs once per process, so many staged files and guards still register a
  // single exit handler.
  static const bool watched = std::atexit(CleanUpAtExit) == 0;
  (void)watched;
}

std::size_t LeafStart(const std::string& name) noexcept {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// "out.wav" opens ".", "/out.wav" opens "/", and "a/b/out.wav" opens "a/b". O_PATH gives a
// descriptor that serves as a base for the *at calls without needing read permission on the
// directory. The caller owns it.
int OpenDirectoryOf(const std::string& name) {
  const std::size_t leaf = LeafStart(name);
  const std::string directory = leaf == 0 ? "." : leaf == 1 ? "/" : name.substr(0, leaf - 1);
  int fd;
  do {
    fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw IoError("cannot open the directory " + directory, errno);
  return fd;
}

}  // namespace

void registry::CleanUpEverything() noexcept { CleanUp(RemoveStaged, CutBack); }

std::string StagedNameStem(std::string_view finalLeaf) {
  if (finalLeaf.size() + kSuffixLength <= kLongestName) return std::string(finalLeaf);
  std::size_t keep = kLongestName - kSuffixLength;
  // Not inside a UTF-8 character: its continuation bytes go with it.
  while (keep > 0 && (static_cast<unsigned char>(finalLeaf[keep]) & 0xC0) == 0x80) --keep;
  return std::string(finalLeaf.substr(0, keep));
}

StagedFile StagedFile::Create(const std::string& finalName) {
  const std::size_t leafStart = LeafStart(finalName);
  if (leafStart == finalName.size()) {
    throw IoError("cannot create an empty file name " + finalName, ENOENT);
  }
  // A name the file system refuses fails here, before a staged file stands for it.
  if (finalName.size() - leafStart > kLongestName) {
    throw IoError("cannot create " + finalName, ENAMETOOLONG);
  }
  const std::string stem = finalName.substr(0, leafStart) +
                           StagedNameStem(std::string_view(finalName).substr(leafStart));
  WatchExit();
  StagedFile staged;
  staged.finalName_ = finalName;
  const int directory = OpenDirectoryOf(finalName);
  // Created and registered with interrupts held: a handler sees the file registered or absent.
  InterruptsHeld hold;
  const int slot = registry::ClaimStaged();
  if (slot < 0) {
    ::close(directory);
    throw IoError("cannot stage " + finalName + ": too many staged files", EMFILE);
  }
  registry::StagedSlot& entry = registry::Staged(slot);
  for (int attempt = 0;; ++attempt) {
    char suffix[16];
    std::uint32_t digits;
    try {
      digits = RandomDigits();
    } catch (...) {
      ::close(directory);
      registry::Free(entry.State);
      throw;
    }
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(digits));
    std::string name = stem + suffix;
    const char* leaf = name.c_str() + leafStart;
    int fd;
    do {
      fd = ::openat(directory, leaf, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      std::strcpy(entry.Leaf, leaf);
      entry.Directory = directory;
      registry::Publish(entry.State);
      staged.slot_ = slot;
      staged.temporaryName_ = std::move(name);
      staged.file_ = File(fd);
      return staged;
    }
    const int error = errno;
    if (error != EEXIST || attempt + 1 == kCreateTries) {
      ::close(directory);
      registry::Free(entry.State);
      throw IoError("cannot create " + name, error);
    }
  }
}

void StagedFile::Commit() {
  if (slot_ < 0) throw IoError("cannot commit " + finalName_ + ": nothing is staged", ENOENT);
  // Closed before the slot is taken: if Close throws, the entry is untouched and the file is still
  // staged.
  if (file_.IsOpen()) file_.Close();
  registry::StagedSlot& entry = registry::Staged(slot_);
  InterruptsHeld hold;
  // Taking the entry first keeps the clean-up and this rename from both acting on it. When it
  // cannot be taken, slot_ is dropped so that the destructor leaves the slot alone.
  if (!registry::Take(entry.State)) {
    slot_ = -1;
    throw IoError("cannot commit " + finalName_ + ": the staged file was removed", ENOENT);
  }
  const int directory = static_cast<int>(entry.Directory);
  const char* finalLeaf = finalName_.c_str() + LeafStart(finalName_);
  // Both leaves are relative to the same held descriptor, so the rename stays within one
  // directory.
  if (::renameat(directory, entry.Leaf, directory, finalLeaf) != 0) {
    const int error = errno;
    // Puts the entry back with its directory still open, so a later Commit can try again and
    // Discard can still remove the file.
    registry::Publish(entry.State);
    throw IoError("cannot rename " + temporaryName_ + " to " + finalName_, error);
  }
  ::close(directory);
  registry::Free(entry.State);
  slot_ = -1;
}

void StagedFile::Discard() noexcept {
  if (slot_ < 0) return;
  File closing = std::move(file_);
  // slot_ is cleared at once, which makes a second Discard, or the destructor after it, return
  // early.
  registry::StagedSlot& entry = registry::Staged(std::exchange(slot_, -1));
  InterruptsHeld hold;
  if (!registry::Take(entry.State)) return;
  const int directory = static_cast<int>(entry.Directory);
  ::unlinkat(directory, entry.Leaf, 0);
  ::close(directory);
  registry::Free(entry.State);
}

AppendGuard::AppendGuard(File& file, std::uint64_t length) {
  WatchExit();
  // A descriptor of the guard's own: the file's may be closed, and its number given to another
  // file, before the guard cuts back.
  const int own = ::fcntl(file.handle_, F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw IoError("cannot guard a file", errno);
  InterruptsHeld hold;
  slot_ = registry::ClaimGuard();
  if (slot_ < 0) {
    ::close(own);
    throw IoError("cannot guard a file: too many guarded files", EMFILE);
  }
  registry::GuardSlot& entry = registry::Guard(slot_);
  entry.Handle = own;
  entry.Length = length;
  registry::Publish(entry.State);
}

AppendGuard::~AppendGuard() {
  if (slot_ < 0) return;
  registry::GuardSlot& entry = registry::Guard(slot_);
  InterruptsHeld hold;
  if (!registry::Take(entry.State)) return;
  CutBack(entry);
  ::close(static_cast<int>(entry.Handle));
  registry::Free(entry.State);
}

void AppendGuard::Release() noexcept {
  if (slot_ < 0) return;
  registry::GuardSlot& entry = registry::Guard(std::exchange(slot_, -1));
  InterruptsHeld hold;
  if (registry::Take(entry.State)) {
    ::close(static_cast<int>(entry.Handle));
    registry::Free(entry.State);
  }
}

}  // namespace sb0::platform
