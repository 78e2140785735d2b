// extract --index: the page's place, rows and file.
#include "sb0/extract_index.h"

#include <algorithm>
#include <map>

#include "platform/error_text.h"
#include "platform/interrupt.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "platform/staged_file.h"
#include "sb0/messages.h"
#include "sb0/text.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/output_names.h"

namespace sb0 {

namespace {

constexpr char kPageName[] = "index.html";

std::string Quoted(std::string_view text) { return unpack::QuotedBytes(text); }

// The one test for a bank whose files count. NamesTaken and BankPageRows both use it, so a bank
// that takes no names in the output directory also gets no rows on the page.
bool Written(const unpack::BankPlan& plan) { return plan.Usable && !plan.OutOfMemory; }

// The names the run takes in the output directory `dir` (normalised), by their name keys, each
// with what takes it in words: its files there (under --flat) and its banks' directories, and the
// manifest when it lies there. Gathered once: a bank may name many files index~N.html.
std::map<std::string, std::string> NamesTaken(const std::string& dir, const ExtractOptions& options,
                                              const std::vector<unpack::BankPlan>& plans) {
  // Filled with emplace only, so the first taker of a key keeps it: when a bank's file and the
  // manifest share a key, the text names the file.
  std::map<std::string, std::string> taken;
  const char separator = platform::OutDirSeparator();
  for (const unpack::BankPlan& plan : plans) {
    if (!Written(plan) || plan.Files.empty()) continue;
    if (plan.Normalised == dir) {
      for (const unpack::PlannedFile& file : plan.Files) {
        // A refused file is never written, so its name stays free for the page.
        if (file.Refusal) continue;
        taken.emplace(platform::FileNameKey(file.File.Name),
                      "the file of entry " + std::to_string(file.File.Pieces.front().Index) +
                          " of " + Quoted(plan.Path));
      }
    } else if (plan.Normalised.starts_with(dir)) {
      // Only the first level below the output directory can clash with the page. With '/' as
      // separator, dir "out/" and Normalised "out/a/b/", the search starts at 4 and finds 5, so
      // the level is "a". With no further separator the count is past the end and substr takes the
      // rest.
      const std::size_t end = plan.Normalised.find(separator, dir.size());
      const std::string level = plan.Normalised.substr(dir.size(), end - dir.size());
      taken.emplace(platform::FileNameKey(level),
                    "the directory of the files of " + Quoted(plan.Path));
    }
  }
  if (!options.Manifest.empty()) {
    // Walks back to just after the last character that an output name may not hold. For
    // "out/list.json" split stops at 4: the directory is "out" and the name "list.json". For
    // "/list.json" it stops at 1 and the directory stays "/". A bare name gives 0 and an empty
    // directory.
    std::size_t split = options.Manifest.size();
    while (split > 0 && !platform::IsForbiddenInOutputName(options.Manifest[split - 1])) --split;
    // The manifest's directory without the separator before its name (but a root's own), as the
    // output directory is given.
    const std::string manifestDir = options.Manifest.substr(0, split > 1 ? split - 1 : split);
    // A manifest without a directory matches only an empty output directory. This compares text
    // alone; a different spelling of the same place is left to the identity checks in NameTakenBy
    // and WritePageFile.
    const bool sameDir =
        manifestDir.empty() ? dir.empty() : unpack::NormalisedOutputDir(manifestDir) == dir;
    if (sameDir)
      taken.emplace(platform::FileNameKey(options.Manifest.substr(split)), "the manifest");
  }
  return taken;
}

// What takes the name `name` in the output directory `dir`, in words: a name of the run's, or a
// directory, an input or the manifest that the file system finds there; nothing when the page may
// have it.
std::optional<std::string> NameTakenBy(const std::string& name, const std::string& dir,
                                       const std::map<std::string, std::string>& runNames,
                                       const ExtractOptions& options,
                                       const std::vector<platform::FileIdentity>& inputs) {
  // The run's own names come first because their files may not exist yet, so the file system could
  // not report them.
  if (const auto at = runNames.find(platform::FileNameKey(name)); at != runNames.end()) {
    return at->second;
  }
  const std::optional<platform::FileStatus> status = platform::QueryFileStatus(dir + name);
  if (status && status->Kind == platform::FileKind::Directory) return std::string("a directory");
  // An existing file that is neither an input nor the manifest does not count as taken. An
  // index.html left by an earlier run therefore keeps its name as the page's place, and
  // WritePageFile decides whether to replace it.
  if (status && status->Identity && platform::IsOneOf(*status->Identity, inputs)) {
    return std::string("a file the run reads");
  }
  // Identities can be compared only when the manifest already exists, so WritePageFile repeats
  // this check once the manifest has been written.
  if (!options.Manifest.empty() && status && status->Identity) {
    const std::optional<platform::FileStatus> manifest =
        platform::QueryFileStatus(options.Manifest);
    if (manifest && manifest->Identity && *manifest->Identity == *status->Identity) {
      return std::string("the manifest");
    }
  }
  return std::nullopt;
}

PageFileKind KindOf(const ExtractOptions& options, const unpack::OutputFile& file) {
  if (file.InBank) return PageFileKind::InBank;
  return options.PartFiles ? PageFileKind::Part : PageFileKind::Group;
}

// The path of a file below the output directory, its levels split by '/'.
std::string PagePath(const std::string& outDir, const unpack::BankPlan& plan,
                     const std::string& name) {
  // The min keeps substr from throwing when the bank's directory is shorter than outDir. With
  // outDir "out/", Normalised "out/a/" and name "x.wav", the result is "a/x.wav"; when both
  // directories are equal it is the name alone.
  std::string below = plan.Normalised.substr(std::min(outDir.size(), plan.Normalised.size()));
  std::replace(below.begin(), below.end(), platform::OutDirSeparator(), '/');
  return below + name;
}

// An empty result means the bank was extracted, and IndexPageOf relies on that. The plan's causes
// are tested before the result's, so a bank that failed in planning reports that cause whatever
// its result holds.
std::string NotExtractedReason(const unpack::BankPlan& plan, const unpack::BankResult& result) {
  if (plan.OutOfMemory) return "out of memory while reading the entry table";
  if (plan.RefusedVersion) return VersionNotAccepted(*plan.RefusedVersion);
  if (plan.ReadFailure) return "cannot read the bank: " + *plan.ReadFailure;
  switch (result.Failure) {
    case unpack::BankFailure::OutputDirectory:
      return "cannot create the output directory " + Quoted(plan.Normalised) + ": " + result.Reason;
    case unpack::BankFailure::Bank:
      return "cannot read the bank: " + result.Reason;
    case unpack::BankFailure::None:
      break;
  }
  return {};
}

PageFile RowOf(const ExtractOptions& options, const std::string& outDir,
               const unpack::BankPlan& plan, const unpack::PlannedFile& planned,
               const unpack::OutputResult& result, std::vector<Diagnostic> lines) {
  const unpack::OutputFile& file = planned.File;
  PageFile row;
  row.Path = PagePath(outDir, plan, file.Name);
  row.Bank = plan.Path;
  for (const unpack::OutputPiece& piece : file.Pieces) {
    // Each piece adds its index, but a name is added only once, in order of first appearance.
    // Pieces 3 and 4 both named "a" give Entries 3, 4 and Names "a", so the two lists must not be
    // paired by position.
    row.Entries.push_back(piece.Index);
    std::string name = unpack::EntryName(piece);
    if (std::find(row.Names.begin(), row.Names.end(), name) == row.Names.end()) {
      row.Names.push_back(std::move(name));
    }
  }
  row.Kind = KindOf(options, file);
  for (Diagnostic& line : lines) row.Findings.push_back({line.Level, std::move(line.Text)});
  // The sample format, sizes and survey are copied only for a complete file; rows of the other
  // statuses keep PageFile's defaults.
  switch (result.Status) {
    case unpack::OutputStatus::Complete: {
      row.Status = PageFileStatus::Complete;
      const unpack::WrittenFile& written = result.Written;
      row.SampleRate = written.Samples.SampleRate;
      row.Channels = written.Samples.Channels;
      row.BitsPerSample = written.Samples.BitsPerSample;
      row.Bytes = written.Bytes;
      row.Frames = written.Frames;
      row.Seconds = written.Seconds;
      row.Survey = written.Survey;
      break;
    }
    case unpack::OutputStatus::SkippedExisting:
      row.Status = PageFileStatus::Kept;
      break;
    default:
      row.Status = PageFileStatus::Failed;
      // Gives a failed row at least one finding, so that the page never shows a failure without a
      // word about it.
      if (row.Findings.empty()) row.Findings.push_back({unpack::Severity::Error, "not written"});
      break;
  }
  return row;
}

}  // namespace

PagePlace PlaceIndexPage(const ExtractOptions& options, const std::vector<unpack::BankPlan>& plans,
                         const std::vector<platform::FileIdentity>& inputs) {
  const std::string dir = unpack::NormalisedOutputDir(options.OutDir);
  const std::map<std::string, std::string> runNames = NamesTaken(dir, options, plans);
  std::string name = kPageName;
  std::optional<std::string> taken = NameTakenBy(name, dir, runNames, options, inputs);
  if (!taken) return {dir + name, std::nullopt};
  // Copied before the loop overwrites taken, because the warning explains why index.html itself
  // was not free. If index.html is the manifest and index~2.html a directory, the page becomes
  // index~3.html and the warning still says "the manifest".
  const std::string why = *taken;
  for (std::int32_t n = 2; taken; ++n) {
    name = unpack::NumberedName(kPageName, n);
    taken = NameTakenBy(name, dir, runNames, options, inputs);
  }
  return {dir + name,
          Warning(dir + kPageName, "the index page is written as " + Quoted(dir + name) +
                                       " instead: " + Quoted(dir + kPageName) + " is " + why)};
}

PageRows BankPageRows(const ExtractOptions& options, const unpack::BankPlan& plan,
                      const unpack::BankResult& result) {
  // Such a bank has no rows, but IndexPageOf still lists it with its reason.
  if (!Written(plan)) return {};
  const std::string outDir = unpack::NormalisedOutputDir(options.OutDir);
  std::vector<std::vector<Diagnostic>> lines = FileLines(plan, result, plan.Path);
  std::vector<PageFile> files;
  files.reserve(plan.Files.size());
  for (std::size_t f = 0; f < plan.Files.size(); ++f) {
    // Stands in for planned files beyond the end of result.Files, as when a bank stopped early.
    // They appear as failed rows instead of vanishing from the page.
    static const unpack::OutputResult kNotRun{unpack::OutputStatus::Failed, {}, {}, {}, {}, 0};
    const unpack::OutputResult& file = f < result.Files.size() ? result.Files[f] : kNotRun;
    files.push_back(RowOf(options, outDir, plan, plan.Files[f], file, std::move(lines[f])));
  }
  return FormatPageRows(files);
}

// Plans and results are matched by position, so results needs an element for every plan.
IndexPageData IndexPageOf(const std::vector<unpack::BankPlan>& plans,
                          const std::vector<unpack::BankResult>& results,
                          std::vector<PageRows> rows) {
  IndexPageData page;
  page.Generator = std::string("sb0 ") + SB0_VERSION;
  for (std::size_t b = 0; b < plans.size(); ++b) {
    const std::string reason = NotExtractedReason(plans[b], results[b]);
    page.Banks.push_back({plans[b].Path, reason.empty(), reason});
  }
  page.Rows = std::move(rows);
  return page;
}

// Nothing returned means either that the page was committed or that an interrupt stopped it, so a
// caller that must tell these apart has to ask for the interrupt status itself.
std::optional<Diagnostic> WritePageFile(const std::string& path, const IndexPageData& page,
                                        const std::vector<platform::FileIdentity>& inputs,
                                        bool noClobber, const std::string& manifest) {
  const std::optional<platform::FileStatus> there = platform::QueryFileStatus(path);
  if (!manifest.empty() && there && there->Identity) {
    // The manifest, written first, reached by another spelling of its directory.
    const std::optional<platform::FileStatus> written = platform::QueryFileStatus(manifest);
    if (written && written->Identity && *written->Identity == *there->Identity) {
      return Error(
          path, "the index page is not written: its name is the manifest's, " + Quoted(manifest));
    }
  }
  if (noClobber && there) return Warning(path, "the index page exists: left alone (--no-clobber)");
  try {
    platform::StagedFile staged = platform::StagedFile::Create(path);
    platform::File& file = staged.Handle();
    WriteIndexPage(page, [&file](std::string_view piece) {
      file.WriteStrict({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    });
    file.Close();
    // Asked again just before the commit, since the place was chosen earlier. Throwing sends the
    // refusal through the catch below, which gives it the same wording as a failed write, and the
    // commit is never reached.
    if (platform::NamesOneOf(path, inputs)) {
      throw platform::IoError::Refusal("the name is a file the run reads");
    }
    // An interrupt that came while the page was made leaves no page: the staged file goes.
    if (platform::InterruptExitStatus() != 0) return std::nullopt;
    staged.Commit();
  } catch (const platform::IoError& failure) {
    return Error(path, "cannot write the index page: " + platform::FailureReason(failure));
  }
  return std::nullopt;
}

}  // namespace sb0
