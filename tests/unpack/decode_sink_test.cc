// Writing a bank while its table is walked, and sb0decode's sink: the files in table order, the
// first failure ending the walk where it happened, and a group file that would empty the stream
// file its first part is read from.
#include "unpack/decode_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "unpack/output_dir.h"

namespace sb0::unpack {
namespace {

using testing::Bytes;

// A path the bank reader splits as the system does, so that stream files are found beside it.
std::string In(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + platform::OutDirSeparator() + name;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Streamed parts in one stream file, and what each adds to its file.
class Parts {
 public:
  explicit Parts(std::initializer_list<testing::StreamPartSpec> specs) {
    for (const testing::StreamPartSpec& spec : specs) {
      offsets_.push_back(builder_.Append(spec));
      sizes_.push_back(testing::StreamPartSize(spec));
    }
  }
  void WriteTo(const std::string& path) const { builder_.WriteTo(path); }
  std::uint32_t Offset(std::size_t k) const { return offsets_[k]; }
  std::uint32_t Size(std::size_t k) const { return sizes_[k]; }
  Bytes Output(std::size_t k) const {
    return testing::PartOutput(builder_.Build(), offsets_[k], sizes_[k]);
  }

 private:
  testing::StreamFileBuilder builder_;
  std::vector<std::uint32_t> offsets_, sizes_;
};

// Every kind of entry and every way a group ends, against the fixtures' own WAV files.
TEST(WriteAsWalkedTest, WritesEachFileInTableOrder) {
  const testing::TempDir dir;
  const Parts parts{testing::PatternPart(0, 300, 5000, 1), testing::PatternPart(0, 0, 7001, 2),
                    testing::PatternPart(0, 12, 999, 3), testing::PatternPart(1, 20, 3000, 4)};
  parts.WriteTo(dir / "music.str");
  const Bytes a = testing::PatternBytes(20001, 5), b = testing::PatternBytes(3, 6);
  testing::BankBuilder bank;
  bank.AddInBankSound("a.wav", a);
  bank.AddStreamPart("music.str", parts.Offset(0), parts.Size(0));
  bank.AddStreamPart("music.str", parts.Offset(1), parts.Size(1));
  bank.AddOther(0);
  bank.AddStreamPart("music.str", parts.Offset(2), parts.Size(2));
  bank.AddStreamPart("music.str", parts.Offset(3), parts.Size(3), {16, 2, 44100});
  bank.AddInBankSound("b.wav", b, {8, 1, 11025});
  bank.WriteTo(In(dir, "lvl.sb0"));

  BankWalk walk(In(dir, "lvl.sb0"), WalkNames::None);
  OutputWriter writer;
  MemorySink sink;
  EXPECT_EQ(WriteAsWalked(walk, writer, sink), std::nullopt);
  EXPECT_EQ(walk.EntriesRead(), 7);

  struct Want {
    std::string name;
    Bytes wav;
  };
  const std::vector<Want> want = {
      {"a.wav", testing::ExpectedWav(16, 1, 22050, a)},
      {"lvl_1.wav", testing::ExpectedWav(16, 1, 22050, Joined({parts.Output(0), parts.Output(1)}))},
      {"lvl_2.wav", testing::ExpectedWav(16, 1, 22050, parts.Output(2))},
      {"lvl_3.wav", testing::ExpectedWav(16, 2, 44100, parts.Output(3))},
      {"b.wav", testing::ExpectedWav(8, 1, 11025, b)},
  };
  ASSERT_EQ(sink.Files().size(), want.size());
  for (std::size_t f = 0; f < want.size(); ++f) {
    EXPECT_EQ(sink.Files()[f].Name, want[f].name);
    EXPECT_EQ(sink.Files()[f].Bytes, want[f].wav) << want[f].name;
  }
}

// The file that fails is the result; the files before it are written, and no entry after it is
// read: the walk stops where the failure was.
TEST(WriteAsWalkedTest, StopsAtTheFirstFileThatFails) {
  struct Case {
    const char* what;
    bool groupFirst;  // a part of music.str comes before the part of the missing file
    std::vector<std::string> written;
    std::int32_t entriesRead;
  };
  const Case cases[] = {
      {"a group whose first part's stream file is missing", false, {"a.wav"}, 2},
      {"a group whose second part's stream file is missing", true, {"a.wav"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    const Parts parts{testing::PatternPart(0, 4, 100, 1)};
    parts.WriteTo(dir / "music.str");
    testing::BankBuilder bank;
    bank.AddInBankSound("a.wav", testing::PatternBytes(10, 2));
    if (c.groupFirst) bank.AddStreamPart("music.str", parts.Offset(0), parts.Size(0));
    const std::int32_t failing =
        static_cast<std::int32_t>(bank.AddStreamPart("gone.str", 0, parts.Size(0)));
    bank.AddInBankSound("b.wav", testing::PatternBytes(10, 3));
    bank.WriteTo(In(dir, "lvl.sb0"));

    BankWalk walk(In(dir, "lvl.sb0"), WalkNames::None);
    OutputWriter writer;
    MemorySink sink;
    const std::optional<OutputResult> failed = WriteAsWalked(walk, writer, sink);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->Status, OutputStatus::Failed);
    EXPECT_EQ(failed->FailedInput, In(dir, "gone.str"));
    EXPECT_EQ(failed->FailedEntry, failing);
    std::vector<std::string> written;
    for (const MemorySink::File& file : sink.Files()) written.push_back(file.Name);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(walk.EntriesRead(), c.entriesRead);
  }
}

// A part handed out one by one that cannot be read from the table is the bank's failure, after
// the entry before it; the file is given up.
TEST(WriteAsWalkedTest, ATableThatFailsBetweenPartsIsTheBanksFailure) {
  const testing::TempDir dir;
  const Parts parts{testing::PatternPart(0, 4, 100, 1)};
  parts.WriteTo(dir / "music.str");
  testing::BankBuilder builder;
  builder.AddStreamPart("music.str", parts.Offset(0), parts.Size(0));
  builder.WriteTo(In(dir, "lvl.sb0"));
  BankWalk walk(In(dir, "lvl.sb0"), WalkNames::None);
  walk.Start();
  const WalkEntry* first = walk.Next();
  ASSERT_NE(first, nullptr);
  OutputFile file{"lvl_1.wav", "", false, {{first->Index, first->Entry}}};
  const MorePieces more = []() -> const OutputPiece* {
    throw platform::IoError::Refusal("the table cannot be read");
  };
  OutputWriter writer;
  MemorySink sink;
  const OutputResult result =
      writer.Write({walk.BankPath(), walk.Bank(), walk.DataAreaStart()}, file, more, sink);
  EXPECT_EQ(result.Status, OutputStatus::Failed);
  EXPECT_EQ(result.FailedInput, In(dir, "lvl.sb0"));
  EXPECT_EQ(result.FailedEntry, 1);
  EXPECT_TRUE(sink.Files().empty());
}

// An output made earlier in the run may be read as a stream file, but a group file may not
// empty the file its own first part is being read from, although that file did not exist when
// the run's inputs were collected. The run stops there with the file as the earlier output left
// it, and a dot for that output only.
TEST(DecodeSinkTest, AGroupFileIsNeverTheStreamFileOfItsFirstPart) {
  const testing::TempDir dir;
  const testing::StreamPartSpec spec = testing::PatternPart(0, 4, 100, 1);
  const Bytes part = testing::StreamPartBytes(spec);
  testing::BankBuilder builder;
  // Written as lvl_1.wav, whose data, after the 44-byte header, is a whole streamed part.
  builder.AddInBankSound("lvl_1.wav", part);
  builder.AddStreamPart("lvl_1.wav", 44, testing::StreamPartSize(spec));
  builder.WriteTo(In(dir, "lvl.sb0"));

  BankWalk walk(In(dir, "lvl.sb0"), WalkNames::None);
  walk.Start();
  int dots = 0;
  DecodeSink sink(In(dir, "lvl.sb0"), walk.BankIdentity(), PrepareOutputDir(dir.Path()),
                  [&dots] { ++dots; });
  OutputWriter writer;
  const std::optional<OutputResult> failed = WriteAsWalked(walk, writer, sink);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->Status, OutputStatus::Failed);
  EXPECT_EQ(failed->FailedInput, "") << "the output is refused, not an input";
  EXPECT_EQ(dots, 1);
  EXPECT_EQ(testing::ReadFileBytes(dir / "lvl_1.wav"), testing::ExpectedWav(16, 1, 22050, part));
}

}  // namespace
}  // namespace sb0::unpack
