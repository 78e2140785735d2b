// The output writer: a walk's output files (an in-bank sound, a group file of streamed parts, one
// part) written to a sink, with the result of each file as data, progress per chunk and a cancel.
#pragma once

#include <algorithm>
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
#include "bank/stream_part.h"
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

// Receives one file at a time: Prepare, Begin, the pieces, then Complete, or Abandon at any
// point after Prepare. Each piece is moved into the file by the sink itself, in chunks, so that a
// sink reads or decodes straight into the place its bytes are written from: no chunk is copied
// on its way, and there is one virtual call per piece. Every operation but Abandon may throw
// platform::IoError (the file fails), std::system_error (a thread of the sink's cannot start) or
// std::bad_alloc; so may `chunkDone`, which stops the piece.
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
  // Appends the in-bank data ReadData delivers (BeginInBankData called), read through `buffer`;
  // a write that takes fewer bytes than given (no failure) drops the rest of the sound.
  virtual void CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                              const ChunkDone& chunkDone) = 0;
  // Appends the part's lead-in, then its samples decoded from up to codes.size() ADPCM bytes at a
  // time (at most kCodeChunk).
  virtual void AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                          const ChunkDone& chunkDone) = 0;
  // The file being written, which no later part of it may be read from; nothing when the sink
  // writes no file of the file system.
  virtual std::optional<platform::FileIdentity> Writing() const { return std::nullopt; }
  // The file is whole: complete it and give what it holds.
  virtual WrittenFile Complete() = 0;
  // Gives up the file after a failure or a cancel. What stays of it is the sink's rule: the
  // directory sink keeps nothing under its final name, sb0decode's keeps what was written. Quiet;
  // harmless when no file is begun.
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

enum class OutputStatus {
  NotRun,           // not reached: the run stopped before it
  Complete,         // whole under its final name
  Failed,           // nothing of it is there; Cause says why
  SkippedExisting,  // an existing file the sink left alone
  Cancelled,        // stopped in the middle, nothing of it kept
};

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
  // The input whose reading failed (a stream file, the bank); empty when the output failed.
  std::string FailedInput;
  std::int32_t FailedEntry = 0;  // the entry read from it
};

// What the writer reports while it writes, and how it is stopped.
struct WriteControl {
  ChunkDone Progress;                   // the bytes each chunk added
  const CancelToken* Cancel = nullptr;  // none: never cancelled
};

// The parts of a streamed file that follow the ones it lists, for a file written while the
// bank's table is still read: each call gives the next part, valid until the following call, or
// null after the last. It may throw as the bank reader does.
using MorePieces = std::function<const OutputPiece*()>;

// Writes files to sinks. Holds the one buffer the pieces are read through, made by the first
// file that needs it, grown by a file that needs more, and kept from file to file.
class OutputWriter {
 public:
  // Writes the file and gives its result; a failure of the platform or the sink is a result,
  // not an exception. Throws std::bad_alloc (the file is abandoned first).
  OutputResult Write(const OutputSource& source, const OutputFile& file, OutputSink& sink,
                     const WriteControl& control = {});
  // The same for a streamed file whose parts after its listed ones come from `more`, asked after
  // the last listed part is written and after each part it gives. Not for a sink that
  // NeedsLength: the length it is given counts only the listed parts.
  OutputResult Write(const OutputSource& source, const OutputFile& file, const MorePieces& more,
                     OutputSink& sink, const WriteControl& control = {});

 private:
  void WritePieces(const OutputSource& source, const OutputFile& file, const MorePieces& more,
                   OutputSink& sink, const WriteControl& control, OutputResult& reading);

  platform::GrowingBuffer<std::uint8_t> buffer_;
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
  void CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                      const ChunkDone& chunkDone) override;
  void AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                  const ChunkDone& chunkDone) override;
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

// A sink that takes a file's bytes in order, as they come, each once: the chunks are read and
// decoded into buffers of its own, `chunkSamples` samples (two at least) or twice as many lead-in
// bytes at a time, and fewer where a part's codes decode to fewer.
class ByteSink : public OutputSink {
 public:
  explicit ByteSink(std::size_t chunkSamples)
      : chunkSamples_(std::max<std::size_t>(2, chunkSamples)) {}

  void CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                      const ChunkDone& chunkDone) final;
  void AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                  const ChunkDone& chunkDone) final;

 protected:
  // The next bytes of the file's data.
  virtual void Put(std::span<const std::uint8_t> bytes) = 0;

 private:
  std::size_t chunkSamples_;
  platform::GrowingBuffer<std::uint8_t> leadIn_;
  platform::GrowingBuffer<std::int16_t> samples_;
};

// Standard output or any other stream that cannot be rewound: the header goes out first with the
// predicted length, and nothing beyond that length is written. A data length that differs from
// the prediction fails the file.
class StreamSink final : public ByteSink {
 public:
  using Write = std::function<void(std::span<const std::uint8_t>)>;
  explicit StreamSink(Write write) : ByteSink(kChunkSamples), write_(std::move(write)) {}

  // True once a byte has gone out (the header's first).
  bool Started() const noexcept { return started_; }

  bool NeedsLength() const noexcept override { return true; }
  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  WrittenFile Complete() override;
  void Abandon() noexcept override {}

 private:
  void Put(std::span<const std::uint8_t> bytes) override;

  Write write_;
  bool started_ = false;
  std::uint64_t left_ = 0;
  audio::WaveHeader header_;
};

// Files kept in memory, for tests and for front ends that want the bytes: a file is there once
// complete, its header filled in as a file's would be.
class MemorySink final : public ByteSink {
 public:
  struct File {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
  };

  explicit MemorySink(std::size_t chunkSamples = kChunkSamples) : ByteSink(chunkSamples) {}

  const std::vector<File>& Files() const noexcept { return files_; }

  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  WrittenFile Complete() override;
  void Abandon() noexcept override;

 private:
  void Put(std::span<const std::uint8_t> bytes) override;

  std::optional<File> current_;
  audio::WaveHeader header_;
  std::vector<File> files_;
};

}  // namespace sb0::unpack
