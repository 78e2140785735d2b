// The single replace: the transaction run with one change, and its result in the form of one.
#include "edit/replace.h"

#include <utility>

namespace sb0::edit {

// Copies the request into a RepackRequest whose From, Manifest and DryRun keep their defaults,
// runs Repack once and folds its lists into single fields. A refusal ends the call with only the
// first one kept.
ReplaceResult ReplaceSound(const ReplaceRequest& request) {
  RepackRequest one;
  one.Bank = request.Bank;
  one.Entry = request.Entry;
  one.Name = request.Name;
  one.Wav = request.Wav;
  one.InPlace = request.InPlace;
  one.OutDir = request.OutDir;
  one.Convert = request.Convert;
  one.AllowOutsideStreams = request.AllowOutsideStreams;
  one.Show = request.Show;
  RepackResult done = Repack(one);
  ReplaceResult result;
  if (!done.Refusals.empty()) {
    result.Refused = std::move(done.Refusals.front());
    return result;
  }
  result.InPlace = done.InPlace;
  result.Warnings = std::move(done.Warnings);
  if (done.Changes.empty()) {
    result.Unchanged = true;
    // Of several unchanged parts of a group file, the first in table order gives the index.
    if (!done.Unchanged.empty()) result.Index = done.Unchanged.front().Index;
    return result;
  }
  const RepackChange& first = done.Changes.front();
  result.Index = first.Index;
  result.Before = first.Before;
  result.After = first.After;
  result.BankTarget = done.BankTarget;
  // A listed stream file may have gained no part; such a file is passed over.
  for (StreamFileWrite& s : done.Streams) {
    if (s.NewParts > 0) result.Stream = std::move(s);
  }
  // Moved last, because `first` refers into this vector.
  result.Changes = std::move(done.Changes);
  return result;
}

}  // namespace sb0::edit
