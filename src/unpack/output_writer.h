// The output writer: a walk's output files (an in-bank sound, a group file of streamed parts, one
// part) written to a sink, with the result of each file as data, progress per chunk and a cancel.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
#include "platform/file_status.h"
#include "platform/staged_file.h"
#include "unpack/output_format.h"
#include "unpack/probe.h"
#include "unpack/transfer.h"

namespace sb0::unpack {

// One entry whose data goes into an output file.
struct OutputPiece {
  OutputPiece() = default;
  OutputPiece(std::int32_t index, const bank::BankEntry& entry, KnownPart known = {})
      : Index(index), Entry(entry), Known(std::move(known)) {}

  std::int32_t Index = 0;  // its place in the bank's table
  bank::BankEntry Entry;
  // A streamed part as its plan read it: its header is not read again, nor its stream file opened
  // again while the plan holds it open.
  KnownPart Known;
};

// One output file: an in-bank sound (one piece), or streamed parts appended in order (a group
// file, or with --parts one part).
struct OutputFile {
  std::string Name;       // within the sink's directory
  std::string GroupName;  // a part's group file name when the file is the part alone; else empty
  bool InBank = false;
  std::vector<OutputPiece> Pieces;  // never empty
  // The container its name was planned in: a sink of another format writes it in this one (a
  // file that format cannot hold exactly is planned as WAV).
  OutputFormat Format = OutputFormat::Wav;
};

// The result of a WAV file of `fileBytes` bytes as its header holds it.
WrittenFile WaveWritten(const audio::WaveHeader& header, std::uint64_t fileBytes);

// The data bytes a file's pieces deliver as planning read them, worked out without reading
// anything: an in-bank sound's bytes that the bank (of `bankSize` bytes) holds, a known part's
// PCM bytes as its stream file's length then gave them; nothing when a part is not known.
std::uint64_t KnownPartBytes(const OutputPiece& piece) noexcept;
std::optional<std::uint64_t> KnownDataBytes(const OutputFile& file, std::uint32_t dataAreaStart,
                                            std::uint64_t bankSize) noexcept;

// Where the pieces are read from: the bank (open, its table read or being read) and where its
// data area starts.
struct OutputSource {
  const std::string& BankPath;
  bank::Bank& Bank;
  std::uint32_t DataAreaStart = 0;
};

// Watches the files a sink writes, on the thread that writes their bytes: each file's bytes in
// the order the completed file holds them (the header as completed first), and its sample data
// as it goes out, from the bytes the system took. One file at a time: Begin, the bytes, then
// Complete or Abandon. A tap that works out a digest of the file adds it to the file's result.
class OutputTap {
 public:
  virtual ~OutputTap() = default;
  // A file in the given sample format begins: nothing of it has been seen yet.
  virtual void Begin(const OutputFile& file, const SampleFormat& samples) = 0;
  // The next bytes of the file.
  virtual void FileBytes(std::span<const std::uint8_t> bytes) = 0;
  // The next bytes of its sample data, PCM in its sample format (in a WAV file, FileBytes too).
  virtual void SampleBytes(std::span<const std::uint8_t> /*bytes*/) {}
  // The file is complete: what the tap worked out goes into its result.
  virtual void Complete(WrittenFile& written) = 0;
  // The file is given up, or is seen again from its start by a new Begin.
  virtual void Abandon() noexcept {}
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

  // The directory the next files go to (a bank's, as the plan gives its text), before any of
  // them: a sink that writes to the file system makes its missing levels. Throws
  // platform::IoError when it cannot.
  virtual void OpenDirectory(const std::string& /*dirText*/) {}
  // The bank the next files' pieces come from, before any of them (a sink may say so in what
  // it writes).
  virtual void OpenBank(const std::string& /*bankPath*/) {}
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
  // The container the sink writes its files in.
  virtual OutputFormat Format() const noexcept { return OutputFormat::Wav; }
  // The file being written, which no later part of it may be read from; nothing when the sink
  // writes no file of the file system.
  virtual std::optional<platform::FileIdentity> Writing() const { return std::nullopt; }
  // The file is whole: complete it and give what it holds.
  virtual WrittenFile Complete() = 0;
  // Gives up the file after a failure or a cancel. What stays of it is the sink's rule: the
  // directory sink keeps nothing under its final name, sb0decode's keeps what was written. Quiet;
  // harmless when no file is begun.
  virtual void Abandon() noexcept = 0;

  // The tap that sees every file the sink writes from now on; none: no one does. A sink that
  // must write its header before it knows the length asks for the length first when a tap is
  // set (NeedsLength), so that the tap sees the header as completed first.
  void SetTap(std::unique_ptr<OutputTap> tap) noexcept { tap_ = std::move(tap); }
  OutputTap* Tap() const noexcept { return tap_.get(); }

 private:
  std::unique_ptr<OutputTap> tap_;
};

// Whether --no-clobber keeps the file at `path` out of the run: anything standing at the name,
// asked when the file's turn comes (and foreseen so by a dry run).
bool KeptUnderNoClobber(const std::string& path);

// The one rule for what may stand at an output's name, for every writer and for the inspection
// that foresees them: nothing, or a regular file that is none of the run's inputs, which the
// output replaces. A link is neither followed nor replaced, and a FIFO, device or socket is not
// written to: the file fails, before it would replace any of them. (A directory fails as the
// system refuses to replace it.) Nothing when the name may be written, else the refusal's words.
enum class AtOutputName { Free, Replaced, Input, Link, NotRegular, Directory };
AtOutputName WhatStandsAt(const std::optional<platform::FileStatus>& status,
                          std::span<const platform::FileIdentity> inputs) noexcept;
// Throws the refusal of the writers for what WhatStandsAt found, when it keeps the file out.
void RefuseAtOutputName(AtOutputName found);
// Puts a complete output file in place: renamed over its final name, unless that rule keeps it
// out; where that name is another file's short 8.3 alias (Windows), which the rename would
// replace, under the next numbered name that is free instead, which it gives. Throws
// platform::IoError; the file is still staged then.
std::optional<AliasRenaming> CommitOutput(platform::StagedFile& staged,
                                          std::span<const platform::FileIdentity> inputs);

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
  unsigned DecodeThreads = 1;           // the threads one streamed part's decode may use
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
  void OpenDirectory(const std::string& dirText) override;
  const std::string& Directory() const noexcept { return dir_; }

  bool LeavesAlone(const OutputFile& file) override;
  // With a tap: the header the file will be completed with goes to the tap first.
  bool NeedsLength() const noexcept override { return Tap() != nullptr; }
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
  // Hands the bytes each append writes on to the tap, on the thread that wrote them.
  struct TapFeed final : audio::WrittenBytesObserver {
    OutputTap* Tap = nullptr;
    void Written(std::span<const std::uint8_t> bytes) override {
      Tap->FileBytes(bytes);
      Tap->SampleBytes(bytes);
    }
  };
  Options options_;
  std::string dir_;
  audio::WaveWriter writer_;
  // Started by the first streamed file, so that a thread that cannot start fails that file.
  std::optional<audio::SampleAppender> appender_;
  std::optional<platform::StagedFile> staged_;
  audio::WaveFile wave_;
  bool appending_ = false;            // the appender writes to wave_
  const OutputFile* file_ = nullptr;  // the file being written
  std::array<std::uint8_t, audio::kWaveHeaderSize> tappedHeader_{};
  TapFeed feed_;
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
  void Abandon() noexcept override {
    if (Tap()) Tap()->Abandon();
  }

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
    std::string Directory;  // the text OpenDirectory was last given; empty before
    std::string Name;
    std::vector<std::uint8_t> Bytes;
  };

  explicit MemorySink(std::size_t chunkSamples = kChunkSamples) : ByteSink(chunkSamples) {}

  const std::vector<File>& Files() const noexcept { return files_; }

  void OpenDirectory(const std::string& dirText) override { directory_ = dirText; }
  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  WrittenFile Complete() override;
  void Abandon() noexcept override;

 private:
  void Put(std::span<const std::uint8_t> bytes) override;

  std::string directory_;
  const OutputFile* file_ = nullptr;  // the file being written
  std::optional<File> current_;
  audio::WaveHeader header_;
  std::vector<File> files_;
};

}  // namespace sb0::unpack
