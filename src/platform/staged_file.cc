// What a staged file is on every OS: a move-only owner of one registry slot.
#include "platform/staged_file.h"

#include <utility>

namespace sb0::platform {

// The slot decides who owns the staged file: exchanging it for -1 leaves the source's destructor
// nothing to discard.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporaryName_(std::move(other.temporaryName_)),
      finalName_(std::move(other.finalName_)),
      slot_(std::exchange(other.slot_, -1)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // Whatever this object still stages must go first: once slot_ is overwritten, nothing here
    // could remove that file or free its slot.
    Discard();
    file_ = std::move(other.file_);
    temporaryName_ = std::move(other.temporaryName_);
    finalName_ = std::move(other.finalName_);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

StagedFile::~StagedFile() { Discard(); }

File& StagedFile::Handle() noexcept { return file_; }
const std::string& StagedFile::TemporaryName() const noexcept { return temporaryName_; }
const std::string& StagedFile::FinalName() const noexcept { return finalName_; }

void StagedFile::CommitAs(const std::string& finalName) {
  // Set before Commit, which takes the target's leaf from finalName_; a throw leaves the new name
  // in place.
  finalName_ = finalName;
  Commit();
}

}  // namespace sb0::platform
