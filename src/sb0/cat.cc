// sb0 cat: the sound's length is worked out before its header goes out, since standard output
// cannot be rewound to complete the header afterwards.
#include "sb0/cat.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/wav_writer.h"
#include "bank/bank_reader.h"
#include "bank/stream_part.h"
#include "platform/error_text.h"
#include "platform/file_size.h"
#include "platform/io_error.h"
#include "platform/terminal.h"
#include "sb0/command.h"
#include "sb0/messages.h"
#include "sb0/text.h"
#include "unpack/names.h"
#include "unpack/planner.h"
#include "unpack/transfer.h"

namespace sb0::companion {

void AddCatCommand(CLI::App& app, CommandContext& context) {
  const auto shared = std::make_shared<CatOptions>();
  CatOptions& options = *shared;
  CLI::App* command = app.add_subcommand(
      "cat", "Write one sound of BANK as a complete WAV file to standard output");
  command->add_option("BANK", options.Bank, "The bank")->required();
  CLI::Option* name = command->add_option(
      "NAME", options.Name,
      "An output file name as extract writes it (a group file gives the whole group) or an "
      "in-bank entry's name");
  CLI::Option* entry =
      command->add_option("--entry", options.Entry, "An entry index (a streamed part alone)");
  name->excludes(entry);
  entry->excludes(name);
  command->callback(
      [shared, &context] { context.Status = RunCat(*shared, context.Out, context.Err); });
}

namespace {

constexpr std::size_t kChunk = 1 << 20;

struct Piece {
  std::uint32_t Index = 0;
  bank::BankEntry Entry;
};

struct Choice {
  bool InBank = false;
  std::vector<Piece> Pieces;
  std::uint32_t DataAreaStart = 0;
};

// The entries the request names, found with the planner that names the extracted files. An in-bank
// name given twice is the later one, as the extraction leaves it.
std::optional<Choice> Choose(bank::Bank& bank, const std::string& bankPath,
                             const CatOptions& options, std::string& problem) {
  const bank::BankHeader header = bank.ReadBankHeader();
  if (!bank::IsAcceptedVersion(header.Version)) {
    problem = VersionNotAccepted(header.Version);
    return std::nullopt;
  }
  std::optional<Choice> choice;
  if (header.EntryCount <= 0) {
    problem = "the bank holds no entries";
    return std::nullopt;
  }
  const std::uint32_t dataAreaStart = bank.SeekEntryTable(header);
  unpack::EntryPlanner planner(unpack::BankBaseName(bankPath));
  bool inChosenGroup = false;
  std::uint32_t index = 0;
  while (const bank::BankEntry* entry = bank.ReadBankEntry()) {
    const unpack::EntryPlan plan = planner.Plan(*entry);
    if (plan.ClosesGroup) inChosenGroup = false;
    const Piece piece{index, *entry};
    const bool byIndex = options.Entry && *options.Entry == index;
    if (plan.Role == bank::EntryRole::InBankSound &&
        (byIndex || (!options.Entry && (plan.FileName == options.Name ||
                                        bank::EntryFileName(*entry) == options.Name)))) {
      choice = Choice{true, {piece}, dataAreaStart};
    } else if (plan.Role == bank::EntryRole::StreamedPart) {
      if (byIndex) {
        choice = Choice{false, {piece}, dataAreaStart};
      } else if (!options.Entry && plan.StartsGroup && plan.FileName == options.Name) {
        choice = Choice{false, {}, dataAreaStart};
        inChosenGroup = true;
      }
      if (inChosenGroup) choice->Pieces.push_back(piece);
    } else if (byIndex) {
      problem = "entry " + std::to_string(index) + " is no sound";
      return std::nullopt;
    }
    ++index;
  }
  if (!choice) {
    problem = options.Entry ? "the bank has no entry " + std::to_string(*options.Entry)
                            : "no sound is named \"" + EscapeBytes(options.Name) + "\"";
  }
  return choice;
}

// The bytes of the in-bank data the bank holds: up to DataSize from its position on.
std::uint64_t InBankLength(const std::string& bankPath, const Choice& choice) {
  const bank::BankEntry& entry = choice.Pieces[0].Entry;
  const std::uint32_t position = choice.DataAreaStart + entry.DataOffset;
  const std::uint64_t size = platform::QueryFileSize(bankPath).value_or(0);
  return position >= size ? 0 : std::min<std::uint64_t>(entry.DataSize, size - position);
}

// What the reader delivers of a part: the lead-in and the codes the stream file holds, the codes
// as two 16-bit samples each.
std::uint64_t PartLength(const std::string& bankPath, const bank::BankEntry& entry) {
  bank::StreamPart part = bank::StreamPart::ReadStreamPart(bankPath, entry);
  part.ReleaseStreamPart();
  const std::uint64_t size =
      platform::QueryFileSize(bank::StreamFilePath(bankPath, entry)).value_or(0);
  const std::uint64_t bodyStart = std::uint64_t{entry.DataOffset} + bank::kStreamHeaderSize;
  const std::uint64_t held = size > bodyStart ? size - bodyStart : 0;
  if (held < part.LeadInBytes()) return held;
  const std::uint64_t codes =
      std::min<std::uint64_t>(part.BodyBytes() - part.LeadInBytes(), held - part.LeadInBytes());
  return part.LeadInBytes() + codes * 4;
}

// Counts what goes out, so that nothing beyond the header's length is ever written.
class Output {
 public:
  explicit Output(std::uint64_t length) : left_(length) {}
  void Write(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > left_) {
      throw platform::IoError::Refusal("the data is longer than the header says");
    }
    platform::WriteStandardOutput(bytes);
    left_ -= bytes.size();
  }
  std::uint64_t Left() const noexcept { return left_; }

 private:
  std::uint64_t left_;
};

}  // namespace

int RunCat(const CatOptions& options, platform::Console&, platform::Console& err) {
  const std::string label = EscapeBytes(options.Bank);
  if (!options.Entry && options.Name.empty()) {
    err.Print("sb0: cat takes --entry N or NAME\n");
    return 2;
  }
  if (platform::IsTerminal(platform::StandardStream::Which::Output)) {
    err.Print(
        "sb0: error: standard output is a terminal: cat writes WAV bytes there; redirect "
        "it to a file or a pipe\n");
    return 2;
  }
  bool started = false;
  try {
    bank::Bank bank = bank::Bank::OpenBank(options.Bank);
    std::string problem;
    const std::optional<Choice> choice = Choose(bank, options.Bank, options, problem);
    if (!choice) {
      err.Print(label + ": error: " + problem + "\n");
      return 2;
    }
    std::uint64_t length = 0;
    if (choice->InBank) {
      length = InBankLength(options.Bank, *choice);
    } else {
      for (const Piece& piece : choice->Pieces) length += PartLength(options.Bank, piece.Entry);
    }
    if (length > audio::kMaxWaveFileLength - audio::kWaveHeaderSize) {
      throw platform::IoError::Refusal("a WAV file cannot grow past 4 GiB");
    }
    const bank::BankEntry& first = choice->Pieces[0].Entry;
    audio::WaveHeader header;
    audio::SetWaveFormat(header, first.BitsPerSample, first.Channels, first.SampleRate);
    header.DataSize = static_cast<std::uint32_t>(length);
    header.RiffSize = static_cast<std::uint32_t>(length + audio::kWaveHeaderSize - 8);
    Output output(length);
    started = true;
    platform::WriteStandardOutput(audio::SerializeWaveHeader(header));

    std::vector<std::uint8_t> buffer(kChunk);
    if (choice->InBank) {
      bank.BeginInBankData(choice->DataAreaStart, first);
      while (const std::size_t got = bank.ReadData(buffer)) {
        output.Write(std::span(buffer).first(got));
      }
    } else {
      std::vector<std::int16_t> pcm(unpack::kCodeChunk * 2);
      const std::span<std::uint8_t> codes = std::span(buffer).first(unpack::kCodeChunk);
      for (const Piece& piece : choice->Pieces) {
        bank::StreamPart part = bank::StreamPart::ReadStreamPart(options.Bank, piece.Entry);
        while (const std::size_t got = part.ReadLeadIn(buffer)) {
          output.Write(std::span(buffer).first(got));
        }
        while (const std::size_t samples = part.DecodeNext(codes, pcm)) {
          output.Write(
              {reinterpret_cast<const std::uint8_t*>(pcm.data()), samples * sizeof(std::int16_t)});
        }
        part.ReleaseStreamPart();
      }
    }
    if (output.Left() != 0) {
      throw platform::IoError::Refusal("the data is shorter than the header says");
    }
    bank.CloseBank();
  } catch (const platform::IoError& failure) {
    err.Print(label + ": error: " +
              (started ? "the WAV output is incomplete: " : "cannot read the sound: ") +
              platform::FailureReason(failure) + "\n");
    return 2;
  }
  return 0;
}

}  // namespace sb0::companion
