// The replace as a library call: the fields before and after and the files written for an
// in-bank sound and a streamed part, the warning of a regrouping, and each refusal with its code
// and every file as it was; the call prints nothing.
#include "edit/replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/layout.h"
#include "fixtures/stream_parts.h"
#include "fixtures/wav_files.h"
#include "platform/path_rules.h"

namespace sb0::edit {
namespace {

namespace layout = testing::layout;
using testing::BankBuilder;
using testing::Bytes;
using testing::PatternBytes;
using testing::StreamPartSpec;

std::uint32_t Le32(const Bytes& b, std::size_t at) { return testing::GetLe32(b, at); }

using testing::RecordAt;

// A bank in a directory of its own, with its stream file:
//   0 door.wav (in-bank, 8-bit mono 11025)   1, 2, 3 mono parts of s.str (group bank_1.wav)
//   4 Kind 7   5 a part of ../up.str (outside the bank's directory)   6 voice.wav (in-bank,
//   or another name when asked)
struct Scene {
  testing::TempDir Dir;
  Bytes Bank;
  Bytes Stream;
  std::size_t DataAreaStart = 0;
  std::vector<StreamPartSpec> Parts;

  // A path below the directory in the system's separator: on Windows a bank path's directory
  // ends at a backslash only.
  std::string At(const std::string& relative) const {
    std::string path = Dir.Path() + platform::OutDirSeparator() + relative;
    std::replace(path.begin(), path.end(), '/', platform::OutDirSeparator());
    return path;
  }

  // Every file below the directory, by relative name (directories end in '/').
  std::map<std::string, Bytes> Snapshot() const {
    std::map<std::string, Bytes> files;
    for (const std::string& name : testing::ListTree(Dir.Path())) {
      files[name] = name.ends_with("/") ? Bytes{} : testing::ReadFileBytes(At(name));
    }
    return files;
  }
};

void WriteScene(Scene& s, const std::string& alsoNamed = "") {
  s.Parts = {testing::PatternPart(0, 4, 40, 1), testing::PatternPart(0, 6, 30, 2),
             testing::PatternPart(0, 0, 20, 3)};
  testing::StreamFileBuilder stream;
  std::vector<std::uint32_t> at;
  for (const StreamPartSpec& p : s.Parts) at.push_back(stream.Append(p));
  BankBuilder bank;
  bank.AddInBankSound("door.wav", PatternBytes(120, 9), testing::Format{8, 1, 11025});
  for (std::size_t i = 0; i < s.Parts.size(); ++i) {
    bank.AddStreamPart("s.str", at[i], testing::StreamPartSize(s.Parts[i]));
  }
  bank.AddOther(7, "marker");
  bank.AddStreamPart("../up.str", 0, testing::StreamPartSize(s.Parts[0]));
  bank.AddInBankSound(alsoNamed.empty() ? "voice.wav" : alsoNamed, PatternBytes(30, 5));
  s.Bank = bank.Build();
  s.DataAreaStart = bank.DataAreaOffset();
  s.Stream = stream.Build();
  testing::WriteFileBytes(s.At("bank.sb0"), s.Bank);
  testing::WriteFileBytes(s.At("s.str"), s.Stream);
}

ReplaceRequest Request(const Scene& s, const std::string& name, const std::string& wav) {
  ReplaceRequest r;
  r.Bank = s.At("bank.sb0");
  r.Name = name;
  r.Wav = s.At(wav);
  r.OutDir = s.At("out");
  return r;
}

void ExpectFields(const bank::BankEntry& e, const Bytes& bankBytes, std::size_t entry) {
  const std::size_t r = RecordAt(entry);
  EXPECT_EQ(e.DataSize, Le32(bankBytes, r + layout::entry_at::DataSize));
  EXPECT_EQ(e.DataOffset, Le32(bankBytes, r + layout::entry_at::DataOffset));
  EXPECT_EQ(static_cast<std::uint32_t>(e.SampleRate),
            Le32(bankBytes, r + layout::entry_at::SampleRate));
  EXPECT_EQ(static_cast<std::uint32_t>(e.BitsPerSample),
            Le32(bankBytes, r + layout::entry_at::BitsPerSample));
  EXPECT_EQ(static_cast<std::uint32_t>(e.Channels),
            Le32(bankBytes, r + layout::entry_at::Channels));
}

std::multiset<RepackWarningCode> WarningCodes(const ReplaceResult& r) {
  std::multiset<RepackWarningCode> out;
  for (const RepackWarning& w : r.Warnings) out.insert(w.Code);
  return out;
}

TEST(ReplaceSoundTest, InBankSoundGivesItsFieldsAndTheNewBank) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "-o");
    Scene s;
    WriteScene(s);
    const Bytes data = PatternBytes(302, 4);
    testing::WriteFileBytes(s.At("new.wav"), testing::ExpectedWav(16, 1, 32000, data));
    const std::map<std::string, Bytes> before = s.Snapshot();
    ReplaceRequest request = Request(s, "door.wav", "new.wav");
    request.InPlace = inPlace;
    const ReplaceResult r = ReplaceSound(request);
    ASSERT_FALSE(r.Refused) << r.Refused->Text;

    // The data goes after the old end of the bank, as an offset into the data area.
    const auto offset = static_cast<std::uint32_t>(s.Bank.size() - s.DataAreaStart);
    Bytes want = testing::WithSoundFields(s.Bank, 0, static_cast<std::uint32_t>(data.size()),
                                          offset, 32000, 16, 1);
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(r.Index, 0u);
    ExpectFields(r.Before, s.Bank, 0);
    ExpectFields(r.After, want, 0);
    EXPECT_EQ(r.InPlace, inPlace);
    EXPECT_FALSE(r.Stream);
    // -o copies the stream file the new bank reads and says it cannot copy the one outside the
    // bank's directory.
    std::multiset<RepackWarningCode> warned;
    if (!inPlace) warned.insert(RepackWarningCode::StreamNotCopied);
    EXPECT_EQ(WarningCodes(r), warned);

    const std::string written = inPlace ? "bank.sb0" : "out/bank.sb0";
    if (inPlace) {
      EXPECT_EQ(r.BankTarget, request.Bank);
    }
    EXPECT_EQ(testing::ReadFileBytes(r.BankTarget), want);
    std::map<std::string, Bytes> after = before;
    after[written] = want;
    if (!inPlace) {
      after["out/"] = {};
      after["out/s.str"] = s.Stream;
    }
    EXPECT_EQ(s.Snapshot(), after);
  }
}

// Where two sounds share a name, extract writes the earlier as "NAME~2.EXT": that name chooses
// it, the plain name the later, and a group file moved so answers for each of its parts.
TEST(ReplaceSoundTest, TheNumberedNameExtractGivesChoosesThatEntry) {
  struct Case {
    const char* name;
    const char* alsoNamed;
    std::optional<std::uint32_t> index;  // none: a group file, whose length must be kept
  };
  const Case cases[] = {
      {"door~2.wav", "door.wav", 0u},
      {"door.wav", "door.wav", 6u},  // the plain name: the sound extract leaves under it
      {"bank_1.3.wav", "bank_1.3.wav", 6u},
      {"bank_1.3~2.wav", "bank_1.3.wav", 3u},
      {"bank_1~2.wav", "bank_1.wav", std::nullopt},
      {"bank_1.2~2.wav", "bank_1.2.wav", 2u},  // the part's own file, as --parts writes it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    WriteScene(s, c.alsoNamed);
    testing::WriteFileBytes(s.At("mono16.wav"),
                            testing::ExpectedWav(16, 1, 22050, PatternBytes(40, 2)));
    const ReplaceResult r = ReplaceSound(Request(s, c.name, "mono16.wav"));
    if (!c.index) {
      ASSERT_TRUE(r.Refused);
      EXPECT_EQ(r.Refused->Code, RefusalCode::GroupLengthChanged);
      EXPECT_NE(r.Refused->Text.find("(20 frames, was 190)"), std::string::npos) << r.Refused->Text;
      continue;
    }
    ASSERT_FALSE(r.Refused) << r.Refused->Text;
    EXPECT_EQ(r.Index, *c.index);
  }
}

TEST(ReplaceSoundTest, StreamedPartGivesItsFieldsAndTheGrownStreamFile) {
  // 11 frames: 6 of lead-in (the old part's) and 5 coded, padded to 6 codes in 3 bytes.
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 11; ++i) samples.push_back(static_cast<std::int16_t>(1000 * i - 4000));
  const Bytes pcm = testing::SampleBytes(samples);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "-o");
    Scene s;
    WriteScene(s);
    testing::WriteFileBytes(s.At("new.wav"), testing::ExpectedWav(16, 1, 22050, pcm));
    const std::map<std::string, Bytes> before = s.Snapshot();
    ReplaceRequest request = Request(s, "bank_1.2.wav", "new.wav");
    request.InPlace = inPlace;
    const ReplaceResult r = ReplaceSound(request);
    ASSERT_FALSE(r.Refused) << r.Refused->Text;

    EXPECT_EQ(r.Index, 2u);
    ExpectFields(r.Before, s.Bank, 2);
    const std::uint32_t dataSize = 28 + 6 * 2 + 3;
    const Bytes wantBank = testing::WithSoundFields(
        s.Bank, 2, dataSize, static_cast<std::uint32_t>(s.Stream.size()), 22050, 16, 1);
    ExpectFields(r.After, wantBank, 2);
    ASSERT_TRUE(r.Stream);
    EXPECT_EQ(r.Stream->Source, s.At("s.str"));
    EXPECT_EQ(r.Stream->PartAt, s.Stream.size());
    if (inPlace) {
      EXPECT_EQ(r.Stream->Target, r.Stream->Source);
    }
    std::multiset<RepackWarningCode> warned;
    if (!inPlace) warned.insert(RepackWarningCode::StreamNotCopied);
    EXPECT_EQ(WarningCodes(r), warned);

    const Bytes stream = testing::ReadFileBytes(r.Stream->Target);
    ASSERT_EQ(stream.size(), s.Stream.size() + dataSize);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + std::ssize(s.Stream)), s.Stream);
    // Read back as the format describes a part: the lead-in exactly, then 5 decoded samples
    // and the repeated last one.
    const Bytes part = testing::PartOutput(stream, r.After.DataOffset, r.After.DataSize);
    ASSERT_EQ(part.size(), 12u * 2);
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 12), Bytes(pcm.begin(), pcm.begin() + 12));
    EXPECT_EQ(testing::ReadFileBytes(r.BankTarget), wantBank);

    std::map<std::string, Bytes> after = before;
    if (inPlace) {
      after["bank.sb0"] = wantBank;
      after["s.str"] = stream;
    } else {
      after["out/"] = {};
      after["out/bank.sb0"] = wantBank;
      after["out/s.str"] = stream;
    }
    EXPECT_EQ(s.Snapshot(), after);
  }
}

TEST(ReplaceSoundTest, ARegroupingIsAWarningWithItsNamesShownAsAsked) {
  Scene s;
  WriteScene(s);
  // Stereo in the middle of a mono group splits it in three.
  testing::WriteFileBytes(s.At("new.wav"), testing::ExpectedWav(16, 2, 22050, PatternBytes(80, 1)));
  ReplaceRequest request = Request(s, "bank_1.2.wav", "new.wav");
  request.Show = [](std::string_view name) { return std::string("<").append(name).append(">"); };
  const ReplaceResult r = ReplaceSound(request);
  ASSERT_FALSE(r.Refused) << r.Refused->Text;
  // Beside the one for the stream file outside the bank's directory, which -o does not copy.
  EXPECT_EQ(r.Warnings.size(), 2u);
  const auto regrouped = std::find_if(
      r.Warnings.begin(), r.Warnings.end(),
      [](const RepackWarning& w) { return w.Code == RepackWarningCode::GroupingChanges; });
  ASSERT_NE(regrouped, r.Warnings.end());
  EXPECT_EQ(regrouped->File, request.Bank);
  EXPECT_EQ(regrouped->Text,
            "entry 2: its new format differs from its neighbours', so sb0decode groups the "
            "streamed parts otherwise: before, <bank_1.wav> (entries 1, 2, 3), <bank_2.wav> "
            "(entry 5); after, <bank_1.wav> (entry 1), <bank_2.wav> (entry 2), <bank_3.wav> "
            "(entry 3), <bank_4.wav> (entry 5)");
}

TEST(ReplaceSoundTest, RefusalsGiveTheirCodeAndChangeNothing) {
  struct Case {
    const char* what;
    std::string name;  // empty: by index
    std::uint32_t index;
    std::string wav;
    RefusalCode code;
    std::string file;  // relative to the scene
    std::string text;  // a piece of the refusal's text
    std::string alsoNamed = "";
    bool inPlace = false;
  };
  const Case cases[] = {
      {"an index past the table", "", 7, "mono16.wav", RefusalCode::NoSuchEntry, "bank.sb0",
       "there is no entry 7: the bank has 7 entries"},
      {"a name no entry answers to, shown as it is", "caf\xe9.wav", 0, "mono16.wav",
       RefusalCode::NoSuchEntry, "bank.sb0",
       "no in-bank sound or streamed part is named \"caf\xe9.wav\""},
      {"a group file of another length", "bank_1.wav", 0, "mono16.wav",
       RefusalCode::GroupLengthChanged, "mono16.wav", "the group file's length changed"},
      {"an entry of another kind", "", 4, "mono16.wav", RefusalCode::NotASound, "bank.sb0",
       "entry 4 has Kind 7"},
      {"a stream name that leaves the bank's directory, -o", "", 5, "mono16.wav",
       RefusalCode::StreamOutside, "bank.sb0",
       "entry 5: the stream file \"../up.str\" lies outside the bank's directory"},
      {"a stream name that leaves the bank's directory, in place", "", 5, "mono16.wav",
       RefusalCode::StreamOutside, "bank.sb0", "lies outside", "", true},
      {"an 8-bit WAV for a streamed part", "bank_1.1.wav", 0, "mono8.wav", RefusalCode::WavUnusable,
       "mono8.wav",
       "a streamed part takes 16-bit mono or stereo PCM; this file is 8-bit mono 22050 Hz "
       "(--convert converts it to 16-bit mono 22050 Hz)"},
      {"a float WAV without --convert", "door.wav", 0, "float.wav", RefusalCode::WavUnusable,
       "float.wav", "a 32-bit float mono 22050 Hz file is taken with --convert only"},
      {"no WAV file", "door.wav", 0, "missing.wav", RefusalCode::WavUnreadable, "missing.wav",
       "cannot read the WAV file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    WriteScene(s, c.alsoNamed);
    testing::WriteFileBytes(s.At("mono16.wav"),
                            testing::ExpectedWav(16, 1, 22050, PatternBytes(40, 2)));
    testing::WriteFileBytes(s.At("mono8.wav"),
                            testing::ExpectedWav(8, 1, 22050, PatternBytes(40, 3)));
    testing::WriteFileBytes(s.At("float.wav"),
                            testing::WavFile(testing::FloatFmt(1, 22050, 32), Bytes(40, 0)));
    const std::map<std::string, Bytes> before = s.Snapshot();
    ReplaceRequest request = Request(s, c.name, c.wav);
    if (c.name.empty()) request.Entry = c.index;
    request.InPlace = c.inPlace;
    const ReplaceResult r = ReplaceSound(request);
    ASSERT_TRUE(r.Refused);
    EXPECT_EQ(r.Refused->Code, c.code);
    EXPECT_EQ(r.Refused->File, s.At(c.file));
    EXPECT_NE(r.Refused->Text.find(c.text), std::string::npos) << r.Refused->Text;
    EXPECT_FALSE(r.Stream);
    EXPECT_TRUE(r.Warnings.empty());
    EXPECT_EQ(s.Snapshot(), before) << "something was written or changed";
  }
}

// A name no entry answers to is refused with the closest names the entries answer to, shown as
// the request shows names, in the refusal's text and as data.
TEST(ReplaceSoundTest, ANameNoEntryAnswersToOffersTheClosestNames) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> close;
    std::string hint;  // what the text adds
  };
  const Case cases[] = {
      {"another letter case, a letter short",
       "Door.wv",
       {"door.wav"},
       "; did you mean \"<door.wav>\"?"},
      {"the first three parts as close, in table order",
       "bank_1.4.wav",
       {"bank_1.1.wav", "bank_1.2.wav", "bank_1.3.wav"},
       "; did you mean \"<bank_1.1.wav>\", \"<bank_1.2.wav>\" or \"<bank_1.3.wav>\"?"},
      {"a part of a name", "voice", {"voice.wav"}, "; did you mean \"<voice.wav>\"?"},
      {"nothing close", "caf\xe9.wav", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    WriteScene(s);
    testing::WriteFileBytes(s.At("new.wav"), testing::ExpectedWav(8, 1, 8000, PatternBytes(9, 1)));
    ReplaceRequest request = Request(s, c.name, "new.wav");
    request.Show = [](std::string_view name) { return std::string("<").append(name).append(">"); };
    const ReplaceResult r = ReplaceSound(request);
    ASSERT_TRUE(r.Refused);
    EXPECT_EQ(r.Refused->Code, RefusalCode::NoSuchEntry);
    EXPECT_EQ(r.Refused->CloseNames, c.close);
    EXPECT_EQ(r.Refused->Text, "no in-bank sound or streamed part is named \"<" + c.name +
                                   ">\" (give --entry N; sb0 list shows the entries)" + c.hint);
  }
}

// The bank-wide findings that several front ends word alike come with their counts.
TEST(ReplaceSoundTest, BanksSb0decodeWouldNotTakeAreRefusedWithTheirCounts) {
  struct Case {
    const char* what;
    std::size_t cutAt;  // 0: whole
    std::uint32_t version;
    RefusalCode code;
    std::uint32_t wantVersion;
    std::int64_t wantCount, wantRead;
    bool noEntries = false;  // EntryCount set to 0
  };
  const Case cases[] = {
      {"a version sb0decode does not read", 0, 0x00120007u, RefusalCode::VersionNotAccepted,
       0x00120007u, 0, 0},
      {"a table the file cuts short", RecordAt(4) + 20, layout::kVersionA,
       RefusalCode::TableCutShort, 0, 7, 4},
      {"a bank of no entries", 0, layout::kVersionA, RefusalCode::NoEntries, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    WriteScene(s);
    Bytes bank = s.Bank;
    testing::PutLe32(bank, layout::header_at::Version, c.version);
    if (c.noEntries) testing::PutLe32(bank, layout::header_at::EntryCount, 0);
    if (c.cutAt != 0) bank.resize(c.cutAt);
    testing::WriteFileBytes(s.At("bank.sb0"), bank);
    testing::WriteFileBytes(s.At("new.wav"), testing::ExpectedWav(8, 1, 8000, PatternBytes(9, 1)));
    const std::map<std::string, Bytes> before = s.Snapshot();
    const ReplaceResult r = ReplaceSound(Request(s, "door.wav", "new.wav"));
    ASSERT_TRUE(r.Refused);
    EXPECT_EQ(r.Refused->Code, c.code);
    EXPECT_EQ(r.Refused->File, s.At("bank.sb0"));
    EXPECT_EQ(r.Refused->Version, c.wantVersion);
    EXPECT_EQ(r.Refused->EntryCount, c.wantCount);
    EXPECT_EQ(r.Refused->EntriesRead, c.wantRead);
    EXPECT_EQ(s.Snapshot(), before);
  }
}

// A streamed part whose stream name is the bank's own: appending to it would change the bank
// under the new one, so it is refused.
TEST(ReplaceSoundTest, AStreamFileThatIsTheBankIsRefused) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "-o");
    Scene s;  // for its directory: paths in the system's separators
    BankBuilder bank;
    bank.AddStreamPart("bank.sb0", 0, 200);
    bank.WriteTo(s.At("bank.sb0"));
    testing::WriteFileBytes(s.At("new.wav"),
                            testing::ExpectedWav(16, 1, 22050, PatternBytes(40, 1)));
    const Bytes before = testing::ReadFileBytes(s.At("bank.sb0"));
    ReplaceRequest request;
    request.Bank = s.At("bank.sb0");
    request.Entry = 0;
    request.Wav = s.At("new.wav");
    request.InPlace = inPlace;
    request.OutDir = inPlace ? "" : s.At("out");
    const ReplaceResult r = ReplaceSound(request);
    ASSERT_TRUE(r.Refused);
    EXPECT_EQ(r.Refused->Code, RefusalCode::StreamIsTheBank);
    EXPECT_EQ(testing::ReadFileBytes(s.At("bank.sb0")), before);
    EXPECT_FALSE(testing::PathExists(s.At("out")));
  }
}

TEST(ReplaceSoundTest, PrintsNothing) {
  Scene s;
  WriteScene(s);
  testing::WriteFileBytes(s.At("new.wav"), testing::ExpectedWav(16, 2, 22050, PatternBytes(80, 1)));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // One with a warning, one refused.
  const ReplaceResult warned = ReplaceSound(Request(s, "bank_1.2.wav", "new.wav"));
  const ReplaceResult refused = ReplaceSound(Request(s, "nothing.wav", "new.wav"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(warned.Refused);
  EXPECT_FALSE(warned.Warnings.empty());
  EXPECT_TRUE(refused.Refused);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace sb0::edit
