// Reading a streamed part from its stream file: header, lead-in and ADPCM data, in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/adpcm.h"
#include "bank/records.h"
#include "platform/file.h"

namespace sb0::bank {

// How a stream file is looked up by its name. Exact: as the entry names it (sb0decode, and the
// default). LetterCaseWhenUnique (the companion): where the file system tells letter cases apart
// and nothing is at the name, each level that is missing is taken as the one name of its
// directory that differs from it only in ASCII letter case, when there is exactly one: a bank
// made on Windows names "Music.STR" while its file is "music.str". Set once, at start.
enum class StreamNameLookup { Exact, LetterCaseWhenUnique };
void UseStreamNameLookup(StreamNameLookup lookup) noexcept;
// The lookup the program chose (not a scope's).
StreamNameLookup ChosenStreamNameLookup() noexcept;

// Another lookup for the calls of this thread while it lives: a checker that foresees what
// sb0decode reads looks names up as it does.
class ScopedStreamNameLookup {
 public:
  explicit ScopedStreamNameLookup(StreamNameLookup lookup) noexcept;
  ~ScopedStreamNameLookup();
  ScopedStreamNameLookup(const ScopedStreamNameLookup&) = delete;
  ScopedStreamNameLookup& operator=(const ScopedStreamNameLookup&) = delete;

 private:
  std::optional<StreamNameLookup> before_;
};

// The directory part of the bank path (up to and including its last separator; empty when it has
// none) followed by the entry's name: the stream file as the entry names it.
std::string NamedStreamFilePath(const std::string& bankPath, const BankEntry& entry);

// The stream file that is read: NamedStreamFilePath, or with LetterCaseWhenUnique the file that
// differs from it only in letter case, as above.
std::string StreamFilePath(const std::string& bankPath, const BankEntry& entry);

// Opens the stream file of a streamed part for reading (a regular file only). A path that the
// entry's name turns into a network or device-namespace path is a failed open: the bank's own
// directory may be such a path, since the user chose it, but its entries may not make one.
platform::File OpenStreamFile(const std::string& bankPath, const BankEntry& entry);

// The identity of the file OpenStreamFile would read, asked without opening it for reading:
// nothing when the open would be refused before the system is asked (that path is not even
// queried), or when the name reaches no regular file now.
std::optional<platform::FileIdentity> StreamFileIdentity(const std::string& bankPath,
                                                         const BankEntry& entry);

// The part's sizes as the extraction uses them: the body after the 28-byte header (none when
// DataSize is below 28), and the lead-in at its front (never more than the body).
std::uint32_t PartBodyBytes(const BankEntry& entry) noexcept;
std::uint32_t PartLeadInBytes(const StreamHeader& header, std::uint32_t bodyBytes) noexcept;

// The PCM bytes a part adds to its file when its stream file is `streamFileSize` bytes long:
// the lead-in the file delivers, then two 16-bit samples per ADPCM byte it delivers.
std::uint64_t PartPcmBytes(const BankEntry& entry, const StreamHeader& header,
                           std::uint64_t streamFileSize) noexcept;

// The decoder state a part starts from, built from its own header; a step index above 88 is
// taken as 88.
audio::AdpcmState InitialAdpcmState(const StreamHeader& header) noexcept;

// One streamed part, open on its stream file from ReadStreamPart to ReleaseStreamPart. Only the
// bytes the file holds are used: the lead-in is what the file delivers of it, the ADPCM data what
// follows. Every operation throws platform::IoError when the platform refuses it.
class StreamPart {
 public:
  // Opens the stream file with OpenStreamFile, seeks to DataOffset (2^31 or more is refused) and
  // reads the 28-byte header; header bytes the file does not deliver read as 0. A stream file
  // whose identity is one of `refused` (the file the run is writing) fails before a byte of it
  // is read.
  static StreamPart ReadStreamPart(const std::string& bankPath, const BankEntry& entry,
                                   std::span<const platform::FileIdentity> refused = {});
  // The same through a stream file already open, which the parts in it share: the part seeks
  // there itself. With `known`, the header as read before through this file, which is not read
  // again.
  static StreamPart ReadStreamPart(std::shared_ptr<platform::File> file, const BankEntry& entry,
                                   const std::optional<StreamHeader>& known = std::nullopt,
                                   std::span<const platform::FileIdentity> refused = {});

  // The identity of the open stream file.
  platform::FileIdentity Identity() const { return file_->Identity(); }

  const StreamHeader& PartHeader() const noexcept { return header_; }
  bool IsStereo() const noexcept { return header_.Stereo == 1; }
  std::uint32_t BodyBytes() const noexcept { return bodyBytes_; }
  std::uint32_t LeadInBytes() const noexcept { return leadInBytes_; }

  // The next piece of the lead-in, up to buffer.size() bytes; 0 once it is all read.
  std::size_t ReadLeadIn(std::span<std::uint8_t> buffer);

  // Reads the next ADPCM bytes, up to codes.size(), and decodes them into pcm, which must hold
  // two samples per byte of codes; the decoder state carries over from the previous call.
  // Returns the number of samples decoded, 0 once the data is all read. Reads the rest of the
  // lead-in first if the caller has not. A call long enough is decoded on up to the threads
  // SetDecodeThreads allows, with the serial result.
  std::size_t DecodeNext(std::span<std::uint8_t> codes, std::span<std::int16_t> pcm);

  // The threads DecodeNext may use (audio::DecodeAdpcmOnCores); 1, the default, decodes on the
  // caller's thread alone.
  void SetDecodeThreads(unsigned threads) noexcept { decodeThreads_ = threads < 1 ? 1 : threads; }

  // Closes the stream file, or leaves it to the other parts that share it.
  void ReleaseStreamPart();

 private:
  StreamPart() = default;
  void Start(const BankEntry& entry, const std::optional<StreamHeader>& known,
             std::span<const platform::FileIdentity> refused);
  std::size_t ReadBody(std::span<std::uint8_t> buffer, std::uint32_t& left);

  std::shared_ptr<platform::File> file_;
  bool shared_ = false;  // the file is the caller's too
  StreamHeader header_;
  std::uint32_t bodyBytes_ = 0;
  std::uint32_t leadInBytes_ = 0;
  std::uint32_t leadInLeft_ = 0;
  std::uint32_t codesLeft_ = 0;
  audio::AdpcmState state_;
  unsigned decodeThreads_ = 1;
};

}  // namespace sb0::bank
