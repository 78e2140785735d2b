// Choosing one sound of a bank.
#include "unpack/sound_choice.h"

#include "unpack/close_names.h"

namespace sb0::unpack {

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
  while (const WalkEntry* entry = walk.Next()) {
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
  if (!found) {
    choice.Problem = request.Entry ? ChoiceProblem::NoSuchEntry : ChoiceProblem::NoSuchName;
    if (!request.Entry) choice.CloseNames = close.Names();
  }
  return choice;
}

}  // namespace sb0::unpack
