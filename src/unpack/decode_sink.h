// sb0decode's output files: a sink of the output writer that makes each file in place under its
// final name, and the writing of a bank's files while its table is walked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_appender.h"
#include "audio/wav_writer.h"
#include "platform/file.h"
#include "unpack/bank_walk.h"
#include "unpack/output_writer.h"

namespace sb0::unpack {

// The output files of one sb0decode run, in one directory, each created or emptied under its
// final name. A name is refused before anything of it is emptied when it is no regular file or
// is one of the run's inputs: the bank, every stream file its entries read (collected when the
// first file is made, so that a bank that writes nothing walks its table once), and for a group
// file the stream file of its first part. The run's one WAV header goes from file to file, so a
// new file's provisional header holds the sizes the previous one was completed with. A streamed
// file's samples go out on a writer thread, started by the first of them.
//
// A file given up leaves what was written of it behind its provisional header: nothing on the
// way out of a failure completes or removes it.
class DecodeSink final : public OutputSink {
 public:
  // `fileMade` is called once per file: for a group file right after it is made, before any
  // data goes into it; for an in-bank sound once its file is complete. `outDir` is the prepared
  // directory text, put in front of every name.
  DecodeSink(std::string bankPath, platform::FileIdentity bank, std::string outDir,
             std::function<void()> fileMade);

  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  void CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                      const ChunkDone& chunkDone) override;
  void AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                  const ChunkDone& chunkDone) override;
  std::optional<platform::FileIdentity> Writing() const override;
  WrittenFile Complete() override;
  void Abandon() noexcept override;

 private:
  void CollectInputs();
  // Creates the file; a group file may not be the stream file of `firstPart` either.
  void Create(const OutputFile& file, const bank::StreamPart* firstPart);

  const std::string bankPath_;
  const std::string outDir_;
  const std::function<void()> fileMade_;
  // The files no output may be: the bank, then every stream file its entries read.
  std::vector<platform::FileIdentity> inputs_;
  bool streamFilesCollected_ = false;
  audio::WaveWriter writer_;
  // A streamed file begun whose file is made once its first part is at hand; valid until the
  // file is completed or given up, as the writer's own.
  const OutputFile* toMake_ = nullptr;
  bool inBank_ = false;
  audio::WaveFile wave_;
  platform::FileIdentity writing_;  // a group file's, asked once when it is made
  // After wave_: destroyed first, writing what it was handed into the file before it closes.
  std::optional<audio::SampleAppender> appender_;
  bool appending_ = false;  // the appender writes to wave_
};

// Writes the output files of the walk's bank to `sink` as the walk reaches them, in table order,
// under the names sb0decode gives them (EntryPlan::FileName): an in-bank sound when its entry is
// read, a group file from its first part on with each further part as the walk hands it out,
// completed when the walk reaches the entry that ends the group or the end of the table. So no
// more of the table is held than the entry at hand. Stops at the first file that does not
// complete and gives its result; nothing when every file completed. Call before the walk has
// handed out an entry. Throws what the walk throws between files, and std::bad_alloc.
std::optional<OutputResult> WriteAsWalked(BankWalk& walk, OutputWriter& writer, OutputSink& sink);

}  // namespace sb0::unpack
