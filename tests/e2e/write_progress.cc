// Progress of a run read off its files: staged files, appended bytes, renames.
#include "e2e/write_progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "fixtures/files.h"

namespace sb0::e2e {

namespace {

// lstat does not follow symbolic links, so a link gives nullopt just as a directory or an absent
// path does.
std::optional<FileState> StateOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileState{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size)};
}

// Size is left out on purpose: an append keeps device and inode, while a file renamed over the old
// one brings its own inode.
bool SameFile(const FileState& a, const FileState& b) {
  return a.Device == b.Device && a.Inode == b.Inode;
}

// The slash stays on, so a file name can be joined directly: "a/b.wav" gives "a/", and "b.wav"
// gives an empty string, the root itself.
std::string DirectoryOf(const std::string& relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
}

}  // namespace

FileStates TakeFileStates(const std::string& root) {
  FileStates states;
  for (const std::string& name : testing::ListTree(root)) {
    if (name.ends_with("/")) continue;
    // A file that goes away between the listing and the lstat is left out.
    if (const std::optional<FileState> state = StateOf(root + "/" + name)) states[name] = *state;
  }
  return states;
}

WriteProgress::WriteProgress(const FileStates& before, const FileStates& after) {
  for (const auto& [name, now] : after) {
    const auto was = before.find(name);
    if (was != before.end() && SameFile(was->second, now)) {
      if (now.Size == was->second.Size) continue;
      appended_.push_back(name);
      total_ += now.Size - was->second.Size;
    } else {
      // A replaced file is written afresh, so its whole size counts: 100 bytes replaced by 120 add
      // 120, where an append from 100 to 120 adds 20.
      made_.push_back(name);
      total_ += now.Size;
      const std::string dir = DirectoryOf(name);
      // Each directory is kept once, or Written would count its staged files again for every file
      // made there.
      if (std::find(stagingDirs_.begin(), stagingDirs_.end(), dir) == stagingDirs_.end()) {
        stagingDirs_.push_back(dir);
      }
    }
  }
}

std::uint64_t WriteProgress::Written(const std::string& root, const FileStates& before) const {
  std::uint64_t written = 0;
  for (const std::string& dir : stagingDirs_) {
    // The run may not have created this directory yet.
    if (!testing::IsDirectory(root + "/" + dir)) continue;
    for (const std::string& name : testing::ListDirectory(root + "/" + dir)) {
      if (!name.ends_with(".part")) continue;
      if (const std::optional<FileState> state = StateOf(root + "/" + dir + name)) {
        written += state->Size;
      }
    }
  }
  for (const std::string& name : appended_) {
    const std::optional<FileState> now = StateOf(root + "/" + name);
    const auto was = before.find(name);
    // The sizes are unsigned, so the difference is taken only once the file has grown.
    if (now && was != before.end() && SameFile(*now, was->second) && now->Size > was->second.Size) {
      written += now->Size - was->second.Size;
    }
  }
  return written;
}

bool WriteProgress::NothingInPlace(const std::string& root, const FileStates& before) const {
  for (const std::vector<std::string>* names : {&made_, &appended_}) {
    for (const std::string& name : *names) {
      const std::optional<FileState> now = StateOf(root + "/" + name);
      const auto was = before.find(name);
      // A name new to the run must still be absent; an older one must keep its identity. Growth
      // alone passes, since sizes are not compared.
      const bool same = was == before.end() ? !now : now && SameFile(*now, was->second);
      if (!same) return false;
    }
  }
  return true;
}

bool WriteProgress::Staging(const std::string& root) const {
  for (const std::string& dir : stagingDirs_) {
    if (!testing::IsDirectory(root + "/" + dir)) continue;
    for (const std::string& name : testing::ListDirectory(root + "/" + dir)) {
      // An empty staged file already counts here, though it adds nothing to Written.
      if (name.ends_with(".part")) return true;
    }
  }
  return false;
}

std::vector<std::string> WriteProgress::Targets() const {
  // The constructor puts a name in one list at most, so joining them makes no duplicates.
  std::vector<std::string> targets = made_;
  targets.insert(targets.end(), appended_.begin(), appended_.end());
  std::sort(targets.begin(), targets.end());
  return targets;
}

}  // namespace sb0::e2e
