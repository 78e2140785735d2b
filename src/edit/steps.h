// The steps of the edit transaction, for the edit library's own sources: refusals thrown and
// caught as data, files locked for the run, staged and put in place, stream files placed inside
// an output directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "edit/grouping.h"
#include "edit/new_part.h"
#include "edit/repack.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/io_error.h"
#include "platform/staged_file.h"

namespace sb0::edit {

// Ends a run with the refusal; the library's entry points turn it into their result.
struct Refused {
  Refusal Why;
};

[[noreturn]] void Refuse(RefusalCode code, const std::string& file, const std::string& text);

// Runs one step; a platform failure becomes a refusal about `file` with the system's reason.
template <typename Step>
auto OnFile(RefusalCode code, const std::string& file, const std::string& what, Step step) {
  try {
    return step();
  } catch (const platform::IoError& failure) {
    Refuse(code, file, what + ": " + platform::FailureReason(failure));
  }
}

// A new file staged beside its final name (NAME.<8 hex>.part), which an interrupt, a failure or
// the end of the run removes unless it was put in place.
platform::StagedFile Stage(const std::string& final);

// Hands the staged file's bytes to the device, so that a crash after the rename finds them.
void Finish(platform::StagedFile& staged);

// Renames the staged file over its final name in one step.
void Commit(platform::StagedFile& staged);

// Refuses an output name that reaches one of the inputs, by identity.
void RefuseInput(const std::string& name, std::span<const platform::FileIdentity> inputs);

// The lock a run holds on a file it reads and changes (or copies), from before its first read
// to after its last change: a second run would read what the first is about to replace.
platform::FileLock LockForTheRun(RefusalCode unreadable, const std::string& name,
                                 const std::string& what, const std::string& held);

// The limits a new sound keeps so that sb0decode reads it back, each refused with its reason:
// where it starts (`what`: "data" or "part"), below 2^31, as sb0decode seeks to it; an in-bank
// sound's WAV file within 4 GiB; a part's DataSize within 32 bits. `about` ("entry 3: ", or
// nothing where the run changes one entry) begins the refusal's text.
void RefusePastSeekLimit(const std::string& file, const std::string& about, const char* what,
                         std::uint64_t start);
void RefuseInBankTooLarge(const std::string& wavFile, std::uint64_t dataBytes);
void RefusePartTooLarge(const std::string& wavFile, std::uint64_t dataSize);

// True when `copy` holds, from its start, the first `length` bytes of `original` (both read
// from their start). Throws platform::IoError.
bool BeginsWith(platform::File& copy, platform::File& original, std::uint64_t length);

// The last level of a name as the file system reads its separators.
std::string BaseName(const std::string& name);

// Where -o writes a stream file whose name stays in the bank's directory: the same name below
// `dir`, its missing levels made. Each level is checked where it really leads (a link inside
// `dir` may point out of it) before the next is made in it, so nothing is made outside `dir`.
std::string StreamTargetInside(const std::string& dir, const std::string& streamName,
                               const ShowName& show);

}  // namespace sb0::edit
