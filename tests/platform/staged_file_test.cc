// Staged files and append guards: what a commit, a discard and a cut-back leave on disk, also
// after the directory moved and with many threads at once.
#include "platform/staged_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/files.h"
#include "platform/file.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"

namespace sb0::platform {
namespace {

using testing::Bytes;
using testing::ListDirectory;
using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::ToBytes;
using testing::WriteFileBytes;

using Names = std::vector<std::string>;

// True when `name` is `finalName` + "." + eight lower-case hex digits + ".part".
bool IsTemporaryNameFor(const std::string& name, const std::string& finalName) {
  // The 14 is one dot, eight digits and the five characters of ".part", so for "song.wav" a name
  // of 22 characters passes. The length is checked first: it keeps the prefix and the suffix from
  // overlapping and every index of the loop below inside the name.
  if (name.size() != finalName.size() + 14 || !name.starts_with(finalName + ".") ||
      !name.ends_with(".part")) {
    return false;
  }
  // For "song.wav" the digits are at 9 to 16; 8 is the dot before them and 17 the dot of ".part",
  // both checked above.
  for (std::size_t i = finalName.size() + 1; i < finalName.size() + 9; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "t<thread>-<file>", the names the threads stage.
std::string ThreadFileName(int thread, int file) {
  char name[32];
  // The longest name the test asks for, such as "t7-199", is far below the 32 bytes.
  std::snprintf(name, sizeof name, "t%d-%d", thread, file);
  return name;
}

// With no separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole. Both separators are looked for, so paths of either style work.
std::string LeafOf(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

TEST(StagedFile, CommitGivesTheFinalNameTheWrittenBytesAndLeavesNoOtherFile) {
  const struct {
    const char* what;
    bool finalExists;
  } kCases[] = {{"a new final name", false}, {"an existing final file replaced", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string final = dir / "song.wav";
    // The user's own file at the fixed name of earlier releases is nobody's staged file.
    const Bytes users = ToBytes("the user's own file");
    WriteFileBytes(dir / "song.wav.part", users);
    const Bytes old = PatternBytes(5000, 9);
    if (c.finalExists) WriteFileBytes(final, old);

    StagedFile staged = StagedFile::Create(final);
    EXPECT_EQ(staged.FinalName(), final);
    // The temporary name is a full path in the final name's directory, so it is compared with the
    // full path here and cut to its leaf for the listings below.
    EXPECT_TRUE(IsTemporaryNameFor(staged.TemporaryName(), final)) << staged.TemporaryName();
    const Bytes data = PatternBytes(3000, 1);
    staged.Handle().WriteStrict(data);
    // Until the commit the final name shows what it showed before.
    const Names before = c.finalExists
                             ? Names{"song.wav", "song.wav.part", LeafOf(staged.TemporaryName())}
                             : Names{"song.wav.part", LeafOf(staged.TemporaryName())};
    Names listed = ListDirectory(dir.Path());
    Names expected = before;
    // The list above is not in sorted order: a hex digit sorts before the "p" of "part", so the
    // temporary name belongs before "song.wav.part".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    if (c.finalExists) {
      EXPECT_EQ(ReadFileBytes(final), old);
    }

    staged.Commit();
    EXPECT_EQ(ReadFileBytes(final), data);
    EXPECT_EQ(ListDirectory(dir.Path()), (Names{"song.wav", "song.wav.part"}));
    EXPECT_EQ(ReadFileBytes(dir / "song.wav.part"), users);
  }
}

TEST(StagedFile, CommitWorksAfterTheWriterTookAndClosedTheHandle) {
  TempDir dir;
  StagedFile staged = StagedFile::Create(dir / "a.wav");
  {
    // The move takes the open file out of the staged one, so the commit below has to work without
    // a handle to write to or close.
    File writer = std::move(staged.Handle());
    writer.WriteStrict(ToBytes("written by the writer"));
    writer.Close();
  }
  staged.Commit();
  EXPECT_EQ(ReadFileBytes(dir / "a.wav"), ToBytes("written by the writer"));
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"a.wav"});
}

TEST(StagedFile, EveryWayOfGivingUpRemovesTheTemporaryFileOnly) {
  const struct {
    const char* what;
    void (*giveUp)(StagedFile&);
  } kCases[] = {
      {"Discard", [](StagedFile& s) { s.Discard(); }},
      {"Discard twice",
       [](StagedFile& s) {
         s.Discard();
         // Nothing is staged any more at the second call, which must neither throw nor touch
         // another file.
         s.Discard();
       }},
      {"the destructor", [](StagedFile& s) { StagedFile gone = std::move(s); }},
      {"a move assignment over it", [](StagedFile& s) { s = StagedFile(); }},
      {"Discard with the handle moved out and open",
       [](StagedFile& s) {
         // The writer lives until the lambda ends, so the file is still open when Discard removes
         // it and is closed only afterwards.
         File writer = std::move(s.Handle());
         writer.WriteStrict(ToBytes("partial"));
         s.Discard();
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir / "x.wav", ToBytes("old"));
    WriteFileBytes(dir / "x.wav.part", ToBytes("mine"));
    StagedFile staged = StagedFile::Create(dir / "x.wav");
    staged.Handle().WriteStrict(ToBytes("new"));
    c.giveUp(staged);
    // Checked while the staged object is still in scope, so the removal is the work of the way
    // under test and not of the destructor at the end of the round.
    EXPECT_EQ(ListDirectory(dir.Path()), (Names{"x.wav", "x.wav.part"}));
    EXPECT_EQ(ReadFileBytes(dir / "x.wav"), ToBytes("old"));
    EXPECT_EQ(ReadFileBytes(dir / "x.wav.part"), ToBytes("mine"));
  }
}

TEST(StagedFile, TwoStagedFilesForOneNameAreApartAndEachCommitIsWhole) {
  TempDir dir;
  const std::string final = dir / "same.wav";
  StagedFile first = StagedFile::Create(final);
  StagedFile second = StagedFile::Create(final);
  EXPECT_NE(first.TemporaryName(), second.TemporaryName());
  const Bytes one = PatternBytes(4096, 1);
  const Bytes two = PatternBytes(1000, 2);
  first.Handle().WriteStrict(one);
  second.Handle().WriteStrict(two);
  // Committed in the reverse of the order of creation: the last commit wins, not the last file
  // created. The differing lengths, 1000 and then 4096 bytes, would show a mixture of the two.
  second.Commit();
  EXPECT_EQ(ReadFileBytes(final), two);
  first.Commit();
  EXPECT_EQ(ReadFileBytes(final), one);
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"same.wav"});
}

TEST(StagedFile, AFailedCommitLeavesTheFileStaged) {
  TempDir dir;
  // A directory that holds a file cannot be replaced by a file.
  testing::MakeDirectory(dir / "busy");
  WriteFileBytes(dir / "busy/inside", ToBytes("x"));
  StagedFile staged = StagedFile::Create(dir / "busy");
  staged.Handle().WriteStrict(ToBytes("data"));
  EXPECT_THROW(staged.Commit(), IoError);
  EXPECT_TRUE(testing::PathExists(staged.TemporaryName()));
  // Still staged: once the way is free, the same file commits.
  std::filesystem::remove_all(dir / "busy");
  staged.Commit();
  EXPECT_EQ(ReadFileBytes(dir / "busy"), ToBytes("data"));
  EXPECT_EQ(ListDirectory(dir.Path()), Names{"busy"});
}

TEST(StagedFile, CreateRefusesWhatCannotBeStaged) {
  TempDir dir;
  EXPECT_THROW(StagedFile::Create(dir / "missing/x.wav"), IoError);
  EXPECT_THROW(StagedFile::Create(dir.Path() + "/"), IoError);
  // Longer than any name a directory level may have (255).
  EXPECT_THROW(StagedFile::Create(dir / std::string(256, 'n')), IoError);
  EXPECT_EQ(ListDirectory(dir.Path()), Names{});
}

// A final name that leaves no room for ".<8 hex digits>.part" within the longest name a level may
// have is staged under its first 241 characters, never cut inside a character, and committed
// under its whole name.
TEST(StagedFile, ALongNameIsStagedUnderItsStart) {
  // As the companion names files: on Windows in UTF-8, past the ANSI calls' 259 characters.
  struct NativeStyle {
    NativeStyle() { UsePathStyle(PathStyle::Native); }
    ~NativeStyle() { UsePathStyle(PathStyle::Format); }
  } native;
  struct Case {
    const char* what;
    std::string leaf;
    std::string stem;
  };
  const std::string e = "\xC3\xA9";  // é: two bytes in UTF-8, one character on Windows
  std::string manyE;
  for (int i = 0; i < 130; ++i) manyE += e;
  const bool bytes = StagedNameStem(manyE) != manyE;  // POSIX counts bytes, Windows characters
  const Case cases[] = {
      {"room for the suffix", std::string(241, 'a'), std::string(241, 'a')},
      {"one past it", std::string(242, 'a'), std::string(241, 'a')},
      {"the longest name", std::string(255, 'a'), std::string(241, 'a')},
      {"a two-byte character where the cut falls", "xy" + manyE.substr(0, 250),
       bytes ? "xy" + manyE.substr(0, 238) : "xy" + manyE.substr(0, 250)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StagedNameStem(c.leaf), c.stem);
  }
  TempDir dir;
  const std::string name = dir / std::string(250, 'n');
  StagedFile staged = StagedFile::Create(name);
  const std::string temporary = LeafOf(staged.TemporaryName());
  EXPECT_EQ(temporary.size(), 255u);
  EXPECT_TRUE(temporary.starts_with(std::string(241, 'n') + ".")) << temporary;
  staged.Handle().WriteStrict(ToBytes("whole"));
  staged.Commit();
  EXPECT_EQ(ListDirectory(dir.Path()), Names{std::string(250, 'n')});
  EXPECT_EQ(ReadFileBytes(name), ToBytes("whole"));
}

TEST(StagedFile, ManyThreadsStageAndCommitWithNoFileLostOrLeft) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kFiles = 200;
  std::vector<std::thread> threads;
  // One counter for each thread, sized before any starts: each thread writes only its own element
  // and the sums are read after the joins, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFiles; ++f) {
        try {
          const std::string name = dir / ThreadFileName(t, f);
          StagedFile staged = StagedFile::Create(name);
          // Each file holds its own name, so a commit that landed under another thread's name
          // shows in the last check.
          staged.Handle().WriteStrict(ToBytes(LeafOf(name)));
          // Every fifth file is given up, so discards and commits interleave too.
          if (f % 5 == 4) {
            staged.Discard();
          } else {
            staged.Commit();
          }
        } catch (const IoError&) {
          // Counted rather than thrown on: an exception that leaves a thread's function ends the
          // whole process.
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  Names expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int f = 0; f < kFiles; ++f) {
      // Files 4, 9, 14 and so on were discarded, which leaves 160 of each thread's 200, 1280 in
      // all.
      if (f % 5 != 4) expected.push_back(ThreadFileName(t, f));
    }
  }
  // The names were built in number order, but as text "t0-10" comes before "t0-2".
  std::sort(expected.begin(), expected.end());
  const Names listed = ListDirectory(dir.Path());
  ASSERT_EQ(listed, expected);
  for (const std::string& name : listed) EXPECT_EQ(ReadFileBytes(dir / name), ToBytes(name));
}

TEST(AppendGuard, CutsBackUnlessReleased) {
  const struct {
    const char* what;
    bool release;
  } kCases[] = {{"the destructor cuts back to the old length", false},
                {"Release keeps the new bytes", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Bytes old = PatternBytes(777, 3);
    const Bytes added = PatternBytes(5000, 4);
    WriteFileBytes(dir / "stream.bin", old);
    File file = File::OpenForUpdate(dir / "stream.bin");
    {
      // The length is taken before the append, 777 here, and is what the guard cuts back to. The
      // inner scope ends the guard while the file, declared outside it, is still open.
      AppendGuard guard(file, file.Length());
      file.Append(added);
      if (c.release) guard.Release();
    }
    Bytes want = old;
    // 777 bytes after a cut-back, 5777 after a release.
    if (c.release) want.insert(want.end(), added.begin(), added.end());
    EXPECT_EQ(ReadFileBytes(dir / "stream.bin"), want);
  }
}

// The guard's file closed before the guard goes away, and another file opened in its place
// (which may get the same descriptor): the cut back still goes to the guarded file alone.
TEST(AppendGuard, CutsBackItsOwnFileAfterTheFileIsClosed) {
  TempDir dir;
  const Bytes old = PatternBytes(300, 5);
  const Bytes other = PatternBytes(900, 6);
  WriteFileBytes(dir / "stream.bin", old);
  WriteFileBytes(dir / "other.bin", other);
  File file = File::OpenForUpdate(dir / "stream.bin");
  std::optional<AppendGuard> guard;
  guard.emplace(file, file.Length());
  file.Append(PatternBytes(400, 7));
  file.Close();
  File next = File::OpenForUpdate(dir / "other.bin");
  guard.reset();  // unreleased, while `next` is open
  next.Close();
  EXPECT_EQ(ReadFileBytes(dir / "stream.bin"), old);
  EXPECT_EQ(ReadFileBytes(dir / "other.bin"), other);
}

}  // namespace
}  // namespace sb0::platform
