// The steps the edits of a bank share.
#include "edit/steps.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/wav_writer.h"
#include "platform/directory.h"
#include "platform/file_status.h"
#include "platform/path_rules.h"
#include "platform/resolved_path.h"

namespace sb0::edit {

using Code = RefusalCode;

// Gives the edits their building blocks, in which a failed step or a broken limit leaves as a
// thrown Refused instead of a return value. Platform calls run inside OnFile, which turns an
// IoError into a refusal naming the file, while the limit checks call Refuse themselves;
// BeginsWith alone lets an IoError through. A new file passes through Stage, Finish and Commit in
// that order, so that its bytes are synced before the rename.
void Refuse(Code code, const std::string& file, const std::string& text) {
  throw Refused{Refusal{code, file, text}};
}

platform::StagedFile Stage(const std::string& final) {
  return OnFile(Code::WriteFailed, final, "cannot create the temporary file",
                [&] { return platform::StagedFile::Create(final); });
}

void Finish(platform::StagedFile& staged) {
  OnFile(Code::WriteFailed, staged.TemporaryName(), "cannot finish the temporary file",
         [&] { staged.Handle().Sync(); });
}

void Commit(platform::StagedFile& staged) {
  OnFile(Code::WriteFailed, staged.FinalName(), "cannot put the new file in place",
         [&] { staged.Commit(); });
}

void RefusePastSeekLimit(const std::string& file, const std::string& about, const char* what,
                         std::uint64_t start) {
  // The limit itself is refused too: a start of 2147483647 passes, 2147483648 does not.
  if (start >= platform::kSeekLimit) {
    Refuse(Code::PastSeekLimit, file,
           about + "the new " + what + " would start at byte " + std::to_string(start) +
               ", 2^31 or beyond, where sb0decode cannot seek");
  }
}

void RefuseInBankTooLarge(const std::string& wavFile, std::uint64_t dataBytes) {
  // The header counts towards the limit, so the data alone must stay kWaveHeaderSize bytes below
  // it; a sum equal to the limit passes.
  if (audio::kWaveHeaderSize + dataBytes > audio::kMaxWaveFileLength) {
    Refuse(Code::TooLarge, wavFile, "sb0decode's WAV file of this data would pass 4 GiB");
  }
}

void RefusePartTooLarge(const std::string& wavFile, std::uint64_t dataSize) {
  // Compared while still 64 bits wide, since a narrowed size would have lost its upper bits:
  // 4294967295 passes, 4294967296 is refused.
  if (dataSize > 0xFFFFFFFFu) {
    Refuse(Code::TooLarge, wavFile,
           "the new part's DataSize (" + std::to_string(dataSize) +
               " bytes) would not fit in 32 bits");
  }
}

void RefuseInput(const std::string& name, std::span<const platform::FileIdentity> inputs) {
  if (platform::NamesOneOf(name, inputs)) {
    Refuse(Code::OutputIsInput, name,
           "is one of the inputs: -o writes new copies beside them, --in-place changes them");
  }
}

platform::FileLock LockForTheRun(Code unreadable, const std::string& name, const std::string& what,
                                 const std::string& held) {
  // Two outcomes stay apart: an IoError is refused with the caller's code, an empty result means
  // another holder and becomes Busy.
  std::optional<platform::FileLock> lock =
      OnFile(unreadable, name, what, [&] { return platform::TryLockFile(name); });
  if (!lock) Refuse(Code::Busy, name, held);
  return std::move(*lock);
}

bool BeginsWith(platform::File& copy, platform::File& original, std::uint64_t length) {
  if (copy.Length() < length) return false;
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<std::uint8_t> a(kChunk), b(kChunk);
  copy.Seek(0);
  original.Seek(0);
  for (std::uint64_t left = length; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
    const std::span<std::uint8_t> x = std::span(a).first(want), y = std::span(b).first(want);
    // A short read of either file counts as a difference, so an original with fewer than `length`
    // bytes gives false as well. A length of 0 never gets here and gives true.
    if (copy.ReadUpTo(x) != want || original.ReadUpTo(y) != want) return false;
    if (!std::equal(x.begin(), x.end(), y.begin())) return false;
    left -= want;
  }
  return true;
}

std::string BaseName(const std::string& name) {
  // Walks back to just after the last separator. A name without one comes back whole, and a name
  // ending in one gives an empty string.
  std::size_t start = name.size();
  while (start > 0 && !platform::IsForbiddenInOutputName(name[start - 1])) --start;
  return name.substr(start);
}

std::string StreamTargetInside(const std::string& dir, const std::string& streamName,
                               const ShowName& show) {
  const std::string root =
      OnFile(Code::OutsideOutputDir, dir, "cannot resolve the output directory",
             [&] { return platform::ResolveDirectory(dir); });
  // Levels are added straight onto `dir`, so it must already end in its separator.
  std::string at = dir;
  std::size_t start = 0;
  for (std::size_t i = 0; i < streamName.size(); ++i) {
    if (!platform::IsForbiddenInOutputName(streamName[i])) continue;
    // An empty level, from a leading or doubled separator, is skipped. With '/' as separator,
    // "a//b" closes "a" at index 1, skips index 2 and leaves "b" as the file name.
    if (i > start) {
      at += streamName.substr(start, i - start);
      at += platform::OutDirSeparator();
      // Only a missing level is made; one that exists, perhaps as a link, goes straight to the
      // check below.
      if (platform::QueryAttributes(at) == platform::kNoAttributes) {
        OnFile(Code::OutsideOutputDir, at, "cannot make the stream file's directory",
               [&] { platform::CreateDirectoryLevel(at); });
      }
      const std::string resolved =
          OnFile(Code::OutsideOutputDir, at, "cannot resolve the stream file's directory",
                 [&] { return platform::ResolveDirectory(at); });
      if (!platform::LiesWithin(resolved, root)) {
        Refuse(Code::OutsideOutputDir, at,
               "leads outside the output directory (to " + show(resolved) +
                   "): -o writes only inside it");
      }
    }
    start = i + 1;
  }
  // The rest is the file name, which is added without being created. A name with no separator
  // skips the loop and gives `dir` plus the name.
  return at + streamName.substr(start);
}

}  // namespace sb0::edit
