// The renaming rule and the table of final output names.
#include "unpack/output_names.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/path_rules.h"
#include "unpack/finding_text.h"
#include "unpack/names.h"

namespace sb0::unpack {

std::string NumberedName(std::string_view name, std::int32_t number) {
  const std::string suffix = "~" + std::to_string(number);
  const std::size_t dot = name.rfind('.');
  std::string out(name);
  if (dot == std::string_view::npos || dot == 0) return out + suffix;
  out.insert(dot, suffix);
  return out;
}

std::vector<Renaming> DecideRenamings(const std::vector<SharedName>& shares,
                                      const std::function<bool(const std::string& key)>& keyInUse) {
  std::vector<Renaming> renamings;
  for (const SharedName& share : shares) {
    if (share.Files.empty()) continue;
    const std::size_t moved = share.TakenBefore ? share.Files.size() : share.Files.size() - 1;
    for (std::size_t i = 0; i < moved; ++i) {
      Renaming r;
      r.File = share.Files[i];
      if (!share.TakenBefore) r.Keeper = share.Files.back();
      renamings.push_back(std::move(r));
    }
  }
  std::stable_sort(renamings.begin(), renamings.end(), [](const Renaming& a, const Renaming& b) {
    return a.File.Entry < b.File.Entry;
  });
  std::unordered_set<std::string> given;
  // The number each name's search goes on from: every number below it is in use or given, and
  // stays so, so that many files of one name take their numbers in one pass.
  std::unordered_map<std::string, std::int32_t> nextOf;
  for (Renaming& r : renamings) {
    std::int32_t& next = nextOf.try_emplace(r.File.Name, 2).first->second;
    for (std::int32_t n = next;; ++n) {
      std::string candidate = NumberedName(r.File.Name, n);
      std::string key = platform::FileNameKey(candidate);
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

Finding RenamingFinding(const Renaming& renaming, const std::string& dirPrefix) {
  const NamedOutput& moved = renaming.File;
  const std::string tail =
      ": " + WhatMoves(moved) + " is written as " + QuotedBytes(renaming.NewName) + " instead";
  Finding f;
  f.Level = Severity::Warning;
  f.Entry = moved.Entry;
  if (!renaming.Keeper) {
    f.Code = FindingCode::NameTaken;
    f.File = dirPrefix + moved.Name;
    f.Text = Described(moved) + " would be written as " + QuotedBytes(moved.Name) +
             ", which an earlier bank of the run writes" + tail;
    return f;
  }
  const NamedOutput& kept = *renaming.Keeper;
  f.File = dirPrefix + kept.Name;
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

void OutputNameTable::Add(const WalkEntry& entry) {
  const auto place = [&](std::size_t file) {
    const auto index = static_cast<std::size_t>(entry.Index);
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
      given.Name = NameInFormat(entry.OutputName, format_);
      break;
    case bank::EntryRole::StreamedPart:
      given.Group = entry.Plan.GroupNumber;
      if (partFiles_) {
        given.Kind = OutputKind::PartFile;
        given.Part = entry.PartNumber;
        given.Name = NameInFormat(entry.PartOutputName, format_);
      } else if (entry.Plan.StartsGroup || files_.empty() ||
                 files_.back().Given.Kind != OutputKind::GroupFile) {
        given.Kind = OutputKind::GroupFile;
        given.Name = NameInFormat(entry.OutputName, format_);
      } else {
        // A part that joins the open group: the walk starts a group at its first part.
        files_.back().Entries.push_back(entry.Index);
        place(files_.size() - 1);
        return;
      }
      break;
  }
  files_.push_back({given.Name, given, {entry.Index}});
  place(files_.size() - 1);
}

void OutputNameTable::Decide(const std::function<bool(const std::string& key)>& taken) {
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
    files_[i].Name = files_[i].Given.Name;
    if (NamesNoFile(files_[i].Name)) continue;
    keyed.push_back({std::hash<std::string>{}(keyOf(i)), static_cast<std::uint32_t>(i)});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.Hash != b.Hash ? a.Hash < b.Hash : a.File < b.File;
  });
  const auto byHash = [](const Keyed& k, std::size_t hash) { return k.Hash < hash; };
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
      if (share.Files.size() >= 2 || share.TakenBefore) shares.push_back(std::move(share));
    }
    run = end;
  }
  renamings_ = DecideRenamings(shares, keyInUse);
  for (const Renaming& r : renamings_) {
    const auto index = static_cast<std::size_t>(r.File.Entry);
    files_[fileOfEntry_[index] - 1].Name = r.NewName;
  }
  byName_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) byName_[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(byName_.begin(), byName_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return files_[a].Name < files_[b].Name;
  });
}

std::vector<std::int32_t> OutputNameTable::Entries(std::string_view name) const {
  // A place in byName_, or the name looked up.
  const auto nameOf = [this](const auto& x) -> std::string_view {
    if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::uint32_t>) {
      return files_[x].Name;
    } else {
      return x;
    }
  };
  const auto [first, last] =
      std::equal_range(byName_.begin(), byName_.end(), name,
                       [&nameOf](const auto& a, const auto& b) { return nameOf(a) < nameOf(b); });
  if (first == last) return {};
  return files_[*std::prev(last)].Entries;  // of names given twice, the later: as written
}

const OutputNameTable::File* OutputNameTable::FileOf(std::int32_t entry) const {
  if (entry < 0 || static_cast<std::size_t>(entry) >= fileOfEntry_.size()) return nullptr;
  const std::uint32_t place = fileOfEntry_[static_cast<std::size_t>(entry)];
  return place == 0 ? nullptr : &files_[place - 1];
}

const OutputNameTable::File* ExtractedFileNames::Find(std::string_view name) const {
  for (const OutputNameTable* table : {&groups_, &parts_}) {
    const std::vector<std::int32_t> entries = table->Entries(name);
    if (!entries.empty()) return table->FileOf(entries.front());
  }
  return nullptr;
}

OutputNameTable BuildOutputNameTable(BankWalk& walk, bool partFiles) {
  OutputNameTable table(partFiles);
  while (const WalkEntry* entry = walk.Next()) table.Add(*entry);
  table.Decide();
  return table;
}

}  // namespace sb0::unpack
