// The entry walk and the listing of sb0.
#include "sb0/listing.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "audio/wav_writer.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/file_size.h"
#include "platform/io_error.h"

#include "bank/stream_part.h"
#include "sb0/messages.h"
#include "sb0/text.h"
#include "unpack/names.h"

namespace sb0::companion {

// Walks a bank's entry table, works out where each entry goes and how long its output plays, and
// prints the result as a table, JSON or TSV. EntryWalk reads and plans entries; ListingWalk adds
// counts and durations and hands out rows; a ListPrinter turns the rows into text, which
// OutputBuffer gathers for the console. For streamed parts a GroupLookahead runs a second walk
// ahead of the first, since a group's length depends on parts not yet listed. Read failures become
// BankReadFailure, which the printers catch per bank, while an IoError from the output passes
// through ListBanks to its caller.
EntryWalk::EntryWalk(const std::string& bankPath, bank::Bank& bank, const bank::BankHeader& header)
    : bankPath_(bankPath),
      bank_(bank),
      dataAreaStart_(bank.SeekEntryTable(header)),
      planner_(unpack::BankBaseName(bankPath)) {}

// Reads one entry, so calls follow the table's order and the planner sees each entry once. An
// empty result means that no further entry could be read; ListingWalk::CutShort tells whether the
// table ended early.
std::optional<ListedEntry> EntryWalk::Next() {
  const bank::BankEntry* entry = bank_.ReadBankEntry();
  if (!entry) return std::nullopt;
  ListedEntry listed;
  // Taken after the read, which has already counted this entry: the first one gives 1 - 1 = 0.
  listed.Index = EntriesRead() - 1;
  listed.Entry = *entry;
  listed.Plan = planner_.Plan(*entry);
  listed.Name = bank::EntryFileName(*entry);
  // Other roles leave StreamFile as it was constructed, so printers look at the role before they
  // use it.
  if (listed.Plan.Role == bank::EntryRole::StreamedPart) {
    listed.StreamFile = bank::StreamFilePath(bankPath_, *entry);
  }
  return listed;
}

namespace {

template <typename Integer>
std::string Num(Integer v) {
  return std::to_string(v);
}

// The duration of a file of `dataBytes` bytes in the WAV format the entry's fields give it. A file
// the WAV header cannot describe is never written: the extraction fails there.
Duration DurationOf(const bank::BankEntry& entry, std::optional<std::uint64_t> dataBytes) {
  // The limit covers the whole file, so the header's size comes off before the comparison with the
  // data bytes. dataBytes is a copy, and clearing it makes the length unknown without touching the
  // caller's value.
  if (dataBytes && *dataBytes > audio::kMaxWaveFileLength - audio::kWaveHeaderSize) {
    dataBytes.reset();
  }
  audio::WaveHeader header;
  audio::SetWaveFormat(header, entry.BitsPerSample, entry.Channels, entry.SampleRate);
  Duration duration;
  duration.SampleRate = header.SampleRate;
  // Both divisors are checked here: BlockAlign for the frames below and SampleRate for the seconds
  // worked out later. Frames are whole ones: 10 bytes with a BlockAlign of 4 give 2.
  if (header.BlockAlign != 0 && header.SampleRate != 0 && dataBytes) {
    duration.Frames = *dataBytes / header.BlockAlign;
  }
  return duration;
}

}  // namespace

namespace {

// Ten to the power of decimals: 3 gives 1000, and 0 gives 1.
std::uint64_t Scale(int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  return scale;
}

// The seconds times Scale(decimals), rounded half up in integers: frames stay below 2^32 and the
// scale at most 10^6. Empty when the duration is not known.
std::optional<std::uint64_t> ScaledSeconds(const Duration& duration, int decimals) {
  // A known length of zero frames passes this test and gives 0 seconds, which is not the same as
  // unknown.
  if (!duration.Frames || duration.SampleRate == 0) return std::nullopt;
  const std::uint64_t rate = duration.SampleRate;
  // Doubling both sides lets half a unit be added without fractions. One frame at a rate of 2000
  // with 3 decimals is (1 * 1000 * 2 + 2000) / 4000 = 1, so half a millisecond rounds up to one.
  return (*duration.Frames * Scale(decimals) * 2 + rate) / (rate * 2);
}

}  // namespace

// Splits the rounded integer into seconds and fraction, so no floating-point rounding gets into
// the text. An unknown duration gives an empty string, which each printer treats in its own way.
std::string FormatSeconds(const Duration& duration, int decimals) {
  const std::optional<std::uint64_t> rounded = ScaledSeconds(duration, decimals);
  if (!rounded) return "";
  const std::uint64_t scale = Scale(decimals);
  const std::uint64_t scaled = *rounded;
  std::string out = std::to_string(scaled / scale);
  if (decimals > 0) {
    std::string fraction = std::to_string(scaled % scale);
    // The remainder loses its leading zeros as a number, so they are put back: 1 at three decimals
    // becomes "0.001", not "0.1".
    out += "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return out;
}

// Rounded to microseconds in integers first, so the six decimals that the JSON writer prints agree
// with the TSV field. An unknown duration is null.
Json JsonSeconds(const Duration& duration) {
  const std::optional<std::uint64_t> micros = ScaledSeconds(duration, 6);
  if (!micros) return nullptr;
  return static_cast<double>(*micros) / 1e6;
}

// The second walk of the table: from the first part of a group, it reads the stream headers of
// the group's parts to sum the PCM bytes the group file receives.
class ListingWalk::GroupLookahead {
 public:
  // Members are initialized in the order they are declared: the bank is opened, then its header
  // read, then the walk built from both. Opening the bank again gives this walk a table position
  // of its own.
  explicit GroupLookahead(const std::string& bankPath)
      : bankPath_(bankPath),
        bank_(bank::Bank::OpenBank(bankPath)),
        header_(bank_.ReadBankHeader()),
        walk_(bankPath, bank_, header_) {
    // One entry is always read ahead, because a group's end shows only when an entry outside it
    // has been read. That entry then waits in pending_ for the next call.
    pending_ = walk_.Next();
  }

  // The PCM bytes of the group that `first` starts; empty when a part's cannot be known.
  std::optional<std::uint64_t> GroupBytes(const ListedEntry& first) {
    while (pending_ && pending_->Index < first.Index) pending_ = walk_.Next();
    // Once a part is unknown the total stays empty, as a sum without that part would be too short.
    // The loop still reads on, so that pending_ ends up just past the group.
    std::optional<std::uint64_t> total = 0;
    while (pending_ && pending_->Plan.Role == bank::EntryRole::StreamedPart &&
           pending_->Plan.GroupNumber == first.Plan.GroupNumber) {
      const std::optional<std::uint64_t> part = PartBytes(pending_->Entry);
      if (total && part) {
        *total += *part;
      } else {
        total.reset();
      }
      pending_ = walk_.Next();
    }
    return total;
  }

 private:
  // What the extraction writes for a part: the lead-in the file delivers, then four bytes per
  // ADPCM byte it delivers. Empty when the stream file cannot be opened or the part not reached.
  std::optional<std::uint64_t> PartBytes(const bank::BankEntry& entry) {
    const std::string path = bank::StreamFilePath(bankPath_, entry);
    // Consecutive parts from one stream file reuse the open file and its size. After a failed open
    // stream_ is empty, so the next part tries again even if the path is the same.
    if (!stream_ || streamPath_ != path) {
      stream_.reset();
      streamPath_ = path;
      try {
        stream_.emplace(bank::OpenStreamFile(bankPath_, entry));
      } catch (const platform::IoError&) {
        // A missing stream file only makes the length unknown; the listing of the bank goes on.
        return std::nullopt;
      }
      streamSize_ = platform::QueryFileSize(path);
    }
    if (!streamSize_ || entry.DataOffset >= platform::kSeekLimit) return std::nullopt;
    // Starts as zeros, so bytes that the read does not fill are parsed as zero.
    std::array<std::uint8_t, bank::kStreamHeaderSize> raw{};
    try {
      stream_->Seek(entry.DataOffset);
      stream_->ReadUpTo(raw);
    } catch (const platform::IoError&) {
      return std::nullopt;
    }
    const bank::StreamHeader header = bank::ParseStreamHeader(raw);
    const std::uint32_t body = bank::PartBodyBytes(entry);
    const std::uint32_t leadIn = bank::PartLeadInBytes(header, body);
    // Widened to 64 bits before the addition, so the sum cannot wrap.
    const std::uint64_t bodyStart = std::uint64_t{entry.DataOffset} + bank::kStreamHeaderSize;
    // The comparison comes first because the subtraction is unsigned: a file that ends before the
    // body has 0 bytes there, not a huge number.
    const std::uint64_t there = *streamSize_ > bodyStart ? *streamSize_ - bodyStart : 0;
    const std::uint64_t delivered = std::min<std::uint64_t>(body, there);
    // A file that ends within the lead-in gives only the bytes it has, with nothing to decode
    // after them.
    if (delivered <= leadIn) return delivered;
    // With a body of 1000 bytes all present and a lead-in of 200, this is 200 + 800 * 4 = 3400. If
    // only 150 bytes are there, the line above has already returned 150.
    return leadIn + (delivered - leadIn) * 4;
  }

  // A reference, so the string must outlive this object; ListingWalk passes its own member.
  const std::string& bankPath_;
  // This order of declaration is needed: walk_ is built from bank_ and header_, and header_ is
  // read from bank_.
  bank::Bank bank_;
  bank::BankHeader header_;
  EntryWalk walk_;
  std::optional<ListedEntry> pending_;
  std::optional<platform::File> stream_;
  std::string streamPath_;
  std::optional<std::uint64_t> streamSize_;
};

// The try covers the member initializers too, so a failure to open the bank or read its header
// also leaves as BankReadFailure. The initializers use the member bankPath_, as the parameter has
// been moved from.
ListingWalk::ListingWalk(std::string bankPath) try
    : bankPath_(std::move(bankPath)),
      bank_(bank::Bank::OpenBank(bankPath_)),
      header_(bank_.ReadBankHeader()),
      bankSize_(platform::QueryFileSize(bankPath_)) {
  // Without a walk, Next gives no rows at once. That is how a refused version and an empty table
  // both reach the printers as listings without entries.
  if (VersionAccepted() && header_.EntryCount > 0) walk_.emplace(bankPath_, bank_, header_);
} catch (const platform::IoError& failure) {
  throw BankReadFailure{failure};
}

// Defined here, where GroupLookahead is a complete type, as the unique_ptr that holds it needs
// that to delete it.
ListingWalk::~ListingWalk() = default;

// Gives 0 when there is no walk, because the start is found only when the entry table is sought.
std::uint32_t ListingWalk::DataAreaStart() const noexcept {
  return walk_ ? walk_->DataAreaStart() : 0;
}

// Turns read errors into BankReadFailure, so that a printer's handler catches failures of the bank
// and lets an IoError from writing the output pass.
std::optional<ListedRow> ListingWalk::Next() {
  try {
    return NextRow();
  } catch (const platform::IoError& failure) {
    throw BankReadFailure{failure};
  }
}

std::optional<ListedRow> ListingWalk::NextRow() {
  if (!walk_) return std::nullopt;
  std::optional<ListedEntry> entry = walk_->Next();
  if (!entry) return std::nullopt;
  // Skipped entries are counted as well, and each entry once, so the counts are complete when Next
  // gives an empty result.
  counts_.Count(entry->Plan);
  ListedRow row;
  const bank::BankEntry& e = entry->Entry;
  switch (entry->Plan.Role) {
    case bank::EntryRole::Skipped:
      break;
    case bank::EntryRole::InBankSound: {
      // The bytes the bank holds from where the data lies; an extraction fails at 2^31.
      const std::uint32_t at = walk_->DataAreaStart() + e.DataOffset;
      std::optional<std::uint64_t> bytes;
      if (at < platform::kSeekLimit && bankSize_) {
        // Cut to what the bank holds: with a size of 1000 and data at 900, a DataSize of 200 gives
        // 100 bytes, and data at 1200 gives 0.
        bytes = std::min<std::uint64_t>(e.DataSize, *bankSize_ > at ? *bankSize_ - at : 0);
      }
      row.Length = DurationOf(e, bytes);
      break;
    }
    case bank::EntryRole::StreamedPart:
      // The group's length is worked out at its first part and kept in group_, so each later part
      // shows the length of the whole file, not its own share. The format comes from the first
      // part's fields.
      if (entry->Plan.StartsGroup) {
        // Made on first need, so a bank without streamed parts is not opened a second time for
        // this.
        if (!lookahead_) lookahead_ = std::make_unique<GroupLookahead>(bankPath_);
        group_ = DurationOf(e, lookahead_->GroupBytes(*entry));
      }
      row.Length = group_;
      break;
  }
  // This comes last because e refers into the entry that is moved from here.
  row.Listed = std::move(*entry);
  return row;
}

// Text is held until at least 65536 bytes are waiting, then sent in one piece. The limit is tested
// after the append, so a long piece is not split.
void OutputBuffer::Add(std::string_view text) {
  pending_ += text;
  if (pending_.size() >= (64u << 10)) Flush();
}

// Also called before each diagnostic and at the end of ListBanks, which sends what Add still
// holds. The text is dropped only after Print has returned.
void OutputBuffer::Flush() {
  if (pending_.empty()) return;
  console_.Print(pending_);
  pending_.clear();
}

namespace {

// The words of the table's action column; a role without a case of its own would print as
// "skipped".
const char* ActionText(bank::EntryRole role) {
  switch (role) {
    case bank::EntryRole::InBankSound:
      return "in-bank";
    case bank::EntryRole::StreamedPart:
      return "streamed";
    case bank::EntryRole::Skipped:
      break;
  }
  return "skipped";
}

// The fixed spellings for output read by programs, used by JSON and TSV alike.
const char* ActionJson(bank::EntryRole role) {
  switch (role) {
    case bank::EntryRole::InBankSound:
      return "in_bank_sound";
    case bank::EntryRole::StreamedPart:
      return "streamed_part";
    case bank::EntryRole::Skipped:
      break;
  }
  return "skipped";
}

// Gives an empty name something visible in the table; the JSON and TSV printers do not use it.
std::string NameCell(const std::string& bytes) {
  return bytes.empty() ? std::string("(empty)") : EscapeBytes(bytes);
}

std::string FramesText(const Duration& d) { return d.Frames ? Num(*d.Frames) : ""; }

// One form of the listing: what it prints around each bank and for each entry. The walk and
// the diagnostics are the same for all forms.
class ListPrinter {
 public:
  explicit ListPrinter(OutputBuffer& out) : out_(out) {}
  // Printers are destroyed through a base pointer in ListBanks.
  virtual ~ListPrinter() = default;
  virtual void Begin() {}
  // Walks one bank and prints it; raises status for what it reports on err.
  virtual void Bank(const std::string& bankPath, platform::Console& err, int& status) = 0;
  virtual void End() {}

 protected:
  OutputBuffer& out_;
};

// The diagnostics of one bank after its walk: the version, or a table cut short.
void ReportWalkEnd(const ListingWalk& walk, OutputBuffer& out, platform::Console& err,
                   int& status) {
  if (!walk.VersionAccepted()) {
    // Flushing before the message keeps the listing and its diagnostic in order where both go to
    // one terminal.
    out.Flush();
    err.Print(EscapeBytes(walk.BankPath()) +
              ": error: " + VersionNotAccepted(walk.Header().Version) + "\n");
    // Raises the status but does not lower it, so the result does not depend on the order of the
    // banks.
    status = std::max(status, 2);
  } else if (walk.CutShort()) {
    out.Flush();
    err.Print(EscapeBytes(walk.BankPath()) +
              ": warning: " + TableCutShort(walk.Header().EntryCount, walk.EntriesRead()) + "\n");
    status = std::max(status, 1);
  }
}

void ReportUnreadable(const std::string& bankPath, const BankReadFailure& failure,
                      OutputBuffer& out, platform::Console& err, int& status) {
  out.Flush();
  err.Print(EscapeBytes(bankPath) +
            ": error: cannot read the bank: " + platform::FailureReason(failure.Failure) + "\n");
  // No comparison is needed, since no status here is above 2.
  status = 2;
}

// The heading, the cells and the widths all follow this count, so a new column has to be added to
// TableHeading and TableCells at the same position.
constexpr std::size_t kColumns = 13;
using TableRow = std::array<std::string, kColumns>;

TableRow TableHeading() {
  return {"#",    "action",   "Kind",       "Location",    "name",     "bits",  "channels",
          "rate", "DataSize", "DataOffset", "stream file", "duration", "output"};
}

// Called for the same row in both walks, so it must depend on the row alone, or cells would not
// fit the widths measured for them.
TableRow TableCells(const ListedRow& row) {
  const ListedEntry& e = row.Listed;
  const bank::EntryRole role = e.Plan.Role;
  std::string output = "-";
  if (role == bank::EntryRole::InBankSound) output = NameCell(e.Plan.FileName);
  if (role == bank::EntryRole::StreamedPart) {
    output = EscapeBytes(e.Plan.FileName) + " (group " + Num(e.Plan.GroupNumber) + ")";
  }
  std::string duration = FormatSeconds(row.Length, 3);
  if (duration.empty()) duration = "-";
  return {Num(e.Index),
          ActionText(role),
          Num(e.Entry.Kind),
          Num(e.Entry.Location),
          NameCell(e.Name),
          Num(e.Entry.BitsPerSample),
          Num(e.Entry.Channels),
          Num(e.Entry.SampleRate),
          Num(e.Entry.DataSize),
          Num(e.Entry.DataOffset),
          role == bank::EntryRole::StreamedPart ? NameCell(e.StreamFile) : "-",
          duration,
          output};
}

// The aligned table: a first walk sizes the columns and counts the entries for the heading
// line, a second prints the rows.
class TablePrinter final : public ListPrinter {
 public:
  using ListPrinter::ListPrinter;

  // The counts stand above the rows but are known only after the last entry, hence the two walks.
  // They also avoid holding the rows in memory, at the cost of reading the table twice.
  void Bank(const std::string& bankPath, platform::Console& err, int& status) override {
    std::array<std::size_t, kColumns> width{};
    const auto widen = [&width](const TableRow& cells) {
      for (std::size_t i = 0; i < kColumns; ++i) width[i] = std::max(width[i], cells[i].size());
    };
    try {
      ListingWalk sizing(bankPath);
      widen(TableHeading());
      while (std::optional<ListedRow> row = sizing.Next()) widen(TableCells(*row));
      // Reached only when the first walk succeeded, so an unreadable bank neither prints a
      // separator nor counts for the next one.
      if (banks_++ > 0) out_.Add("\n");  // between the blocks of the banks that have one
      out_.Add(HeadingLine(sizing));
      if (sizing.EntriesRead() > 0) {
        ListingWalk printing(bankPath);
        PrintRow(TableHeading(), width);
        // The second walk hands out what the first did, unless the file changed in between.
        for (std::int32_t i = 0; i < sizing.EntriesRead(); ++i) {
          std::optional<ListedRow> row = printing.Next();
          // Ends the rows quietly if the second walk has fewer; the heading line keeps the first
          // walk's counts.
          if (!row) break;
          PrintRow(TableCells(*row), width);
        }
      }
      ReportWalkEnd(sizing, out_, err, status);
    } catch (const BankReadFailure& failure) {
      ReportUnreadable(bankPath, failure, out_, err, status);
    }
  }

 private:
  static std::string HeadingLine(const ListingWalk& walk) {
    const bank::BankHeader& h = walk.Header();
    if (!walk.VersionAccepted()) {
      return EscapeBytes(walk.BankPath()) + ": " + VersionNotAccepted(h.Version) + "\n";
    }
    std::string out = EscapeBytes(walk.BankPath()) + ": version " + Hex32(h.Version);
    const OutputCounts& c = walk.Counts();
    out += ", EntryCount " + Num(h.EntryCount) + ": " + Num(c.InBankSounds) + " in-bank sounds, " +
           Num(c.StreamedParts) + " streamed parts in " + Num(c.Groups) + " group files, " +
           Num(c.Skipped) + " skipped";
    if (walk.CutShort()) out += "; the table ends after " + Num(walk.EntriesRead()) + " entries";
    return out + "\n";
  }

  void PrintRow(const TableRow& cells, const std::array<std::size_t, kColumns>& width) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      line += cells[i];
      // The width is that of the widest cell, and two blanks part the columns: a cell of 3 in a
      // width of 8 gets 7 blanks.
      if (i + 1 < kColumns) line.append(width[i] - cells[i].size() + 2, ' ');
    }
    out_.Add(line + "\n");
  }

  int banks_ = 0;
};

// One JSON document: {"banks": [...]}, each bank an object whose entries are written as the
// walk hands them out; what only the end of the walk knows follows the entries.
class JsonPrinter final : public ListPrinter {
 public:
  // The writer calls back into this object, so the printer must not be copied or moved once it is
  // built.
  explicit JsonPrinter(OutputBuffer& out)
      : ListPrinter(out), json_([this](std::string_view text) { out_.Add(text); }) {}

  void Begin() override {
    json_.BeginObject(JsonWriter::Form::Lines);
    json_.Key("banks");
    json_.BeginArray(JsonWriter::Form::Lines);
  }
  void End() override {
    json_.End();
    json_.End();
  }

  void Bank(const std::string& bankPath, platform::Console& err, int& status) override {
    json_.BeginObject(JsonWriter::Form::Lines);
    json_.Member("bank", JsonBytes(bankPath));
    // Set only while the entries array is open, so the handler knows whether it has one container
    // to close or two.
    bool inEntries = false;
    try {
      ListingWalk walk(bankPath);
      const bank::BankHeader& h = walk.Header();
      json_.Member("version", h.Version);
      json_.Member("version_accepted", walk.VersionAccepted());
      json_.Member("entry_count", h.EntryCount);
      json_.Member("data_area_start", walk.DataAreaStart());
      json_.Key("entries");
      json_.BeginArray(JsonWriter::Form::Lines);
      inEntries = true;
      while (std::optional<ListedRow> row = walk.Next()) json_.Value(EntryObject(*row));
      json_.End();
      inEntries = false;
      const OutputCounts& c = walk.Counts();
      json_.Member("entries_read", walk.EntriesRead());
      json_.Member("table_cut_short", walk.CutShort());
      json_.Member("counts", Json{{"output_files", c.OutputFiles()},
                                  {"in_bank_sounds", c.InBankSounds},
                                  {"groups", c.Groups},
                                  {"streamed_parts", c.StreamedParts},
                                  {"skipped", c.Skipped}});
      json_.End();
      ReportWalkEnd(walk, out_, err, status);
    } catch (const BankReadFailure& failure) {
      // Restores the nesting before the "error" member, so the document stays well formed after a
      // failure in the middle of a table.
      if (inEntries) json_.End();
      json_.Member("error", EscapeBytes("cannot read the bank: " +
                                        platform::FailureReason(failure.Failure)));
      json_.End();
      // Comes after the bank's object is closed, so the flush inside it sends the complete object
      // before the message.
      ReportUnreadable(bankPath, failure, out_, err, status);
    }
  }

 private:
  // The order of these assignments is the order in the output. Fields that do not apply are
  // written as null and not left out.
  static Json EntryObject(const ListedRow& row) {
    const ListedEntry& e = row.Listed;
    const bank::EntryRole role = e.Plan.Role;
    const bool streamed = role == bank::EntryRole::StreamedPart;
    Json entry = Json::object();
    entry["index"] = e.Index;
    entry["action"] = ActionJson(role);
    entry["kind"] = e.Entry.Kind;
    entry["location"] = e.Entry.Location;
    entry["name"] = JsonBytes(e.Name);
    entry["bits_per_sample"] = e.Entry.BitsPerSample;
    entry["channels"] = e.Entry.Channels;
    entry["sample_rate"] = e.Entry.SampleRate;
    entry["data_size"] = e.Entry.DataSize;
    entry["data_offset"] = e.Entry.DataOffset;
    entry["stream_file"] = streamed ? JsonBytes(e.StreamFile) : Json();
    entry["output_file"] = role == bank::EntryRole::Skipped ? Json() : JsonBytes(e.Plan.FileName);
    entry["group"] = streamed ? Json(e.Plan.GroupNumber) : Json();
    entry["frames"] = row.Length.Frames ? Json(*row.Length.Frames) : Json();
    entry["duration_seconds"] = JsonSeconds(row.Length);
    return entry;
  }

  JsonWriter json_;
};

// A header row, then one row per entry with the bank first. A field that does not apply to the
// entry is empty.
class TsvPrinter final : public ListPrinter {
 public:
  using ListPrinter::ListPrinter;

  void Begin() override {
    out_.Add(
        "bank\tindex\taction\tkind\tlocation\tname\tbits_per_sample\tchannels\tsample_rate\t"
        "data_size\tdata_offset\tstream_file\toutput_file\tgroup\tframes\tduration_seconds\n");
  }

  void Bank(const std::string& bankPath, platform::Console& err, int& status) override {
    try {
      ListingWalk walk(bankPath);
      // This hides the namespace of the same name for plain uses only; before "::" just namespaces
      // and types are looked up, so bank::EntryRole below still works.
      const std::string bank = TsvField(bankPath);
      while (std::optional<ListedRow> row = walk.Next()) {
        const ListedEntry& e = row->Listed;
        const bank::EntryRole role = e.Plan.Role;
        const bool streamed = role == bank::EntryRole::StreamedPart;
        // The fields follow the header row in Begin one for one. An empty field still gets its
        // tab, which keeps the later columns in place.
        out_.Add(bank + "\t" + Num(e.Index) + "\t" + ActionJson(role) + "\t" + Num(e.Entry.Kind) +
                 "\t" + Num(e.Entry.Location) + "\t" + TsvField(e.Name) + "\t" +
                 Num(e.Entry.BitsPerSample) + "\t" + Num(e.Entry.Channels) + "\t" +
                 Num(e.Entry.SampleRate) + "\t" + Num(e.Entry.DataSize) + "\t" +
                 Num(e.Entry.DataOffset) + "\t" + (streamed ? TsvField(e.StreamFile) : "") + "\t" +
                 TsvField(e.Plan.FileName) + "\t" + (streamed ? Num(e.Plan.GroupNumber) : "") +
                 "\t" + FramesText(row->Length) + "\t" + FormatSeconds(row->Length, 6) + "\n");
      }
      ReportWalkEnd(walk, out_, err, status);
    } catch (const BankReadFailure& failure) {
      // Rows added before the failure stay in the output; only err and the status show that the
      // bank is incomplete.
      ReportUnreadable(bankPath, failure, out_, err, status);
    }
  }
};

}  // namespace

int ListBanks(std::span<const std::string> bankPaths, ListForm form, platform::Console& out,
              platform::Console& err) {
  // Must outlive the printer, which refers to it, and so is declared first.
  OutputBuffer buffer(out);
  std::unique_ptr<ListPrinter> printer;
  switch (form) {
    case ListForm::Table:
      printer = std::make_unique<TablePrinter>(buffer);
      break;
    case ListForm::Json:
      printer = std::make_unique<JsonPrinter>(buffer);
      break;
    case ListForm::Tsv:
      printer = std::make_unique<TsvPrinter>(buffer);
      break;
  }
  int status = 0;
  printer->Begin();
  for (const std::string& bankPath : bankPaths) printer->Bank(bankPath, err, status);
  // Runs even after banks that failed, as the JSON document needs its closing brackets.
  printer->End();
  buffer.Flush();
  return status;
}

}  // namespace sb0::companion
