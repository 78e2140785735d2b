// sb0 find.
#include "sb0/find.h"

#include "platform/error_text.h"
#include "platform/io_error.h"
#include "sb0/json.h"
#include "sb0/listing.h"
#include "sb0/messages.h"
#include "sb0/text.h"
#include "unpack/select.h"

namespace sb0::companion {

namespace {

bool Matches(const std::string& pattern, const ListedEntry& entry) {
  if (unpack::GlobMatches(pattern, entry.Name)) return true;
  return entry.Plan.Role != bank::EntryRole::Skipped &&
         unpack::GlobMatches(pattern, entry.Plan.FileName);
}

Json JsonMatch(const std::string& bankPath, const ListedRow& row) {
  const ListedEntry& e = row.Listed;
  Json match = Json::object();
  match["bank"] = JsonBytes(bankPath);
  match["index"] = e.Index;
  match["name"] = JsonBytes(e.Name);
  match["output_file"] =
      e.Plan.Role == bank::EntryRole::Skipped ? Json() : JsonBytes(e.Plan.FileName);
  match["frames"] = row.Length.Frames ? Json(*row.Length.Frames) : Json();
  match["duration_seconds"] = JsonSeconds(row.Length);
  return match;
}

std::string TextMatch(const std::string& bankPath, const ListedRow& row) {
  const ListedEntry& e = row.Listed;
  return TsvField(bankPath) + "\t" + std::to_string(e.Index) + "\t" + TsvField(e.Name) + "\t" +
         TsvField(e.Plan.FileName) + "\t" + FormatSeconds(row.Length, 3) + "\n";
}

}  // namespace

int FindInBanks(const std::string& pattern, std::span<const std::string> bankPaths, bool json,
                platform::Console& out, platform::Console& err) {
  OutputBuffer buffer(out);
  JsonWriter writer([&buffer](std::string_view text) { buffer.Add(text); });
  bool unusable = false;
  std::int64_t matches = 0;
  if (json) writer.BeginArray(JsonWriter::Form::Lines);
  for (const std::string& bankPath : bankPaths) {
    try {
      ListingWalk walk(bankPath);
      if (!walk.VersionAccepted()) {
        buffer.Flush();
        err.Print(EscapeBytes(bankPath) + ": error: " + VersionNotAccepted(walk.Header().Version) +
                  "\n");
        unusable = true;
        continue;
      }
      while (std::optional<ListedRow> row = walk.Next()) {
        if (!Matches(pattern, row->Listed)) continue;
        if (json) {
          writer.Value(JsonMatch(bankPath, *row));
        } else {
          buffer.Add(TextMatch(bankPath, *row));
        }
        ++matches;
      }
      if (walk.CutShort()) {
        buffer.Flush();
        err.Print(EscapeBytes(bankPath) + ": warning: " +
                  TableCutShort(walk.Header().EntryCount, walk.EntriesRead()) + "\n");
      }
    } catch (const BankReadFailure& failure) {
      buffer.Flush();
      err.Print(EscapeBytes(bankPath) + ": error: cannot read the bank: " +
                platform::FailureReason(failure.Failure) + "\n");
      unusable = true;
    }
  }
  if (json) writer.End();
  buffer.Flush();
  if (unusable) return 2;
  return matches > 0 ? 0 : 1;
}

}  // namespace sb0::companion
