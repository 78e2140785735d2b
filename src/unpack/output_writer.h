// The output writer: a walk's output files (an in-bank sound, a group file of streamed parts, one
// part) written to a sink, with the result of each file as data, progress per chunk and a cancel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_appender.h"
#include "audio/wav_writer.h"
#include "bank/bank_reader.h"
#include "bank/records.h"
#include "platform/aligned_buffer.h"
#include "platform/file.h"
#include "platform/staged_file.h"
#include "unpack/transfer.h"

namespace sb0::unpack {

// One entry whose data goes into an output file.
struct OutputPiece {
  std::int32_t Index = 0;  // its place in the bank's table
  bank::BankEntry Entry;
};

// One output file: an in-bank sound (one piece), or streamed parts appended in order (a group
// file, or with --parts one part).
struct OutputFile {
  std::string Name;       // within the sink's directory
  std::string GroupName;  // a part's group file name when the file is the part alone; else empty
  bool InBank = false;
  std::vector<OutputPiece> Pieces;  // never empty
};

// Where the pieces are read from: the bank (open, its table read or being read) and where its
// data area starts.
struct OutputSource {
  const std::string& BankPath;
  bank::Bank& Bank;
  std::uint32_t DataAreaStart = 0;
};

// What a completed file holds.
struct WrittenFile {
  std::uint64_t Bytes = 0;  // header included
  audio::WaveHeader Header;
};

// Receives one file at a time: Prepare, Begin, the chunks, then Complete, or Abandon at any point
// after Prepare. The spaces it hands out are where the writer reads or decodes the next chunk
// straight into, so that no chunk is copied on its way. Every operation but Abandon may throw
// platform::IoError (the file fails), std::system_error (a thread of the sink's cannot start) or
// std::bad_alloc.
class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // True when the file is left alone without a byte of it read (an existing file the sink keeps).
  virtual bool LeavesAlone(const OutputFile&) { return false; }
  // True when Begin needs the length of the data before the header goes out (a sink that cannot
  // go back to complete the header). The writer then reads every part's header first.
  virtual bool NeedsLength() const noexcept { return false; }
  // Before anything of the file is read.
  virtual void Prepare(const OutputFile&) {}
  // The file starts: its format is that of the first piece; `dataBytes` is the predicted length
  // of the data when NeedsLength holds, else 0.
  virtual void Begin(const OutputFile& file, std::uint64_t dataBytes) = 0;
  // In-bank data, appended in the counting form: returns the bytes taken; fewer than given drops
  // the rest of the sound.
  virtual std::size_t PutData(std::span<const std::uint8_t> bytes) = 0;
  // Room for the next piece of a part's lead-in, and its hand-over (`first` starts a lead-in).
  virtual std::span<std::uint8_t> LeadInSpace() = 0;
  virtual void PutLeadIn(std::size_t count, bool first) = 0;
  // Room for the next decoded samples, at least two (what one ADPCM byte decodes to), and their
  // hand-over.
  virtual std::span<std::int16_t> SampleSpace() = 0;
  virtual void PutSamples(std::size_t count) = 0;
  // The file being written, which no later part of it may be read from; nothing when the sink
  // writes no file of the file system.
  virtual std::optional<platform::FileIdentity> Writing() const { return std::nullopt; }
  // The file is whole: complete it and give what it holds.
  virtual WrittenFile Complete() = 0;
  // Gives up the file: nothing of it stays under its final name. Quiet; harmless when no file is
  // begun.
  virtual void Abandon() noexcept = 0;
};

// A request to stop, checked after every chunk: the file being written is abandoned.
class CancelToken {
 public:
  CancelToken() = default;
  // Also cancelled whenever `asked` says so (an interrupt that has come).
  explicit CancelToken(std::function<bool()> asked) : asked_(std::move(asked)) {}
  void Cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const {
    return cancelled_.load(std::memory_order_relaxed) || (asked_ && asked_());
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::function<bool()> asked_;
};

enum class OutputStatus { NotRun, Complete, Failed, SkippedExisting, Cancelled };

// Why a file failed.
enum class FailureCause {
  None,
  Refused,       // refused by its plan before anything was written (the caller's decision)
  Write,         // the platform refused a read or a write, or the sink refused the file
  WriterThread,  // the sink's writer thread could not start
};

struct OutputResult {
  OutputStatus Status = OutputStatus::NotRun;
  WrittenFile Written;  // when Complete
  FailureCause Cause = FailureCause::None;
  std::string Reason;  // the platform's words for a failure
};

// What the writer reports while it writes, and how it is stopped.
struct WriteControl {
  ChunkDone Progress;                   // the bytes each chunk added
  const CancelToken* Cancel = nullptr;  // none: never cancelled
};

// Writes files to sinks. Holds the one buffer the pieces are read through, made by the first
// file that needs it, and kept from file to file.
class OutputWriter {
 public:
  // Writes the file and gives its result; a failure of the platform or the sink is a result,
  // not an exception. Throws std::bad_alloc (the file is abandoned first).
  OutputResult Write(const OutputSource& source, const OutputFile& file, OutputSink& sink,
                     const WriteControl& control = {});

 private:
  void WritePieces(const OutputSource& source, const OutputFile& file, OutputSink& sink,
                   const WriteControl& control);
  std::span<std::uint8_t> Buffer();

  platform::PageAlignedArray<std::uint8_t> buffer_;
};

// The output files of one directory, each staged under a temporary name of its own and renamed
// over its final name only when complete, written through the WAV writer and, for streamed
// parts, a writer thread that writes one chunk while the next is decoded.
class DirectorySink final : public OutputSink {
 public:
  struct Options {
    bool NoClobber = false;  // an existing file is left alone
    // The files the run reads: a name that is one of them is not written.
    std::span<const platform::FileIdentity> Inputs;
  };

  explicit DirectorySink(Options options) : options_(options) {}

  // Creates the missing levels of the directory (shared with other runs: a level another has
  // just made is no failure) and writes the following files into it. Throws platform::IoError.
  void OpenDirectory(const std::string& dirText);
  const std::string& Directory() const noexcept { return dir_; }

  bool LeavesAlone(const OutputFile& file) override;
  void Prepare(const OutputFile& file) override;
  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  std::size_t PutData(std::span<const std::uint8_t> bytes) override;
  std::span<std::uint8_t> LeadInSpace() override;
  void PutLeadIn(std::size_t count, bool first) override;
  std::span<std::int16_t> SampleSpace() override;
  void PutSamples(std::size_t count) override;
  std::optional<platform::FileIdentity> Writing() const override;
  WrittenFile Complete() override;
  void Abandon() noexcept override;

 private:
  Options options_;
  std::string dir_;
  audio::WaveWriter writer_;
  // Started by the first streamed file, so that a thread that cannot start fails that file.
  std::optional<audio::SampleAppender> appender_;
  std::optional<platform::StagedFile> staged_;
  audio::WaveFile wave_;
  bool appending_ = false;  // the appender writes to wave_
};

// Standard output or any other stream that cannot be rewound: the header goes out first with the
// predicted length, and nothing beyond that length is written. A data length that differs from
// the prediction fails the file.
class StreamSink final : public OutputSink {
 public:
  using Write = std::function<void(std::span<const std::uint8_t>)>;
  explicit StreamSink(Write write) : write_(std::move(write)) {}

  // True once a byte has gone out (the header's first).
  bool Started() const noexcept { return started_; }

  bool NeedsLength() const noexcept override { return true; }
  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  std::size_t PutData(std::span<const std::uint8_t> bytes) override;
  std::span<std::uint8_t> LeadInSpace() override;
  void PutLeadIn(std::size_t count, bool first) override;
  std::span<std::int16_t> SampleSpace() override;
  void PutSamples(std::size_t count) override;
  WrittenFile Complete() override;
  void Abandon() noexcept override {}

 private:
  void Out(std::span<const std::uint8_t> bytes);

  Write write_;
  bool started_ = false;
  std::uint64_t left_ = 0;
  audio::WaveHeader header_;
  std::vector<std::uint8_t> leadIn_;
  std::vector<std::int16_t> samples_;
};

// Files kept in memory, for tests and for front ends that want the bytes: a file is there once
// complete, its header filled in as a file's would be.
class MemorySink final : public OutputSink {
 public:
  struct File {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
  };

  // Lead-in pieces of `chunkSamples` * 2 bytes, `chunkSamples` samples at a time (two at least).
  explicit MemorySink(std::size_t chunkSamples = kChunkSamples);

  const std::vector<File>& Files() const noexcept { return files_; }

  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  std::size_t PutData(std::span<const std::uint8_t> bytes) override;
  std::span<std::uint8_t> LeadInSpace() override;
  void PutLeadIn(std::size_t count, bool first) override;
  std::span<std::int16_t> SampleSpace() override;
  void PutSamples(std::size_t count) override;
  WrittenFile Complete() override;
  void Abandon() noexcept override;

 private:
  std::size_t chunkSamples_;
  std::vector<std::uint8_t> leadIn_;
  std::vector<std::int16_t> samples_;
  std::optional<File> current_;
  audio::WaveHeader header_;
  std::vector<File> files_;
};

}  // namespace sb0::unpack
