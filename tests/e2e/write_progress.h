// How far a run that changes files has got, read off the files themselves, for interrupting it
// at a moment the test knows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sb0::e2e {

// Every regular file below a directory (paths relative to it), with its identity and size.
struct FileState {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::uint64_t Size = 0;
};
using FileStates = std::map<std::string, FileState>;
FileStates TakeFileStates(const std::string& root);

// What a run writes, learnt from one left alone: the files it makes or renames over (their
// bytes are written under a staged name, ending in ".part", beside the final one) and the
// files it appends to. On another run of the same command, from the same files, it tells how
// many of those bytes are written so far and whether any of the changes is in place yet.
class WriteProgress {
 public:
  WriteProgress(const FileStates& before, const FileStates& after);

  // The bytes the whole run writes.
  std::uint64_t Total() const { return total_; }
  // Bytes written so far below `root`: staged files in the directories of the made files, and
  // what the appended files have grown by. `before` is the state before this run.
  std::uint64_t Written(const std::string& root, const FileStates& before) const;
  // True while no made file is there under its final name and every appended or renamed-over
  // file is still the one it was: nothing of the change shows yet.
  bool NothingInPlace(const std::string& root, const FileStates& before) const;
  // A staged file is there.
  bool Staging(const std::string& root) const;
  // The files the run changes, sorted.
  std::vector<std::string> Targets() const;

 private:
  std::vector<std::string> made_;      // made or renamed over
  std::vector<std::string> appended_;  // the same file, longer
  std::vector<std::string> stagingDirs_;
  std::uint64_t total_ = 0;
};

}  // namespace sb0::e2e
