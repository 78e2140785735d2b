// The renaming rule and the table of final output names.
#include "unpack/output_names.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/path_rules.h"
#include "unpack/finding_text.h"
#include "unpack/names.h"

namespace sb0::unpack {

// Gathers the files a bank is extracted to, finds those whose names meet in one
// platform::FileNameKey, and gives numbered names to the ones that must move. OutputNameTable::Add
// turns walked entries into files; Decide groups them into shares, has DecideRenamings number
// them, and sorts the final names for lookup. NameResolver keeps two such tables, one with group
// files and one with part files, and falls back on entry names. RenamedFiles first walks the bank
// with hashes alone and builds a table only when two agree. Entries are added in walk order, and
// Decide comes before any lookup by name.
std::string NumberedName(std::string_view name, std::int32_t number) {
  const std::string suffix = "~" + std::to_string(number);
  const std::size_t dot = name.rfind('.');
  std::string out(name);
  if (dot == std::string_view::npos || dot == 0) return out + suffix;
  out.insert(dot, suffix);
  return out;
}

// Works in two passes: the first collects the files that must move out of each share, the second
// numbers them in entry order. Numbering inside the first pass would make the numbers depend on
// the order of the shares, which Decide produces in hash order.
std::vector<Renaming> DecideRenamings(const std::vector<SharedName>& shares,
                                      const std::function<bool(const std::string& key)>& keyInUse) {
  std::vector<Renaming> renamings;
  for (const SharedName& share : shares) {
    // An empty share has no last file to keep the name, and size() - 1 below would wrap around to
    // a huge count.
    if (share.Files.empty()) continue;
    // Of three files, the first two move and the third keeps the name; when an earlier bank holds
    // the name, all three move and Keeper stays empty.
    const std::size_t moved = share.TakenBefore ? share.Files.size() : share.Files.size() - 1;
    for (std::size_t i = 0; i < moved; ++i) {
      Renaming r;
      r.File = share.Files[i];
      if (!share.TakenBefore) r.Keeper = share.Files.back();
      r.ShortAlias = share.ShortAlias;
      renamings.push_back(std::move(r));
    }
  }
  // Stable, so that two renamings of the same entry would keep the order of their shares.
  std::stable_sort(renamings.begin(), renamings.end(), [](const Renaming& a, const Renaming& b) {
    return a.File.Entry < b.File.Entry;
  });
  std::unordered_set<std::string> given;
  // The number each name's search goes on from: every number below it is in use or given, and
  // stays so, so that many files of one name take their numbers in one pass.
  std::unordered_map<std::string, std::int32_t> nextOf;
  for (Renaming& r : renamings) {
    // Three files named "dup.wav" at entries 1, 4 and 7: entry 1 takes "dup~2.wav" and leaves next
    // at 3, entry 4 starts there and takes "dup~3.wav", and entry 7 keeps the plain name. The map
    // goes by exact spelling, so "Dup.wav" starts its own search at 2 and relies on the key check
    // to pass over numbers already given.
    std::int32_t& next = nextOf.try_emplace(r.File.Name, 2).first->second;
    for (std::int32_t n = next;; ++n) {
      std::string candidate = NumberedName(r.File.Name, n);
      std::string key = platform::FileNameKey(candidate);
      // Candidates are compared by key, not by spelling, because two spellings with one key would
      // land on the same file again.
      if (keyInUse(key) || given.contains(key)) continue;
      given.insert(std::move(key));
      r.NewName = std::move(candidate);
      next = n + 1;
      break;
    }
  }
  return renamings;
}

namespace {

std::string Num(std::int64_t v) { return std::to_string(v); }

// "entry 3", "group file 1 (entry 5)", "part 2 of group file 1 (entry 6)".
std::string Described(const NamedOutput& f) {
  switch (f.Kind) {
    case OutputKind::Sound:
      break;
    case OutputKind::GroupFile:
      return "group file " + Num(f.Group) + " (entry " + Num(f.Entry) + ")";
    case OutputKind::PartFile:
      return "part " + Num(f.Part) + " of group file " + Num(f.Group) + " (entry " + Num(f.Entry) +
             ")";
  }
  return "entry " + Num(f.Entry);
}

// What is renamed, as the end of the warning says it.
std::string WhatMoves(const NamedOutput& f) {
  switch (f.Kind) {
    case OutputKind::Sound:
      break;
    case OutputKind::GroupFile:
      return "group file " + Num(f.Group);
    case OutputKind::PartFile:
      return "part " + Num(f.Part) + " of group file " + Num(f.Group);
  }
  return "entry " + Num(f.Entry) + "'s sound";
}

}  // namespace

// Picks the finding's code and wording from how the two names came to meet. The cases are tested
// from the most specific on, and each ends in the same tail, which says what the moved file is
// called now.
Finding RenamingFinding(const Renaming& renaming, const std::string& dirPrefix) {
  const NamedOutput& moved = renaming.File;
  const std::string tail =
      ": " + WhatMoves(moved) + " is written as " + QuotedBytes(renaming.NewName) + " instead";
  Finding f;
  f.Level = Severity::Warning;
  f.Entry = moved.Entry;
  // This case must come first: without a keeper there is no second file to describe, and the code
  // below dereferences Keeper.
  if (!renaming.Keeper) {
    f.Code = FindingCode::NameTaken;
    f.File = dirPrefix + moved.Name;
    f.Text = Described(moved) + " would be written as " + QuotedBytes(moved.Name) +
             ", which an earlier bank of the run writes" + tail;
    return f;
  }
  const NamedOutput& kept = *renaming.Keeper;
  f.File = dirPrefix + kept.Name;
  // Tested before the name comparisons, since the two names of an alias share differ and would
  // otherwise be reported as a difference in letter case or as a common name.
  if (renaming.ShortAlias) {
    f.Code = FindingCode::ShortAliasName;
    f.Text = Described(moved) + " would be written as " + QuotedBytes(moved.Name) +
             ", which may be the short name the system gives " + Described(kept) +
             ", written before it: the file of that name would be replaced" + tail;
    return f;
  }
  const bool movedSound = moved.Kind == OutputKind::Sound;
  const bool keptSound = kept.Kind == OutputKind::Sound;
  if (movedSound && keptSound) {
    // Ordered as the table is: the renamed sound comes first.
    if (moved.RawName == kept.RawName) {
      f.Code = FindingCode::BothNamed;
      f.Text = "entries " + Num(moved.Entry) + " and " + Num(kept.Entry) + " are both named " +
               QuotedBytes(kept.RawName) + tail;
    } else if (moved.Name == kept.Name) {
      f.Code = FindingCode::BothWrittenAs;
      f.Text = "entries " + Num(moved.Entry) + " (" + QuotedBytes(moved.RawName) + ") and " +
               Num(kept.Entry) + " (" + QuotedBytes(kept.RawName) + ") would both be written as " +
               QuotedBytes(kept.Name) + tail;
    } else {
      f.Code = FindingCode::LetterCase;
      f.Text = "entries " + Num(moved.Entry) + " (" + QuotedBytes(moved.Name) + ") and " +
               Num(kept.Entry) + " (" + QuotedBytes(kept.Name) +
               ") differ only in letter case, which the file system ignores" + tail;
    }
  } else if (movedSound != keptSound) {
    // The sentence starts with the sound whichever of the two moved; the tail still names the one
    // that was renamed.
    const NamedOutput& sound = movedSound ? moved : kept;
    const NamedOutput& other = movedSound ? kept : moved;
    f.Code = FindingCode::NamedAsGroupFile;
    f.Text = "entry " + Num(sound.Entry) + " is named " + QuotedBytes(sound.RawName) +
             ", which is also the name of " + Described(other) + tail;
  } else {
    f.Code = FindingCode::BothWrittenAs;
    f.Text = Described(moved) + " and " + Described(kept) + " would both be written as " +
             QuotedBytes(kept.Name) + tail;
  }
  return f;
}

namespace {

// The container a file of the entry is written in, judged before its data is read: from its
// sample format, and an in-bank sound's from its DataSize too.
OutputFormat EntryContainer(const WalkEntry& entry, OutputFormat format) {
  // A streamed entry passes no length, so its container is judged by the sample format alone until
  // DecideFormat is told the length.
  const std::optional<std::uint64_t> dataBytes =
      entry.IsInBank() ? std::optional<std::uint64_t>(entry.Entry.DataSize) : std::nullopt;
  return ContainerFor(format, SampleFormatOf(entry.Entry), dataBytes);
}

// The name sb0decode gives a file, in the format's extension, or as WAV where the file falls
// back to it.
std::string InContainer(std::string name, OutputFormat format, OutputFormat container) {
  name = NameInFormat(std::move(name), format);
  return container == format ? name : FallbackName(std::move(name), format);
}

}  // namespace

std::string GivenFileName(const WalkEntry& entry, bool partFile, OutputFormat format) {
  // A skipped entry has no file. The empty name it gets is one that NamesNoFile accepts, so
  // callers pass over it.
  if (!entry.IsInBank() && !entry.IsStreamed()) return {};
  const std::string& name =
      entry.IsStreamed() && partFile ? entry.PartOutputName : entry.OutputName;
  return InContainer(name, format, EntryContainer(entry, format));
}

Finding FallbackFinding(std::int32_t entry, const std::string& path, const std::string& what,
                        OutputFormat format, const std::string& misfit) {
  Finding f;
  f.Level = Severity::Warning;
  f.Code = FindingCode::WrittenAsWav;
  f.Entry = entry;
  f.File = path;
  f.Text = what + ": " + std::string(DescriptorOf(format).Title) +
           " cannot hold its samples exactly (" + misfit + "): it is written as WAV";
  return f;
}

// Makes a new file of the entry or joins it to the group file at the end of files_, and records
// the place either way. Joining looks only at the last file, so the entries must come in walk
// order.
void OutputNameTable::Add(const WalkEntry& entry) {
  const auto place = [&](std::size_t file) {
    const auto index = static_cast<std::size_t>(entry.Index);
    // The list grows with zeros, so an entry passed over reads as having no file. Places are
    // stored one higher for that reason: if entry 3 goes to the first file, slot 3 holds 1.
    if (fileOfEntry_.size() <= index) fileOfEntry_.resize(index + 1, 0);
    fileOfEntry_[index] = static_cast<std::uint32_t>(file + 1);
  };
  NamedOutput given;
  given.Entry = entry.Index;
  switch (entry.Plan.Role) {
    case bank::EntryRole::Skipped:
      return;
    case bank::EntryRole::InBankSound:
      given.Kind = OutputKind::Sound;
      given.RawName = entry.Name;
      break;
    case bank::EntryRole::StreamedPart:
      given.Group = entry.Plan.GroupNumber;
      if (partFiles_) {
        given.Kind = OutputKind::PartFile;
        given.Part = entry.PartNumber;
      } else if (entry.Plan.StartsGroup || files_.empty() ||
                 files_.back().Given.Kind != OutputKind::GroupFile) {
        given.Kind = OutputKind::GroupFile;
      } else {
        // A part that joins the open group: the walk starts a group at its first part.
        files_.back().Entries.push_back(entry.Index);
        place(files_.size() - 1);
        return;
      }
      break;
  }
  given.Name = GivenFileName(entry, partFiles_, format_);
  // The final name starts out equal to the given one. Decide rewrites only the former, so the
  // given name remains for the warnings and for deciding again.
  files_.push_back({given.Name, given, {entry.Index}, EntryContainer(entry, format_)});
  place(files_.size() - 1);
}

void OutputNameTable::AddShortAliasShares(std::vector<SharedName>& shares) const {
  // Where the system gives no aliases, no name has their form; the check ahead of it is cheap.
  if (!platform::MayBeShortAliasOf("A~1", "a long name")) return;
  // Keeps a file out of a second share, where it would be renamed twice. It also sees the shares
  // this function has added so far.
  const auto inShare = [&shares](std::int32_t entry) {
    for (const SharedName& share : shares) {
      for (const NamedOutput& file : share.Files) {
        if (file.Entry == entry) return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const NamedOutput& later = files_[i].Given;
    // A short name has at most 8 characters, a dot and 3 more, 12 in all, and the form looked for
    // has a tilde. This cheap test spares most names the scan of the shares and of the earlier
    // files.
    if (later.Name.find('~') == std::string::npos || later.Name.size() > 12) continue;
    if (inShare(later.Entry)) continue;
    // Only files written before this one can already have been given an alias that it would hit.
    // The first match is enough, since one share moves the file.
    for (std::size_t j = 0; j < i; ++j) {
      if (!platform::MayBeShortAliasOf(later.Name, files_[j].Given.Name)) continue;
      SharedName share;
      // The order is the reverse of the order written: DecideRenamings leaves the name to the last
      // file of a share, so the file with the long name has to stand there.
      share.Files = {later, files_[j].Given};
      share.ShortAlias = true;
      shares.push_back(std::move(share));
      break;
    }
  }
}

// Changes the given name, from which Decide works, so a call after Decide would leave the shares
// and the sorted order out of date.
void OutputNameTable::DecideFormat(std::int32_t entry, const SampleFormat& samples,
                                   std::optional<std::uint64_t> dataBytes) {
  // A negative index, one past the end and a slot of 0 all mean that no file was made for the
  // entry; such calls change nothing.
  if (entry < 0 || static_cast<std::size_t>(entry) >= fileOfEntry_.size()) return;
  const std::uint32_t place = fileOfEntry_[static_cast<std::size_t>(entry)];
  if (place == 0) return;
  File& file = files_[place - 1];
  const OutputFormat container = ContainerFor(format_, samples, dataBytes);
  if (container == file.Format) return;
  std::string& name = file.Given.Name;
  // In a FLAC table, a file first judged unfit is named "kick.wav" and goes back to "kick.flac"
  // here; the other branch does the opposite. A WAV table never gets this far, as ContainerFor
  // then gives WAV both times.
  if (container == format_) {
    // Back from the fallback's ".wav" to the format's extension.
    if (name.ends_with(DescriptorOf(OutputFormat::Wav).Extension)) {
      name.resize(name.size() - DescriptorOf(OutputFormat::Wav).Extension.size());
      name += DescriptorOf(format_).Extension;
    }
  } else {
    name = FallbackName(std::move(name), format_);
  }
  file.Name = name;
  file.Format = container;
}

// Finds shares by sorting hashes instead of holding all keys, then adds the alias shares, numbers
// the files that move and rebuilds the lookup order.
void OutputNameTable::Decide(const std::function<bool(const std::string& key)>& taken) {
  // Calling an empty std::function throws, so a missing `taken` has to be answered here as "not
  // taken".
  const auto isTaken = [&taken](const std::string& key) { return taken && taken(key); };
  const auto keyOf = [this](std::size_t file) {
    return platform::FileNameKey(files_[file].Given.Name);
  };
  // The files by the hash of their key, each run of one hash in the order written: a bank's
  // worth of keys is never held at once.
  struct Keyed {
    std::size_t Hash = 0;
    std::uint32_t File = 0;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // Start again from the given name, so that a second call does not build on the renamings of
    // the first.
    files_[i].Name = files_[i].Given.Name;
    if (NamesNoFile(files_[i].Name)) continue;
    keyed.push_back({std::hash<std::string>{}(keyOf(i)), static_cast<std::uint32_t>(i)});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Equal hashes are ordered by place, which is the order written. The last file of a share, the
    // one that keeps the name, depends on this.
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.File < b.File;
  });
  const auto byHash = [](const Keyed& k, std::size_t hash) { return k.Hash < hash; };
  // Tests a key against the given names of all files, including those about to move, so a number
  // is not handed out under a name that another file of the bank was given. The hash narrows the
  // search; the key is made again to confirm a hit.
  const auto keyInUse = [&](const std::string& key) {
    if (isTaken(key)) return true;
    const std::size_t hash = std::hash<std::string>{}(key);
    for (auto it = std::lower_bound(keyed.begin(), keyed.end(), hash, byHash);
         it != keyed.end() && it->Hash == hash; ++it) {
      if (keyOf(it->File) == key) return true;
    }
    return false;
  };

  std::vector<SharedName> shares;
  for (std::size_t run = 0; run < keyed.size();) {
    std::size_t end = run + 1;
    while (end < keyed.size() && keyed[end].Hash == keyed[run].Hash) ++end;
    // A file whose hash is its own shares its name with no other file of the bank. With a `taken`
    // callback it still has to be checked, since an earlier bank may hold the name.
    if (end - run == 1 && !taken) {
      run = end;
      continue;
    }
    // One share per key of the run (more than one only where two keys meet in one hash).
    std::vector<std::pair<std::string, SharedName>> byKey;
    for (std::size_t k = run; k < end; ++k) {
      std::string key = keyOf(keyed[k].File);
      auto at = std::find_if(byKey.begin(), byKey.end(),
                             [&key](const auto& share) { return share.first == key; });
      if (at == byKey.end()) at = byKey.insert(byKey.end(), {std::move(key), SharedName{}});
      at->second.Files.push_back(files_[keyed[k].File].Given);
    }
    for (auto& [key, share] : byKey) {
      share.TakenBefore = isTaken(key);
      // A lone file becomes a share only when an earlier bank has its name; it then moves with no
      // keeper.
      if (share.Files.size() >= 2 || share.TakenBefore) shares.push_back(std::move(share));
    }
    run = end;
  }
  // Has to follow the shares by key, because it leaves out files that already stand in one.
  AddShortAliasShares(shares);
  renamings_ = DecideRenamings(shares, keyInUse);
  for (const Renaming& r : renamings_) {
    const auto index = static_cast<std::size_t>(r.File.Entry);
    // A given file's Entry is the one that created it, so its slot is set and taking off 1 cannot
    // wrap.
    files_[fileOfEntry_[index] - 1].Name = r.NewName;
  }
  // Sorted by key, the keys made once; of keys given twice, the later file last.
  {
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    keys.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
      keys.emplace_back(platform::FileNameKey(files_[i].Name), static_cast<std::uint32_t>(i));
    }
    // Pairs compare by key and then by place, so among equal keys the later file comes last, where
    // Entries takes it from.
    std::sort(keys.begin(), keys.end());
    byName_.resize(files_.size());
    // Only the places are kept; lookups make the keys again from the names.
    for (std::size_t i = 0; i < keys.size(); ++i) byName_[i] = keys[i].second;
  }
}

namespace {

// The places, sorted by the key of what `nameOf` gives each, whose key is the name's.
template <typename NameOf>
std::pair<std::vector<std::uint32_t>::const_iterator, std::vector<std::uint32_t>::const_iterator>
PlacesOfKey(const std::vector<std::uint32_t>& sorted, std::string_view name, const NameOf& nameOf) {
  // The list must be sorted by this same key, or the two binary searches mean nothing. The second
  // one starts at the first match, where every key is equal or greater, so testing for equality is
  // enough to find the end. Each probe makes a key afresh, which costs time but keeps no keys in
  // memory.
  const std::string key = platform::FileNameKey(name);
  const auto first = std::partition_point(sorted.begin(), sorted.end(), [&](std::uint32_t at) {
    return platform::FileNameKey(nameOf(at)) < key;
  });
  const auto last = std::partition_point(first, sorted.end(), [&](std::uint32_t at) {
    return platform::FileNameKey(nameOf(at)) == key;
  });
  return {first, last};
}

}  // namespace

std::vector<std::int32_t> OutputNameTable::Entries(std::string_view name) const {
  const auto [first, last] = PlacesOfKey(
      byName_, name, [this](std::uint32_t at) -> std::string_view { return files_[at].Name; });
  if (first == last) return {};
  return files_[*std::prev(last)].Entries;  // of names given twice, the later: as written
}

// The pointer leads into files_, so a later Add may leave it dangling.
const OutputNameTable::File* OutputNameTable::FileOf(std::int32_t entry) const {
  if (entry < 0 || static_cast<std::size_t>(entry) >= fileOfEntry_.size()) return nullptr;
  const std::uint32_t place = fileOfEntry_[static_cast<std::size_t>(entry)];
  return place == 0 ? nullptr : &files_[place - 1];
}

// Both tables get every entry: a streamed part joins its group file in one and has a file of its
// own in the other, while an in-bank sound has a file in both.
void NameResolver::Add(const WalkEntry& entry) {
  groups_.Add(entry);
  parts_.Add(entry);
  entries_ = entry.Index + 1;
  if (entry.IsInBank()) aliases_.push_back({entry.Index, entry.Name, entry.Plan.FileName});
}

void NameResolver::Decide(const std::function<bool(const std::string& key)>& taken) {
  groups_.Decide(taken);
  parts_.Decide(taken);
  // Each alias twice, by its entry name and by sb0decode's name: place * 2 + which.
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  keys.reserve(aliases_.size() * 2);
  for (std::size_t i = 0; i < aliases_.size(); ++i) {
    // Alias 3 is stored as 6 for its entry name and 7 for its FileName; AliasOf halves the number
    // to find the alias and reads the name from the remainder.
    keys.emplace_back(platform::FileNameKey(aliases_[i].Name), static_cast<std::uint32_t>(2 * i));
    keys.emplace_back(platform::FileNameKey(aliases_[i].FileName),
                      static_cast<std::uint32_t>(2 * i + 1));
  }
  std::sort(keys.begin(), keys.end());
  byAlias_.clear();
  byAlias_.reserve(keys.size());
  for (const auto& [key, at] : keys) byAlias_.push_back(at);
}

const NameResolver::Alias* NameResolver::AliasOf(std::string_view name) const {
  const auto nameOf = [this](std::uint32_t at) -> std::string_view {
    const Alias& a = aliases_[at / 2];
    return at % 2 == 0 ? a.Name : a.FileName;
  };
  const auto [first, last] = PlacesOfKey(byAlias_, name, nameOf);
  if (first == last) return nullptr;
  // The later entry: its place is the higher.
  const Alias* later = nullptr;
  // One key can match several aliases, or both names of one, so the whole range is scanned for the
  // highest entry.
  for (auto it = first; it != last; ++it) {
    const Alias& a = aliases_[*it / 2];
    if (later == nullptr || a.Entry > later->Entry) later = &a;
  }
  return later;
}

const OutputNameTable::File* NameResolver::InTables(std::string_view name) const {
  // The group table is asked first, so a name present in both stands for the file of a run with
  // group files. A file's first entry leads back to it through the same table.
  for (const OutputNameTable* table : {&groups_, &parts_}) {
    const std::vector<std::int32_t> entries = table->Entries(name);
    if (!entries.empty()) return table->FileOf(entries.front());
  }
  return nullptr;
}

// Tries the final names first, then an in-bank sound's aliases, and last the other extension. With
// two sounds named "dup.wav", the plain name therefore finds the one that kept it, and "dup~2.wav"
// finds the other.
const OutputNameTable::File* NameResolver::Resolve(std::string_view name) const {
  if (NamesNoFile(name)) return nullptr;
  if (const OutputNameTable::File* file = InTables(name)) return file;
  // Aliases are recorded for in-bank sounds alone, so the group table holds the file.
  if (const Alias* alias = AliasOf(name)) return groups_.FileOf(alias->Entry);
  const OutputFormat format = groups_.Format();
  if (format == OutputFormat::Wav) return nullptr;
  // The same file under the other extension: whether a file falls back to WAV is known for
  // certain only once its data's length is.
  std::string other(name);
  // For FLAC, "Kick.WAV" is tried again as "Kick.flac", and "kick.flac" as "kick.wav".
  if (platform::FoldAsciiCase(name).ends_with(DescriptorOf(OutputFormat::Wav).Extension)) {
    other = NameInFormat(std::move(other), format);
  } else {
    other = FallbackName(std::move(other), format);
  }
  // A name with neither extension comes back unchanged, and searching for it again would find
  // nothing new.
  return other == name ? nullptr : InTables(other);
}

bool NameResolver::IsPartFile(const OutputNameTable::File* file) const noexcept {
  return file != nullptr && file->Given.Kind == OutputKind::PartFile;
}

void NameResolver::OfferNames(CloseNames& close) const {
  // Moves forward in step with the entries. That works because Add appends aliases in entry order,
  // and it spares a search for each entry.
  std::size_t alias = 0;
  for (std::int32_t i = 0; i < entries_; ++i) {
    // Four places are enough: one file name from each of the two tables and two alias names.
    std::string_view names[4];
    std::size_t count = 0;
    for (const OutputNameTable* table : {&groups_, &parts_}) {
      if (const OutputNameTable::File* f = table->FileOf(i)) names[count++] = f->Name;
    }
    if (alias < aliases_.size() && aliases_[alias].Entry == i) {
      names[count++] = aliases_[alias].FileName;
      names[count++] = aliases_[alias].Name;
      ++alias;
    }
    if (count > 0) close.OfferOneOf(std::span(names).first(count));
  }
}

RenamedFiles::RenamedFiles(const std::string& bankPath, OutputFormat format) : format_(format) {
  // The hash of each file's key, as the name table makes the files: an in-bank sound's, and a
  // group file's at its first part (where no group file is open, a part starts one).
  std::vector<std::size_t> hashes;
  {
    BankWalk walk(bankPath);
    bool groupOpen = false;
    while (const WalkEntry* e = walk.Next()) {
      // Follows the rule in OutputNameTable::Add: an in-bank sound ends the open group, a skipped
      // entry does not, and a part that joins an open group adds no name.
      if (e->IsInBank()) {
        groupOpen = false;
      } else if (e->IsStreamed() && (e->Plan.StartsGroup || !groupOpen)) {
        groupOpen = true;
      } else {
        continue;
      }
      const std::string name = GivenFileName(*e, false, format_);
      if (NamesNoFile(name)) continue;
      hashes.push_back(std::hash<std::string>{}(platform::FileNameKey(name)));
    }
  }
  std::sort(hashes.begin(), hashes.end());
  if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return;
  hashes = {};
  BankWalk walk(bankPath);
  // Equal hashes may still come from different keys. The table compares the keys themselves, so
  // renamed_ can stay empty after this walk.
  const OutputNameTable table = BuildOutputNameTable(walk, false, format_);
  for (const OutputNameTable::File& file : table.Files()) {
    if (file.Name == file.Given.Name) continue;
    // Each entry of a renamed group file gets a row of its own, so any of its parts finds the
    // final name.
    for (const std::int32_t entry : file.Entries) renamed_.emplace_back(entry, file.Name);
  }
  // FinalNameOf searches by halves and needs the rows in entry order; the files' order alone does
  // not promise that.
  std::sort(renamed_.begin(), renamed_.end());
}

const std::string* RenamedFiles::FinalNameOf(std::int32_t entry) const {
  const auto at = std::lower_bound(
      renamed_.begin(), renamed_.end(), entry,
      [](const std::pair<std::int32_t, std::string>& r, std::int32_t e) { return r.first < e; });
  return at != renamed_.end() && at->first == entry ? &at->second : nullptr;
}

std::string RenamedFiles::NameOf(const WalkEntry& entry) const {
  if (const std::string* final = FinalNameOf(entry.Index)) return *final;
  // Only renamed files are stored, so the name of any other is worked out from the entry, in the
  // same format as the constructor used.
  return GivenFileName(entry, false, format_);
}

OutputNameTable BuildOutputNameTable(BankWalk& walk, bool partFiles, OutputFormat format) {
  OutputNameTable table(partFiles, format);
  while (const WalkEntry* entry = walk.Next()) table.Add(*entry);
  // No `taken` is passed, so names are decided for this bank alone; a caller with earlier banks
  // can call Decide again on the result.
  table.Decide();
  return table;
}

}  // namespace sb0::unpack
