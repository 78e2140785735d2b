// Output files in FLAC: the peers of the directory sink and the stream sink that encode each
// file through libFLAC as its chunks are read and decoded, tag it with where its sound came from,
// and write a file whose samples FLAC cannot hold exactly as WAV instead. A target of its own,
// which only the companion links: sb0decode never reaches libFLAC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/flac/flac_encoder.h"
#include "platform/file.h"
#include "platform/staged_file.h"
#include "unpack/output_writer.h"

namespace sb0::unpack {

// What every FLAC file of a run gets.
struct FlacOptions {
  int CompressionLevel = audio::kDefaultFlacLevel;  // 0 to 8, as the flac tool's
  std::string Encoder;                              // the ENCODER tag: this tool and its version
};

// The Vorbis comments of a file of the bank at `bankPath`, in order: TITLE (an in-bank sound's
// entry name, else the file's name), ALBUM and SB0_BANK (the bank's file name), SB0_ENTRY (each
// entry's index, in order), SB0_KIND (in_bank, group or part), SB0_STREAM_FILE (each stream
// file the parts are read from, as the table names it, once, in order of first use) and
// ENCODER. A value that is not valid UTF-8 is written in its text form (EscapeBytes).
std::vector<audio::FlacTag> FlacTagsOf(const std::string& bankPath, const OutputFile& file,
                                       const std::string& encoder);

class FlacData;

// The files of one directory, each staged under a temporary name of its own and renamed over its
// final name only when complete (as DirectorySink does, which writes the files planned as WAV).
// A FLAC file is written through a seekable handle, so libFLAC completes its header at the end
// (the MD5 of the samples, the exact frame count, the frame sizes). A tap therefore sees a FLAC
// file's bytes once it is complete, read back from the file before its rename (its samples as
// they are encoded), so that what it hashes is the file as it stays.
class FlacDirectorySink final : public OutputSink {
 public:
  FlacDirectorySink(DirectorySink::Options options, FlacOptions flac);
  ~FlacDirectorySink() override;

  void OpenDirectory(const std::string& dirText) override;
  void OpenBank(const std::string& bankPath) override { bankPath_ = bankPath; }
  bool LeavesAlone(const OutputFile& file) override { return wav_.LeavesAlone(file); }
  // The frame count goes into the header from the start: a long sound gets a seek table.
  bool NeedsLength() const noexcept override { return true; }
  void Prepare(const OutputFile& file) override;
  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  void CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                      const ChunkDone& chunkDone) override;
  void AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                  const ChunkDone& chunkDone) override;
  OutputFormat Format() const noexcept override { return OutputFormat::Flac; }
  std::optional<platform::FileIdentity> Writing() const override;
  WrittenFile Complete() override;
  void Abandon() noexcept override;

 private:
  // Hands the bytes of the file being written to the staged file, a buffer at a time.
  class FileTarget;

  bool WritingWav() const noexcept { return wavFile_; }

  DirectorySink::Options options_;
  FlacOptions flac_;
  DirectorySink wav_;  // the files planned as WAV
  std::string bankPath_;
  std::unique_ptr<FlacData> data_;
  std::unique_ptr<FileTarget> target_;
  std::optional<platform::StagedFile> staged_;
  std::optional<platform::FileIdentity> writing_;  // the staged file's
  bool wavFile_ = false;                           // the file being written goes through wav_
};

// Standard output or any other stream that cannot be rewound, in FLAC: the header goes out with
// the frame count predicted from the length, and a file of up to a MiB is held until its header
// is complete (its MD5 too). A data length that differs from the prediction fails the file. A
// sound FLAC cannot hold exactly goes out as WAV, as StreamSink writes it (WrittenAsWav says
// why).
class FlacStreamSink final : public OutputSink {
 public:
  FlacStreamSink(StreamSink::Write write, FlacOptions flac);
  ~FlacStreamSink() override;

  // True once a byte has gone out.
  bool Started() const noexcept { return started_ || wav_.Started(); }
  // Why the last file begun goes out as WAV; nothing when it is FLAC.
  const std::optional<std::string>& WrittenAsWav() const noexcept { return misfit_; }

  void OpenBank(const std::string& bankPath) override { bankPath_ = bankPath; }
  bool NeedsLength() const noexcept override { return true; }
  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  void CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                      const ChunkDone& chunkDone) override;
  void AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                  const ChunkDone& chunkDone) override;
  OutputFormat Format() const noexcept override { return OutputFormat::Flac; }
  WrittenFile Complete() override;
  void Abandon() noexcept override;

 private:
  StreamSink::Write write_;
  FlacOptions flac_;
  StreamSink wav_;
  std::string bankPath_;
  std::unique_ptr<FlacData> data_;
  std::optional<std::string> misfit_;
  std::uint64_t frames_ = 0;  // the frame count the header gives
  bool started_ = false;
};

}  // namespace sb0::unpack
