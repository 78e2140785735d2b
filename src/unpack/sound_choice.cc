// Choosing one sound of a bank.
#include "unpack/sound_choice.h"

#include <algorithm>

#include "platform/path_rules.h"
#include "unpack/close_names.h"
#include "unpack/output_names.h"

namespace sb0::unpack {

namespace {

// The records of a file's entries, read from the table again.
OutputFile FileOfEntries(const std::string& bankPath, const OutputNameTable::File& named) {
  OutputFile file;
  file.Name = named.Name;
  file.InBank = named.Given.Kind == OutputKind::Sound;
  file.Format = named.Format;
  // A walk of its own from the top, since the caller's has already gone past these entries.
  BankWalk again(bankPath);
  while (const WalkEntry* entry = again.Next()) {
    // The binary search needs named.Entries in ascending order. The pieces are added in the order
    // the walk meets them.
    if (std::binary_search(named.Entries.begin(), named.Entries.end(), entry->Index)) {
      file.Pieces.push_back({entry->Index, entry->Entry});
    }
  }
  return file;
}

}  // namespace

SoundChoice ChooseSound(BankWalk& walk, const SoundRequest& request) {
  SoundChoice choice;
  // A refusal here or for a missing table leaves DataAreaStart at 0, as it is set only after
  // Start.
  if (!walk.VersionAccepted()) {
    choice.Problem = ChoiceProblem::VersionRefused;
    choice.Version = walk.Header().Version;
    return choice;
  }
  if (!walk.HasTable()) {
    choice.Problem = ChoiceProblem::NoEntries;
    return choice;
  }
  walk.Start();
  choice.DataAreaStart = walk.DataAreaStart();
  // An index wins over a name: once Entry is set, request.Name is not looked at.
  if (request.Entry) {
    while (const WalkEntry* entry = walk.Next()) {
      if (static_cast<std::uint32_t>(entry->Index) != *request.Entry) continue;
      if (entry->IsInBank()) {
        choice.File = OutputFile{
            GivenFileName(*entry, false, request.Format), {}, true, {{entry->Index, entry->Entry}}};
      } else if (entry->IsStreamed()) {
        // Chosen by index, a streamed part is a file of one piece, even when its group has more.
        choice.File = OutputFile{GivenFileName(*entry, true, request.Format),
                                 GivenFileName(*entry, false, request.Format),
                                 false,
                                 {{entry->Index, entry->Entry}}};
      } else {
        choice.Problem = ChoiceProblem::NotASound;
      }
      return choice;
    }
    choice.Problem = ChoiceProblem::NoSuchEntry;
    return choice;
  }
  // The records of the entries a plain name may stand for, kept on the way: the name is most
  // often one of them, and the table is then read once.
  const std::string key = platform::FileNameKey(request.Name);
  const auto same = [&key](const std::string& name) { return platform::FileNameKey(name) == key; };
  std::vector<OutputPiece> kept;
  NameResolver names(request.Format);
  const OutputFormat format = request.Format;
  // The resolver needs the whole table before Decide, so this loop does not stop at an entry that
  // fits.
  while (const WalkEntry* entry = walk.Next()) {
    names.Add(*entry);
    // A guess, not the decision: an entry kept in vain costs only memory, and one missed here is
    // fetched by FileOfEntries below.
    const bool maybe =
        entry->IsInBank()
            ? same(entry->OutputName) || same(entry->Plan.FileName) || same(entry->Name) ||
                  same(GivenFileName(*entry, false, format))
            : entry->IsStreamed() && (same(entry->OutputName) || same(entry->PartOutputName) ||
                                      same(GivenFileName(*entry, false, format)) ||
                                      same(GivenFileName(*entry, true, format)));
    if (maybe) kept.push_back({entry->Index, entry->Entry});
  }
  names.Decide();
  const OutputNameTable::File* named = names.Resolve(request.Name);
  if (named == nullptr) {
    choice.Problem = ChoiceProblem::NoSuchName;
    CloseNames close(request.Name);
    names.OfferNames(close);
    choice.CloseNames = close.Names();
    return choice;
  }
  choice.File.Name = named->Name;
  choice.File.InBank = named->Given.Kind == OutputKind::Sound;
  choice.File.Format = named->Format;
  if (names.IsPartFile(named)) {
    // The part's first entry is enough to find its group's file; when none is found, GroupName
    // stays empty.
    if (const OutputNameTable::File* group = names.GroupFiles().FileOf(named->Entries.front())) {
      choice.File.GroupName = group->Name;
    }
  }
  for (const std::int32_t index : named->Entries) {
    const auto at = std::find_if(kept.begin(), kept.end(),
                                 [index](const OutputPiece& p) { return p.Index == index; });
    // One missing record drops the pieces gathered so far. With entries 4, 5 and 6 and only 4 and
    // 6 kept, 4 is added, 5 is not found, and FileOfEntries reads all three again.
    if (at == kept.end()) {
      // FileOfEntries returns a new OutputFile with no group name, so the one found above is
      // carried across the assignment.
      std::string group = std::move(choice.File.GroupName);
      choice.File = FileOfEntries(walk.BankPath(), *named);
      choice.File.GroupName = std::move(group);
      return choice;
    }
    choice.File.Pieces.push_back(*at);
  }
  return choice;
}

}  // namespace sb0::unpack
