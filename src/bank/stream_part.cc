// The stream part reader.
#include "bank/stream_part.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "audio/adpcm_on_cores.h"
#include "bank/bank_path.h"
#include "platform/dir_listing.h"
#include "platform/file_status.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"

namespace sb0::bank {

namespace {

// The program-wide choice is atomic because any thread may read it; the per-thread one below is
// empty while no scope is active.
std::atomic<StreamNameLookup> nameLookup{StreamNameLookup::Exact};
thread_local std::optional<StreamNameLookup> scopedLookup;

// A scope on this thread wins over the program's choice.
StreamNameLookup CurrentLookup() noexcept { return scopedLookup.value_or(nameLookup.load()); }

// `name` below `directory` with each missing level taken as the one name of its directory that
// differs from it only in ASCII letter case, where there is exactly one; as it is otherwise.
std::string WithLetterCaseOfTheFiles(const std::string& directory, const std::string& name) {
  // The last lookup, for the many parts of one stream file in a row.
  thread_local std::string lastAsked, lastFound;
  std::string asked = directory + name;
  // A file at the name itself is that file, also one the run has made since the last lookup.
  if (platform::QueryFileStatus(asked)) return asked;
  // Thread-local, so threads do not share answers. The test comes after the status query, so a
  // remembered answer cannot hide a file that now exists at the exact name.
  if (asked == lastAsked) return lastFound;
  std::string found = directory;
  std::size_t start = 0;
  // For "a/b" the levels start at 0 and 2, then start becomes 4 and the loop ends. The <= also
  // lets an empty name or a trailing separator through as an empty level, which is kept as it is.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !platform::IsBankPathSeparator(name[end])) ++end;
    const std::string level = name.substr(start, end - start);
    std::string chosen = level;
    // A level that exists as spelled is kept even if other spellings stand beside it. Empty, "."
    // and ".." levels are never searched for.
    if (!level.empty() && level != "." && level != ".." &&
        !platform::QueryFileStatus(found + level)) {
      std::optional<std::string> only;
      bool many = false;
      // A directory that cannot be listed leaves the level as named, so the later open reports the
      // failure on that path.
      if (const auto names = platform::ListDirectory(found)) {
        const std::string folded = platform::FoldAsciiCase(level);
        for (const std::string& candidate : *names) {
          if (platform::FoldAsciiCase(candidate) != folded) continue;
          // This must run before `only` is overwritten, since it asks whether an earlier candidate
          // matched. With "music.str" and "MUSIC.str" both present, "Music.STR" is ambiguous and
          // stays as it is.
          many = many || only.has_value();
          only = candidate;
        }
      }
      if (only && !many) chosen = *only;
    }
    // The next level is searched below the spelling chosen here: once "Music" has become "music",
    // its files are looked for in "music". The name's own separator is kept.
    found += chosen;
    if (end < name.size()) found.push_back(name[end]);
    start = end + 1;
  }
  lastAsked = std::move(asked);
  lastFound = found;
  return found;
}

// The path a stream file is opened at; nothing when the entry's name makes it a network or
// device-namespace path that the bank's directory is not.
std::optional<std::string> StreamOpenPath(const std::string& bankPath, const BankEntry& entry) {
  // The check uses the path as named and comes before StreamFilePath, whose letter-case search
  // would already query the file system. When the bank path has no directory part, the entry's
  // name is the whole path, so the name alone decides.
  const std::string directory = SplitBankPath(bankPath).Directory;
  std::string path = directory + EntryFileName(entry);
  if (platform::IsNamespacePath(path) && !platform::IsNamespacePath(directory)) return std::nullopt;
  return StreamFilePath(bankPath, entry);
}

}  // namespace

void UseStreamNameLookup(StreamNameLookup lookup) noexcept { nameLookup = lookup; }
StreamNameLookup ChosenStreamNameLookup() noexcept { return nameLookup; }

// The previous value is saved before it is replaced, so scopes nest. A scope must end on the
// thread that made it, in reverse order of creation, because the destructor restores that thread's
// variable.
ScopedStreamNameLookup::ScopedStreamNameLookup(StreamNameLookup lookup) noexcept
    : before_(scopedLookup) {
  scopedLookup = lookup;
}

ScopedStreamNameLookup::~ScopedStreamNameLookup() { scopedLookup = before_; }

std::string NamedStreamFilePath(const std::string& bankPath, const BankEntry& entry) {
  return SplitBankPath(bankPath).Directory + EntryFileName(entry);
}

std::string StreamFilePath(const std::string& bankPath, const BankEntry& entry) {
  // Where the file system ignores case, the plain path already reaches the file and no directory
  // needs listing.
  if (CurrentLookup() == StreamNameLookup::Exact || platform::FileNamesIgnoreCase()) {
    return NamedStreamFilePath(bankPath, entry);
  }
  return WithLetterCaseOfTheFiles(SplitBankPath(bankPath).Directory, EntryFileName(entry));
}

platform::File OpenStreamFile(const std::string& bankPath, const BankEntry& entry) {
  const std::optional<std::string> path = StreamOpenPath(bankPath, entry);
  if (!path) throw platform::IoError::Refusal("a network or device path made by the entry's name");
  return platform::File::OpenForReading(*path);
}

// Takes its path from the same helper as OpenStreamFile, so both apply the same refusal and the
// same letter-case lookup.
std::optional<platform::FileIdentity> StreamFileIdentity(const std::string& bankPath,
                                                         const BankEntry& entry) {
  const std::optional<std::string> path = StreamOpenPath(bankPath, entry);
  if (!path) return std::nullopt;
  return platform::QueryReadIdentity(*path);
}

std::uint32_t PartBodyBytes(const BankEntry& entry) noexcept {
  // The test keeps the unsigned subtraction from wrapping: a DataSize of 20 would otherwise give
  // 4294967288 bytes.
  return entry.DataSize >= kStreamHeaderSize ? entry.DataSize - kStreamHeaderSize : 0;
}

std::uint32_t PartLeadInBytes(const StreamHeader& header, std::uint32_t bodyBytes) noexcept {
  // Only the value 1 means stereo; 2 is counted as mono, as in IsStereo. The product is at most
  // 65535 * 4 = 262140, so it cannot overflow. A stereo lead-in of 100 samples is 400 bytes, cut
  // to 300 in a body of 300.
  const std::uint32_t bytesPerFrame = header.Stereo == 1 ? 4 : 2;
  return std::min(std::uint32_t{header.LeadInSamples} * bytesPerFrame, bodyBytes);
}

std::uint64_t PartPcmBytes(const BankEntry& entry, const StreamHeader& header,
                           std::uint64_t streamFileSize) noexcept {
  const std::uint32_t body = PartBodyBytes(entry);
  const std::uint32_t leadIn = PartLeadInBytes(header, body);
  // Added in 64 bits, so an offset near 2^32 does not wrap to the front of the file.
  const std::uint64_t bodyStart = std::uint64_t{entry.DataOffset} + kStreamHeaderSize;
  const std::uint64_t held = streamFileSize > bodyStart ? streamFileSize - bodyStart : 0;
  const std::uint64_t delivered = std::min<std::uint64_t>(body, held);
  // If the file ends inside the lead-in, no ADPCM byte is delivered. Otherwise, with a body of
  // 1000, a lead-in of 100 and 600 bytes held, the result is 100 + 500 * 4 = 2100.
  if (delivered <= leadIn) return delivered;
  return leadIn + (delivered - leadIn) * 4;
}

audio::AdpcmState InitialAdpcmState(const StreamHeader& header) noexcept {
  audio::AdpcmState state;
  state.Channels[0] = {header.Predictor0, std::min<std::int32_t>(header.StepIndex0, 88)};
  state.Channels[1] = {header.Predictor1, std::min<std::int32_t>(header.StepIndex1, 88)};
  return state;
}

StreamPart StreamPart::ReadStreamPart(const std::string& bankPath, const BankEntry& entry,
                                      std::span<const platform::FileIdentity> refused) {
  StreamPart part;
  // This part alone owns the file: shared_ stays false, so ReleaseStreamPart closes it.
  part.file_ = std::make_shared<platform::File>(OpenStreamFile(bankPath, entry));
  part.Start(entry, std::nullopt, refused);
  return part;
}

StreamPart StreamPart::ReadStreamPart(std::shared_ptr<platform::File> file, const BankEntry& entry,
                                      const std::optional<StreamHeader>& known,
                                      std::span<const platform::FileIdentity> refused) {
  StreamPart part;
  part.file_ = std::move(file);
  // Parts sharing a file also share its position, and only Start seeks. Read one part to its end
  // before starting the next on the same file; interleaved reads would take each other's bytes.
  part.shared_ = true;
  part.Start(entry, known, refused);
  return part;
}

void StreamPart::Start(const BankEntry& entry, const std::optional<StreamHeader>& known,
                       std::span<const platform::FileIdentity> refused) {
  // Compares the identity of the file actually open, not its path, so another name for the same
  // file is caught too. With nothing to refuse, the identity is not asked for.
  if (!refused.empty()) {
    const platform::FileIdentity identity = file_->Identity();
    for (const platform::FileIdentity& other : refused) {
      if (identity == other) throw platform::IoError::Refusal("the file the run is writing");
    }
  }
  file_->Seek(entry.DataOffset);
  // Zeroed first, so a header cut short by the end of the file parses as zeros where bytes are
  // missing.
  std::array<std::uint8_t, kStreamHeaderSize> raw{};
  if (!known) {
    file_->ReadUpTo(raw);
    header_ = ParseStreamHeader(raw);
  } else {
    header_ = *known;
    // Past the header: a seek where the position allows one, else a read as the first time.
    if (entry.DataOffset < platform::kSeekLimit - kStreamHeaderSize) {
      file_->Seek(entry.DataOffset + static_cast<std::uint32_t>(kStreamHeaderSize));
    } else {
      file_->ReadUpTo(raw);
    }
  }
  bodyBytes_ = PartBodyBytes(entry);
  leadInBytes_ = PartLeadInBytes(header_, bodyBytes_);
  leadInLeft_ = leadInBytes_;
  // Cannot go below zero, because PartLeadInBytes never exceeds the body.
  codesLeft_ = bodyBytes_ - leadInBytes_;
  state_ = InitialAdpcmState(header_);
}

// `left` refers to leadInLeft_ or codesLeft_, so one routine counts down both stretches of the
// body.
std::size_t StreamPart::ReadBody(std::span<std::uint8_t> buffer, std::uint32_t& left) {
  const std::size_t want = std::min<std::size_t>(buffer.size(), left);
  const std::size_t got = file_->ReadUpTo(buffer.first(want));
  // The file ending early ends the body: nothing after it is read.
  if (got < want) {
    leadInLeft_ = 0;
    codesLeft_ = 0;
  } else {
    left -= static_cast<std::uint32_t>(got);
  }
  return got;
}

std::size_t StreamPart::ReadLeadIn(std::span<std::uint8_t> buffer) {
  return ReadBody(buffer, leadInLeft_);
}

std::size_t StreamPart::DecodeNext(std::span<std::uint8_t> codes, std::span<std::int16_t> pcm) {
  // Uses `codes` as scratch space and discards what it reads; the ADPCM data starts only after the
  // lead-in. The break matters for an empty buffer, which would otherwise loop forever.
  while (leadInLeft_ > 0) {
    if (ReadBody(codes, leadInLeft_) == 0) break;
  }
  // Each byte becomes two samples, so room for 1000 samples limits the read to 500 bytes even if
  // `codes` is larger.
  const std::size_t got = ReadBody(codes.first(std::min(codes.size(), pcm.size() / 2)), codesLeft_);
  const auto samples = static_cast<std::int32_t>(got * 2);
  audio::DecodeAdpcmOnCores(codes.first(got), pcm, samples, &state_, IsStereo(), decodeThreads_);
  // Counts single samples over both channels: 500 bytes give 1000, which for stereo is 500 per
  // channel.
  return got * 2;
}

void StreamPart::ReleaseStreamPart() {
  // A shared file only loses this part's reference. Clearing the pointer makes a second call do
  // nothing, but the part can no longer read or give its identity.
  if (file_ && !shared_) file_->Close();
  file_.reset();
}

}  // namespace sb0::bank
