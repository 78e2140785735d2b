// Directory listings on POSIX: opendir(3) and readdir(3).
#include "platform/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/glob.h"
#include "platform/io_error.h"

namespace sb0::platform {

namespace {
// Deleter for the unique_ptr that owns a directory stream, so the stream is closed on every way
// out, a throw in the middle of ReadDirectory included. unique_ptr doesn't call it for a null
// pointer, so a failed opendir never reaches closedir.
struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Needs a mode that came from lstat: stat follows links, so its mode would never give Link.
FileKind KindOf(mode_t mode) noexcept {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}
}  // namespace

// Nullopt means the directory could not be opened; an empty one gives an empty vector. Names come
// in readdir's order, unsorted.
std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir.get())) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

std::vector<DirectoryItem> ReadDirectory(const std::string& directory) {
  const std::string path = directory.empty() ? "." : directory;
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
  if (!dir) throw IoError("cannot list " + path, errno);
  std::vector<DirectoryItem> items;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Without this reset, an error left over from an earlier call would turn a normal end into a
    // throw.
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) throw IoError("cannot list " + path, errno);
      break;
    }
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // Stays Other for FIFOs, sockets and devices, and for an untyped entry whose lstat fails, for
    // instance because it has been removed since.
    FileKind kind = FileKind::Other;
    switch (item->d_type) {
      case DT_REG:
        kind = FileKind::Regular;
        break;
      case DT_DIR:
        kind = FileKind::Directory;
        break;
      case DT_LNK:
        kind = FileKind::Link;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the type to a query of the name.
        struct stat st {};
        // path is never empty here, so back() is valid: "/" and "a" give "/a", "." and "a" give
        // "./a".
        const std::string at = path.back() == '/' ? path + name : path + "/" + name;
        if (::lstat(at.c_str(), &st) == 0) kind = KindOf(st.st_mode);
        break;
      }
      default:
        break;
    }
    items.push_back({std::move(name), kind});
  }
  return items;
}

bool FileNamesIgnoreCase() noexcept { return false; }

bool OperandsCarryWildcards() noexcept { return false; }

bool WildcardMatches(std::string_view pattern, std::string_view name) {
  return GlobMatch(pattern, name, [](char a, char b) { return a == b; });
}

}  // namespace sb0::platform
