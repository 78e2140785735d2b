// The output writer and its sinks.
#include "unpack/output_writer.h"

#include <algorithm>
#include <system_error>

#include "bank/stream_part.h"
#include "platform/error_text.h"
#include "platform/file_size.h"
#include "platform/file_status.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "unpack/output_dir.h"
#include "unpack/output_names.h"

namespace sb0::unpack {

namespace {

// Thrown out of a chunk when the write is cancelled, so that the file is abandoned on the way.
struct Cancelled {};

constexpr std::size_t kReadChunk = 1 << 20;

// Abandons the sink's file unless it was completed, whatever leaves the write.
struct AbandonUnlessDone {
  OutputSink& Sink;
  bool Done = false;
  ~AbandonUnlessDone() {
    if (!Done) Sink.Abandon();
  }
};

std::span<const std::uint8_t> SampleBytes(std::span<const std::int16_t> samples) {
  return {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()};
}

// The header of a file whose data is `dataBytes` long, in the format of its first piece.
audio::WaveHeader HeaderFor(const OutputFile& file, std::uint64_t dataBytes) {
  const bank::BankEntry& first = file.Pieces.front().Entry;
  audio::WaveHeader header;
  audio::SetWaveFormat(header, first.BitsPerSample, first.Channels, first.SampleRate);
  header.DataSize = static_cast<std::uint32_t>(dataBytes);
  header.RiffSize = static_cast<std::uint32_t>(dataBytes + audio::kWaveHeaderSize - 8);
  return header;
}

// The data bytes the file's pieces deliver, worked out before any of it is read: an in-bank
// sound's bytes the bank holds, each part's PCM bytes as its stream file's length gives them.
std::uint64_t PredictDataBytes(const OutputSource& source, const OutputFile& file,
                               OutputResult& reading) {
  if (file.InBank) {
    const std::uint64_t bankSize = platform::QueryFileSize(source.BankPath).value_or(0);
    return KnownDataBytes(file, source.DataAreaStart, bankSize).value_or(0);
  }
  std::uint64_t total = 0;
  for (const OutputPiece& piece : file.Pieces) {
    if (piece.Known.Read) {
      total += KnownPartBytes(piece);
      continue;
    }
    // A part that cannot be read fails as the input it is.
    reading.FailedInput = bank::StreamFilePath(source.BankPath, piece.Entry);
    reading.FailedEntry = piece.Index;
    bank::StreamPart part = bank::StreamPart::ReadStreamPart(source.BankPath, piece.Entry);
    reading.FailedInput.clear();
    const std::uint64_t streamSize =
        platform::QueryFileSize(bank::StreamFilePath(source.BankPath, piece.Entry)).value_or(0);
    total += bank::PartPcmBytes(piece.Entry, part.PartHeader(), streamSize);
    part.ReleaseStreamPart();
  }
  return total;
}

// The bytes one read of the file's pieces takes at most: an in-bank sound's data up to the read
// chunk, a part's bytes up to the code chunk (the whole chunk when parts not listed follow). A
// small file is read through a small buffer, which is cheap to make, in the same reads as
// through a whole chunk.
std::size_t ReadBytesFor(const OutputFile& file, bool partsFollow = false) {
  if (partsFollow && !file.InBank) return kCodeChunk;
  std::uint64_t most = 1;
  for (const OutputPiece& piece : file.Pieces) {
    most = std::max<std::uint64_t>(most, piece.Entry.DataSize);
  }
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(most, file.InBank ? kReadChunk : kCodeChunk));
}

}  // namespace

// The result of a WAV file as its header holds it.
WrittenFile WaveWritten(const audio::WaveHeader& header, std::uint64_t fileBytes) {
  return DescribeWritten(
      OutputFormat::Wav, audio::kPcmFormatTag,
      {header.SampleRate, header.Channels, header.BitsPerSample, header.BlockAlign},
      header.DataSize, fileBytes);
}

std::uint64_t KnownPartBytes(const OutputPiece& piece) noexcept {
  return bank::PartPcmBytes(piece.Entry, piece.Known.Header, piece.Known.StreamSize);
}

std::optional<std::uint64_t> KnownDataBytes(const OutputFile& file, std::uint32_t dataAreaStart,
                                            std::uint64_t bankSize) noexcept {
  if (file.InBank) {
    return bank::InBankBytesHeld(dataAreaStart, file.Pieces.front().Entry, bankSize).value_or(0);
  }
  std::uint64_t total = 0;
  for (const OutputPiece& piece : file.Pieces) {
    if (!piece.Known.Read) return std::nullopt;
    total += KnownPartBytes(piece);
  }
  return total;
}

AtOutputName WhatStandsAt(const std::optional<platform::FileStatus>& status,
                          std::span<const platform::FileIdentity> inputs) noexcept {
  if (!status) return AtOutputName::Free;
  switch (status->Kind) {
    case platform::FileKind::Link:
      return AtOutputName::Link;
    case platform::FileKind::Other:
      return AtOutputName::NotRegular;
    case platform::FileKind::Directory:
      return AtOutputName::Directory;
    case platform::FileKind::Regular:
      break;
  }
  if (status->Identity && platform::IsOneOf(*status->Identity, inputs)) return AtOutputName::Input;
  return AtOutputName::Replaced;
}

void RefuseAtOutputName(AtOutputName found) {
  switch (found) {
    case AtOutputName::Input:
      throw platform::IoError::Refusal("the name is a file the run reads");
    case AtOutputName::Link:
      throw platform::IoError::Refusal("a link, which is neither followed nor replaced");
    case AtOutputName::NotRegular:
      throw platform::IoError::Refusal("not a regular file");
    case AtOutputName::Free:
    case AtOutputName::Replaced:
    case AtOutputName::Directory:  // the system's own refusal says so
      break;
  }
}

std::optional<AliasRenaming> CommitOutput(platform::StagedFile& staged,
                                          std::span<const platform::FileIdentity> inputs) {
  RefuseAtOutputName(WhatStandsAt(platform::QueryFileStatus(staged.FinalName()), inputs));
  // A name that is the short alias of another file (one the run wrote, or the user's) would
  // replace that file: the file takes the next numbered name that is free, and says so.
  std::optional<std::string> aliasOf = platform::ShortAliasOf(staged.FinalName());
  if (!aliasOf) {
    staged.Commit();
    return std::nullopt;
  }
  const std::string& final = staged.FinalName();
  std::size_t leaf = final.size();
  while (leaf > 0 && !platform::IsPathSeparator(final[leaf - 1]) &&
         !platform::IsBankPathSeparator(final[leaf - 1])) {
    --leaf;
  }
  const std::string directory = final.substr(0, leaf), own = final.substr(leaf);
  for (std::int32_t n = 2;; ++n) {
    std::string name = NumberedName(own, n);
    const std::string path = directory + name;
    if (platform::QueryFileStatus(path) || platform::ShortAliasOf(path)) continue;
    staged.CommitAs(path);
    return AliasRenaming{std::move(name), std::move(*aliasOf)};
  }
}

OutputResult OutputWriter::Write(const OutputSource& source, const OutputFile& file,
                                 OutputSink& sink, const WriteControl& control) {
  return Write(source, file, MorePieces(), sink, control);
}

OutputResult OutputWriter::Write(const OutputSource& source, const OutputFile& file,
                                 const MorePieces& more, OutputSink& sink,
                                 const WriteControl& control) {
  OutputResult result;
  OutputResult reading;  // the input being reached, while it is
  try {
    if (sink.LeavesAlone(file)) {
      result.Status = OutputStatus::SkippedExisting;
      return result;
    }
    AbandonUnlessDone guard{sink};
    WritePieces(source, file, more, sink, control, reading);
    result.Written = sink.Complete();
    guard.Done = true;
    result.Status = OutputStatus::Complete;
  } catch (const platform::IoError& failure) {
    result.Status = OutputStatus::Failed;
    result.Cause = FailureCause::Write;
    result.Reason = platform::FailureReason(failure);
    result.FailedInput = std::move(reading.FailedInput);
    result.FailedEntry = reading.FailedEntry;
  } catch (const std::system_error& failure) {
    result.Status = OutputStatus::Failed;
    result.Cause = FailureCause::WriterThread;
    result.Reason = failure.code().message();
  } catch (const Cancelled&) {
    result.Status = OutputStatus::Cancelled;
  }
  return result;
}

void OutputWriter::WritePieces(const OutputSource& source, const OutputFile& file,
                               const MorePieces& more, OutputSink& sink,
                               const WriteControl& control, OutputResult& reading) {
  const ChunkDone chunkDone = [&control](std::size_t bytes) {
    if (control.Progress) control.Progress(bytes);
    if (control.Cancel && control.Cancel->Cancelled()) throw Cancelled{};
  };
  const std::size_t readBytes = ReadBytesFor(file, static_cast<bool>(more));
  const std::span<std::uint8_t> buffer = buffer_.AtLeast(readBytes).first(readBytes);
  sink.Prepare(file);
  const std::uint64_t dataBytes = sink.NeedsLength() ? PredictDataBytes(source, file, reading) : 0;
  if (file.InBank) {
    // The data is reached before the file is begun: a sound that cannot be read makes no file.
    reading.FailedInput = source.BankPath;
    reading.FailedEntry = file.Pieces.front().Index;
    source.Bank.BeginInBankData(source.DataAreaStart, file.Pieces.front().Entry);
    reading.FailedInput.clear();
    sink.Begin(file, dataBytes);
    sink.CopyInBankData(source.Bank, buffer, chunkDone);
    source.Bank.EndInBankData();
    return;
  }
  const OutputPiece* piece = &file.Pieces.front();
  for (std::size_t k = 0; piece != nullptr; ++k) {
    // The first part is read before its file is begun; a later part may not come from the file
    // being written.
    const std::optional<platform::FileIdentity> writing = k == 0 ? std::nullopt : sink.Writing();
    reading.FailedInput = bank::StreamFilePath(source.BankPath, piece->Entry);
    reading.FailedEntry = piece->Index;
    const auto refused =
        writing ? std::span(&*writing, 1) : std::span<const platform::FileIdentity>();
    bank::StreamPart part =
        piece->Known.Read && piece->Known.Stream
            ? bank::StreamPart::ReadStreamPart(piece->Known.Stream, piece->Entry,
                                               piece->Known.Header, refused)
            : bank::StreamPart::ReadStreamPart(source.BankPath, piece->Entry, refused);
    part.SetDecodeThreads(control.DecodeThreads);
    reading.FailedInput.clear();
    if (k == 0) sink.Begin(file, dataBytes);
    sink.AppendPart(part, buffer, chunkDone);
    part.ReleaseStreamPart();
    if (k + 1 < file.Pieces.size()) {
      piece = &file.Pieces[k + 1];
    } else if (more) {
      // The next part is read from the bank's table.
      reading.FailedInput = source.BankPath;
      reading.FailedEntry = piece->Index + 1;
      piece = more();
      reading.FailedInput.clear();
    } else {
      piece = nullptr;
    }
  }
}

// The directory sink.

void DirectorySink::OpenDirectory(const std::string& dirText) {
  dir_ = PrepareSharedOutputDir(dirText);
}

bool KeptUnderNoClobber(const std::string& path) {
  return platform::QueryFileStatus(path).has_value();
}

bool DirectorySink::LeavesAlone(const OutputFile& file) {
  return options_.NoClobber && KeptUnderNoClobber(dir_ + file.Name);
}

void DirectorySink::Prepare(const OutputFile& file) {
  // A streamed file's writer thread is started before its file is made. Its chunks hold what a
  // read of the file's parts decodes to, up to the full chunk: a later file that decodes to more
  // gets a larger appender.
  if (file.InBank) return;
  const std::size_t samples = std::min(kChunkSamples, 2 * ReadBytesFor(file));
  if (appender_ && appender_->ChunkSamples() >= samples) return;
  appender_.reset();
  appender_.emplace(samples);
}

void DirectorySink::Begin(const OutputFile& file, std::uint64_t dataBytes) {
  const bank::BankEntry& first = file.Pieces.front().Entry;
  file_ = &file;
  // Written under a temporary name of its own, which a failure, an interrupt or the exit
  // removes: another run writing the same name has its own.
  staged_ = platform::StagedFile::Create(dir_ + file.Name);
  wave_ = writer_.OpenWave(std::move(staged_->Handle()), first.BitsPerSample, first.Channels,
                           first.SampleRate);
  if (OutputTap* tap = Tap()) {
    tappedHeader_ = audio::SerializeWaveHeader(HeaderFor(file, dataBytes));
    tap->Begin(file, SampleFormatOf(first));
    tap->FileBytes(tappedHeader_);
    feed_.Tap = tap;
    wave_.Observe(&feed_);
  }
  if (!file.InBank) {
    appender_->Begin(wave_);
    appending_ = true;
  }
}

void DirectorySink::CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                                   const ChunkDone& chunkDone) {
  unpack::CopyInBankData(bank, wave_, buffer, chunkDone);
}

void DirectorySink::AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                               const ChunkDone& chunkDone) {
  unpack::AppendPart(part, *appender_, codes, chunkDone);
}

std::optional<platform::FileIdentity> DirectorySink::Writing() const {
  if (!wave_.IsOpen()) return std::nullopt;
  return wave_.Identity();
}

WrittenFile DirectorySink::Complete() {
  if (appending_) {
    appender_->Drain();
    appending_ = false;
  }
  writer_.CloseWave(wave_);
  WrittenFile written = WaveWritten(writer_.Header(), wave_.Length());
  if (OutputTap* tap = Tap()) {
    // The data came out another length than predicted (a file changed under the run): the tap
    // saw another header than the file holds, and says nothing of the file.
    if (audio::SerializeWaveHeader(writer_.Header()) == tappedHeader_) {
      tap->Complete(written);
    } else {
      tap->Abandon();
    }
  }
  written.Renamed = CommitOutput(*staged_, options_.Inputs);
  staged_.reset();
  return written;
}

void DirectorySink::Abandon() noexcept {
  // The writer thread may still hold chunks for the file: it gives them up before the file goes.
  if (appending_) appender_->Abandon();
  appending_ = false;
  if (OutputTap* tap = Tap()) tap->Abandon();
  wave_ = audio::WaveFile{};
  staged_.reset();
}

// The byte sinks.

void ByteSink::CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                              const ChunkDone& chunkDone) {
  while (const std::size_t got = bank.ReadData(buffer)) {
    Put(buffer.first(got));
    if (chunkDone) chunkDone(got);
  }
}

void ByteSink::AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                          const ChunkDone& chunkDone) {
  // Chunks that grow from a page as the part goes on, up to the sink's own, so that a short
  // part (or one whose size field claims more than its file holds) costs small buffers.
  platform::GrowingChunk leadIn(chunkSamples_ * sizeof(std::int16_t), 1);
  for (;;) {
    const std::span<std::uint8_t> bytes = leadIn_.AtLeast(leadIn.Size()).first(leadIn.Size());
    const std::size_t got = part.ReadLeadIn(bytes);
    if (got == 0) break;
    Put(bytes.first(got));
    if (chunkDone) chunkDone(got);
    leadIn.Took(got);
  }
  platform::GrowingChunk samples(std::min(chunkSamples_, 2 * codes.size()), sizeof(std::int16_t));
  for (;;) {
    const std::span<std::int16_t> room = samples_.AtLeast(samples.Size()).first(samples.Size());
    const std::size_t decoded = part.DecodeNext(codes.first(room.size() / 2), room);
    if (decoded == 0) break;
    Put(SampleBytes(room.first(decoded)));
    if (chunkDone) chunkDone(decoded * sizeof(std::int16_t));
    samples.Took(decoded);
  }
}

void StreamSink::Put(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > left_) {
    throw platform::IoError::Refusal("the data is longer than the header says");
  }
  write_(bytes);
  left_ -= bytes.size();
  if (OutputTap* tap = Tap()) {
    tap->FileBytes(bytes);
    tap->SampleBytes(bytes);
  }
}

void StreamSink::Begin(const OutputFile& file, std::uint64_t dataBytes) {
  if (dataBytes > audio::kMaxWaveFileLength - audio::kWaveHeaderSize) {
    throw platform::IoError::Refusal("a WAV file cannot grow past 4 GiB");
  }
  header_ = HeaderFor(file, dataBytes);
  started_ = true;
  const auto header = audio::SerializeWaveHeader(header_);
  write_(header);
  left_ = dataBytes;
  if (OutputTap* tap = Tap()) {
    tap->Begin(file, SampleFormatOf(file.Pieces.front().Entry));
    tap->FileBytes(header);
  }
}

WrittenFile StreamSink::Complete() {
  if (left_ != 0) throw platform::IoError::Refusal("the data is shorter than the header says");
  WrittenFile written =
      WaveWritten(header_, std::uint64_t{header_.DataSize} + audio::kWaveHeaderSize);
  if (OutputTap* tap = Tap()) tap->Complete(written);
  return written;
}

void MemorySink::Begin(const OutputFile& file, std::uint64_t) {
  file_ = &file;
  header_ = HeaderFor(file, 0);
  current_ = File{directory_, file.Name, std::vector<std::uint8_t>(audio::kWaveHeaderSize, 0)};
}

void MemorySink::Put(std::span<const std::uint8_t> bytes) {
  current_->Bytes.insert(current_->Bytes.end(), bytes.begin(), bytes.end());
}

WrittenFile MemorySink::Complete() {
  std::vector<std::uint8_t>& bytes = current_->Bytes;
  const std::uint64_t dataBytes = bytes.size() - audio::kWaveHeaderSize;
  header_.DataSize = static_cast<std::uint32_t>(dataBytes);
  header_.RiffSize = static_cast<std::uint32_t>(dataBytes + audio::kWaveHeaderSize - 8);
  const auto serialized = audio::SerializeWaveHeader(header_);
  std::copy(serialized.begin(), serialized.end(), bytes.begin());
  WrittenFile written = WaveWritten(header_, bytes.size());
  // The file is whole only now: the tap sees it from its completed header on.
  if (OutputTap* tap = Tap()) {
    tap->Begin(*file_, SampleFormatOf(file_->Pieces.front().Entry));
    tap->FileBytes(bytes);
    tap->SampleBytes(std::span(bytes).subspan(audio::kWaveHeaderSize));
    tap->Complete(written);
  }
  files_.push_back(std::move(*current_));
  current_.reset();
  return written;
}

void MemorySink::Abandon() noexcept { current_.reset(); }

}  // namespace sb0::unpack
