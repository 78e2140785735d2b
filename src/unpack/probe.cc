// The probes of an inspection.
#include "unpack/probe.h"

#include <algorithm>
#include <array>

#include "bank/bank_path.h"
#include "bank/stream_part.h"
#include "platform/creation.h"
#include "platform/dir_listing.h"
#include "platform/directory.h"
#include "platform/file_size.h"
#include "platform/file_status.h"
#include "platform/path_rules.h"
#include "unpack/output_dir.h"

namespace sb0::unpack {

namespace {
// Gathers facts about a bank, its stream files and the output directory and hands them back as
// values. The data and stream probes catch IoError themselves and return it beside what they had
// found until then. Sound data is read to its end in chunks through a ProbeBuffers, which must
// serve one probe at a time because each read overwrites the same memory. ProbeStreamFile can
// leave its file open, and ReadStreamPartProbe then reads parts through that handle.
constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kCodeChunk = 1 << 16;
}  // namespace

bool Location::operator==(const Location& other) const {
  if (Key != other.Key) return false;
  // Identities match two spellings of one existing directory. If either side has none, the texts
  // must be equal.
  if (Directory && other.Directory) return *Directory == *other.Directory;
  return DirectoryText == other.DirectoryText;
}

Location LocationOf(const std::string& path) {
  // The last separating character wins, so the directory text keeps it at its end. A path without
  // one gives an empty text, and the query below is then for ".", the current directory.
  std::size_t leafStart = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (platform::IsForbiddenInOutputName(path[i])) leafStart = i + 1;
  }
  Location location;
  location.DirectoryText = path.substr(0, leafStart);
  location.Key = platform::FileNameKey(std::string_view(path).substr(leafStart));
  // "." after the directory's text reaches the directory through a link to it, as the run does.
  location.Directory = platform::QueryIdentity(location.DirectoryText + ".");
  return location;
}

std::vector<std::string> CaseVariants(const std::string& path) {
  const auto [directory, leaf] = bank::SplitBankPath(path);
  std::vector<std::string> variants;
  if (leaf.empty()) return variants;
  const std::optional<std::vector<std::string>> names = platform::ListDirectory(directory);
  if (!names) return variants;
  const std::string folded = platform::FoldAsciiCase(leaf);
  for (const std::string& name : *names) {
    // The exact name is left out, so an entry already spelled as on disk is not its own variant.
    if (name != leaf && platform::FoldAsciiCase(name) == folded)
      variants.push_back(directory + name);
  }
  // Makes the result independent of the order in which the directory is listed.
  std::sort(variants.begin(), variants.end());
  return variants;
}

OutputDirProbe ProbeOutputDir(const std::optional<std::string>& outDir) {
  OutputDirProbe probe;
  if (outDir) probe.Prefix = NormalisedOutputDir(*outDir);
  for (const std::string& level : OutputDirLevels(probe.Prefix)) {
    // Exists still holds the outcome of the level before this one. With only "a" present of a, b
    // and c, "a" and "b" are queried, "b" is found missing, and "c" is taken as missing without a
    // query.
    const bool parentExists = probe.Exists;
    const std::uint32_t attributes =
        parentExists ? platform::QueryAttributes(level) : platform::kNoAttributes;
    if (attributes == platform::kNoAttributes) {
      probe.Exists = false;  // this level and the ones inside it are created
      probe.Refusal = platform::RefusalToCreate(level, parentExists);
      if (!probe.Refusal.empty()) {
        probe.RefusedLevel = level;
        break;
      }
    } else if ((attributes & platform::kDirectoryAttribute) == 0) {
      probe.Exists = false;
      probe.NotADirectory = level;
      break;
    }
  }
  if (probe.Exists) probe.NoNewFiles = platform::RefusalToCreateIn(probe.Prefix);
  return probe;
}

std::uint32_t ProbeEntryTableStart(const std::string& bankPath, const bank::BankHeader& header) {
  // A size that cannot be had counts as 0, and a file shorter than the header gives its own
  // length.
  const std::uint64_t bankSize = platform::QueryFileSize(bankPath).value_or(0);
  const auto afterHeader =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(bankSize, bank::kBankHeaderSize));
  return bank::EntryTableStart(afterHeader, header);
}

std::span<std::uint8_t> ProbeBuffers::Bytes(std::uint64_t bytes) {
  // The limit is applied in 64 bits, before the cast could cut a large count. Callers size their
  // chunks by the same limit, so the span is long enough for the part they take with first().
  return bytes_.AtLeast(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kReadChunk)));
}

// An ADPCM byte holds two 4-bit codes, each giving one sample: 65536 bytes need room for 131072
// samples.
std::span<std::int16_t> ProbeBuffers::Pcm(std::size_t codes) { return pcm_.AtLeast(codes * 2); }

InBankDataProbe ReadInBankData(bank::Bank& bank, std::uint32_t dataAreaStart,
                               const bank::BankEntry& entry, ProbeBuffers& buffers) {
  InBankDataProbe probe;
  try {
    bank.BeginInBankData(dataAreaStart, entry);
    platform::GrowingChunk chunk(kReadChunk, 1);
    for (;;) {
      const std::size_t got = bank.ReadData(buffers.Bytes(chunk.Size()).first(chunk.Size()));
      if (got == 0) break;
      // Counted after each read, so a failure later on still leaves the bytes delivered before it.
      probe.Delivered += got;
      chunk.Took(got);
    }
    bank.EndInBankData();
  } catch (const platform::IoError& failure) {
    probe.Failure = failure;
  }
  return probe;
}

std::optional<bank::BankEntry> EntryRereader::Entry(std::int32_t index) {
  // Worked out in 64 bits so that a high index cannot wrap round to an earlier record. A negative
  // index gives a meaningless offset here, which the next line rejects before it is used.
  const std::uint64_t at = std::uint64_t{tableStart_} + std::uint64_t(index) * bank::kBankEntrySize;
  if (index < 0 || at >= platform::kSeekLimit) return std::nullopt;
  try {
    // If opening throws, file_ stays empty and the next call tries again. Once open, the file
    // serves all later calls.
    if (!file_) file_.emplace(platform::File::OpenForReading(bankPath_));
    file_->Seek(static_cast<std::uint32_t>(at));
    std::array<std::uint8_t, bank::kBankEntrySize> raw{};
    // A record cut off by the end of the file counts as no entry.
    if (file_->ReadUpTo(raw) != raw.size()) return std::nullopt;
    return bank::ParseBankEntry(raw);
  } catch (const platform::IoError&) {
    return std::nullopt;
  }
}

StreamFileProbe ProbeStreamFile(const std::string& bankPath, const std::string& path,
                                const bank::BankEntry& entry, bool keepOpen) {
  StreamFileProbe probe;
  probe.Path = path;
  probe.Where = LocationOf(path);
  try {
    platform::File file = bank::OpenStreamFile(bankPath, entry);
    probe.Identity = file.Identity();
    if (keepOpen) {
      // The length is taken before the handle is moved from on the next line.
      probe.Size = file.Length();
      probe.Open = std::make_shared<platform::File>(std::move(file));
    } else {
      file.Close();
      probe.Size = platform::QueryFileSize(path);
    }
    // Set last, so a throw from any step above leaves it false, even if the identity was already
    // stored.
    probe.Opened = true;
  } catch (const platform::IoError& failure) {
    probe.Failure = failure;
  }
  return probe;
}

bool OpenFileBudget::Take() noexcept {
  int left = left_.load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange reloads `left`, and the loop tests it again, so the count never drops
    // below zero here. With one handle left and two threads asking, one gets it and the other sees
    // 0 and returns false.
    if (left_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

StreamPartProbe ReadStreamPartProbe(const std::string& bankPath, const bank::BankEntry& entry,
                                    ProbeBuffers& buffers,
                                    const std::shared_ptr<platform::File>& open) {
  StreamPartProbe probe;
  try {
    bank::StreamPart part = open ? bank::StreamPart::ReadStreamPart(open, entry)
                                 : bank::StreamPart::ReadStreamPart(bankPath, entry);
    probe.Header = part.PartHeader();
    probe.BodyBytes = part.BodyBytes();
    platform::GrowingChunk leadIn(kReadChunk, 1);
    for (;;) {
      // The lead-in is read until it gives nothing before any code is decoded. Its bytes are added
      // as they are, being PCM already.
      const std::size_t got = part.ReadLeadIn(buffers.Bytes(leadIn.Size()).first(leadIn.Size()));
      if (got == 0) break;
      probe.PcmBytes += got;
      leadIn.Took(got);
    }
    platform::GrowingChunk codes(kCodeChunk, 1);
    for (;;) {
      const std::size_t samples = part.DecodeNext(buffers.Bytes(codes.Size()).first(codes.Size()),
                                                  buffers.Pcm(codes.Size()));
      if (samples == 0) break;
      // A sample is two bytes of PCM, while two samples come from one code byte. 1000 samples
      // therefore add 2000 to the count and report 500 bytes taken to the chunk.
      probe.PcmBytes += samples * 2;
      codes.Took(samples / 2);
    }
    part.ReleaseStreamPart();
  } catch (const platform::IoError& failure) {
    probe.Failure = failure;
  }
  return probe;
}

}  // namespace sb0::unpack
