// Choosing one sound of a bank.
#include "unpack/sound_choice.h"

#include <algorithm>

#include "unpack/close_names.h"
#include "unpack/output_names.h"

namespace sb0::unpack {

namespace {

// The file a final name of the extraction's names, read from the table again: the entries the
// first walk found for it, found once more with their records.
OutputFile FileOfEntries(const std::string& bankPath, const OutputNameTable::File& named) {
  OutputFile file;
  file.Name = named.Name;
  file.InBank = named.Given.Kind == OutputKind::Sound;
  BankWalk again(bankPath);
  while (const WalkEntry* entry = again.Next()) {
    if (std::binary_search(named.Entries.begin(), named.Entries.end(), entry->Index)) {
      file.Pieces.push_back({entry->Index, entry->Entry});
    }
  }
  return file;
}

}  // namespace

SoundChoice ChooseSound(BankWalk& walk, const SoundRequest& request) {
  SoundChoice choice;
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
  bool found = false;
  bool inChosenGroup = false;
  CloseNames close(request.Entry ? std::string() : request.Name);
  // The final names of the files, for a name that is a file's numbered name.
  ExtractedFileNames names;
  while (const WalkEntry* entry = walk.Next()) {
    if (!request.Entry) names.Add(*entry);
    if (!found && !request.Entry) close.Offer(*entry);
    if (entry->Plan.ClosesGroup) inChosenGroup = false;
    const OutputPiece piece{entry->Index, entry->Entry};
    const bool byIndex =
        request.Entry && *request.Entry == static_cast<std::uint32_t>(entry->Index);
    const auto choose = [&](bool inBank, std::string name) {
      choice.File = OutputFile{std::move(name), {}, inBank, {piece}};
      found = true;
    };
    if (entry->IsInBank()) {
      if (byIndex || (!request.Entry && entry->AnswersTo(request.Name))) {
        choose(true, entry->OutputName);
      }
    } else if (entry->IsStreamed()) {
      if (byIndex || (!request.Entry && request.Name == entry->PartOutputName)) {
        choose(false, entry->PartOutputName);
        inChosenGroup = false;
      } else if (!request.Entry && entry->Plan.StartsGroup && request.Name == entry->OutputName) {
        choose(false, entry->OutputName);
        inChosenGroup = true;
      } else if (inChosenGroup) {
        choice.File.Pieces.push_back(piece);
      }
    } else if (byIndex) {
      choice.Problem = ChoiceProblem::NotASound;
      return choice;
    }
  }
  if (!request.Entry) {
    names.Decide();
    const OutputNameTable::File* named = names.Find(request.Name);
    // A name an entry answers to is chosen above; a numbered one no entry answers to is read
    // again. (Numbered names are none of the outputs' own names, so the two never meet.)
    if (named && !found) {
      choice.File = FileOfEntries(walk.BankPath(), *named);
      found = !choice.File.Pieces.empty();
    }
  }
  if (!found) {
    choice.Problem = request.Entry ? ChoiceProblem::NoSuchEntry : ChoiceProblem::NoSuchName;
    if (!request.Entry) choice.CloseNames = close.Names();
  }
  return choice;
}

}  // namespace sb0::unpack
