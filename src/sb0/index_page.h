// The index page of an extraction: one self-contained HTML file with a row per output file, its
// data in one JSON block that the page's own script draws the rows from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/finding.h"
#include "unpack/sound_survey.h"

namespace sb0 {

enum class PageFileKind { InBank, Group, Part };
enum class PageFileStatus { Complete, Kept, Failed };

struct PageFinding {
  unpack::Severity Level = unpack::Severity::Warning;
  std::string Text;  // in the words sb0 prints it in (bank bytes already in their text form)
};

// One output file of the run.
struct PageFile {
  // Relative to the page, the levels split by '/', each level's bytes as the file system names
  // them.
  std::string Path;
  std::string Bank;                   // the bank's path as given
  std::vector<std::int32_t> Entries;  // the entry, or a group's parts, in table order
  std::vector<std::string> Names;     // the entries' names, each once, in table order
  PageFileKind Kind = PageFileKind::InBank;
  PageFileStatus Status = PageFileStatus::Complete;
  // A complete file's (a kept file's header is not read).
  std::optional<std::uint32_t> SampleRate;
  std::optional<std::uint16_t> Channels, BitsPerSample;
  std::optional<std::uint64_t> Bytes, Frames;
  std::optional<double> Seconds;
  std::vector<PageFinding> Findings;
  std::optional<unpack::SoundSurvey> Survey;  // a complete file's
};

// A bank of the run that wrote nothing.
struct PageBank {
  std::string Path;
  bool Extracted = true;
  std::string Reason;  // why not, in sb0's words
};

// Rows of the page's JSON block, made from some of its files (a bank's, on the thread that wrote
// them): their JSON, and the key each file's samples are compared by (none for a file that is not
// complete or has no data).
struct PageRows {
  std::string Json;  // the rows' objects, each on a line of its own, with a comma after each
  std::size_t Count = 0;
  std::vector<std::optional<unpack::SamplesKey>> Keys;
};
PageRows FormatPageRows(std::span<const PageFile> files);

struct IndexPageData {
  std::string Generator;  // "sb0 0.2.0"
  std::vector<PageBank> Banks;
  std::vector<PageRows> Rows;  // in the order of the page's rows
};

// How the page shows bank bytes: bytes that are valid UTF-8 and hold no control character (C0,
// DEL, C1) nor a character that turns the direction of text, as that text with '\' as \\; any
// other as EscapeBytes shows them. Both forms read back by one rule (\\ a '\', \xNN a byte), so
// each text has one source.
std::string PageText(std::string_view bytes);

// A relative URL of the path: each level's bytes (as UTF-8, where the system names files by
// characters) percent-encoded but for letters, digits and "-._~", the levels joined by '/'.
std::string PathHref(std::string_view path);

// The page. Writes it in pieces of about 64 KiB to `out`, which may throw. The groups of files
// that hold the same samples (unpack::SameSamples) are worked out here, over all rows.
void WriteIndexPage(const IndexPageData& page, const std::function<void(std::string_view)>& out);

}  // namespace sb0
