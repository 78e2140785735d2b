// sb0 check's whole set of findings, bank by bank: each diagnostic line becomes its kind, a short
// key for the fixed words of its message, its file and the entries it names, and a row holds the
// exact set it must give, so that an extra finding fails a row as surely as a missing one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/small_fs.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::PatternBytes;
using testing::StreamFileBuilder;
using testing::StreamPartSpec;
using testing::TempDir;

// The fixed words that tell one kind of finding from another, each with its key. A line that
// holds none of them, or more than one, keeps its whole text as its key, so that it matches no
// row.
struct Phrase {
  const char* key;
  const char* words;
};
constexpr Phrase kPhrases[] = {
    {"exists", "already exists: the extraction replaces it"},
    {"cannot-write", "already exists and cannot be written"},
    {"no-new-files", "no file can be created in the output directory"},
    {"bank-itself", "is written to the bank itself"},
    {"own-stream", "is written to the stream file of its own part"},
    {"replaces-stream",
     "which the extraction reads before: it fails there before it would replace that stream file"},
    {"reads-output", "which the extraction writes earlier: it reads the part from that output"},
    {"written-over-stream",
     "which the extraction writes earlier: it fails there before it would replace the stream file"},
    {"no-stream", "cannot open the stream file of"},
    {"past-end", "reaches past the end of the stream file"},
    {"no-samples", "the size of a part's header: the part adds no samples"},
    {"lead-in-cut", "the lead-in is cut to them"},
    {"too-big", "more than a WAV file can hold"},
    {"both-named", "are both named"},
    {"frames", "are not a whole number of"},
    {"one-file", "are written to one existing file under two names"},
};

// The entries a message names, in its order: "entry 3", "entries 1, 2 and 5", "entries 0 to 4",
// "(entry 2)", with "and 4 more" as "+4" and "to" as "..".
std::string NamedEntries(const std::string& text) {
  std::string out;
  auto add = [&out](const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  std::size_t at = 0;
  while ((at = text.find("entr", at)) != std::string::npos) {
    std::size_t i = at;
    if (text.compare(i, 6, "entry ") == 0) {
      i += 6;
    } else if (text.compare(i, 8, "entries ") == 0) {
      i += 8;
    } else {
      at += 4;
      continue;
    }
    at = i;
    for (;;) {
      std::size_t end = i;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end == i) break;
      const std::string number = text.substr(i, end - i);
      if (text.compare(end, 5, " more") == 0) {
        add("+" + number);
        at = end;
        break;
      }
      add(number);
      at = i = end;
      if (text.compare(i, 2, ", ") == 0) {
        i += 2;
      } else if (text.compare(i, 5, " and ") == 0) {
        i += 5;
      } else if (text.compare(i, 4, " to ") == 0) {
        add("..");
        i += 4;
      } else {
        break;
      }
    }
  }
  return out;
}

// One finding as "KIND KEY FILE [ENTRIES]"; lines that are not findings (the summary) give "".
std::string FindingOf(const std::string& line) {
  std::string kind;
  std::size_t at = std::string::npos;
  for (const char* level : {"error", "warning"}) {
    const std::string marker = std::string(": ") + level + ": ";
    if (const std::size_t found = line.find(marker); found < at) {
      at = found;
      kind = level;
    }
  }
  if (at == std::string::npos) return "";
  const std::string file = line.substr(0, at);
  const std::string text = line.substr(at + kind.size() + 4);
  std::string key;
  int matches = 0;
  for (const Phrase& phrase : kPhrases) {
    if (text.find(phrase.words) != std::string::npos) {
      key = phrase.key;
      ++matches;
    }
  }
  if (matches != 1) key = "\"" + text + "\"";
  // The names a finding suggests instead, each as "+mean:NAME".
  if (std::size_t at = text.find("; did you mean "); at != std::string::npos) {
    while ((at = text.find('"', at)) != std::string::npos) {
      const std::size_t end = text.find('"', at + 1);
      if (end == std::string::npos) break;
      key += "+mean:" + text.substr(at + 1, end - at - 1);
      at = end + 1;
    }
  }
  return kind + " " + key + " " + file + " [" + NamedEntries(text) + "]";
}

// Every finding of a check's standard error, sorted.
std::vector<std::string> Findings(const std::string& stderrText) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < stderrText.size()) {
    std::size_t end = stderrText.find('\n', start);
    if (end == std::string::npos) end = stderrText.size();
    if (std::string f = FindingOf(stderrText.substr(start, end - start)); !f.empty()) {
      out.push_back(std::move(f));
    }
    start = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CheckFindingsParseTest, KeysAndEntriesComeFromTheFixedWords) {
  const struct {
    const char* what;
    std::string line;
    std::string want;
  } cases[] = {
      {"one entry", "a.wav: warning: already exists: the extraction replaces it",
       "warning exists a.wav []"},
      {"a list cut after eight",
       "s.str: error: cannot open the stream file of entries 0, 1, 2, 3, 4, 5, 6, 7 and 3 more: "
       "No such file or directory",
       "error no-stream s.str [0 1 2 3 4 5 6 7 +3]"},
      {"a range and a second entry",
       "b_1.wav: error: group file 1 (entries 0 to 4) would take 9 bytes, more than a WAV file "
       "can hold: x",
       "error too-big b_1.wav [0 .. 4]"},
      {"two entries named apart",
       "./s.str: error: entry 1 is written to the stream file of entry "
       "0, which the extraction reads before: it fails there before it would replace that stream "
       "file",
       "error replaces-stream ./s.str [1 0]"},
      {"the names suggested",
       "z.str: error: cannot open the stream file of entry 0: No such file or directory; did you "
       "mean \"Z.str\" or \"z.STR\" (the name differs only in letter case)?",
       "error no-stream+mean:Z.str+mean:z.STR z.str [0]"},
      {"an unknown message keeps its text", "b.sb0: warning: something new",
       "warning \"something new\" b.sb0 []"},
      {"the summary is no finding", "1 output files: 1 in-bank sounds; 0 warnings; 0 errors", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindingOf(c.line), c.want);
  }
}

// Heavy rows read a gigabyte of stream file, which a sanitized build takes a minute for.
enum class Where { Both, Posix, PosixNotSanitized };

struct Row {
  const char* what;
  Where where;
  // Writes the bank and what stands around it; returns a reason to skip the row, or "".
  std::function<std::string(const TempDir&)> make;
  std::vector<std::string> args;  // after "check", run in the row's directory
  int status;
  std::vector<std::string> findings;  // as FindingOf gives them
};

const Bytes kSound = PatternBytes(12, 71);

StreamPartSpec Part() { return testing::SoundPart(); }

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Parts in a stream file that is not there.
std::function<std::string(const TempDir&)> MissingStreamParts(int count) {
  return [count](const TempDir& dir) {
    BankBuilder b;
    for (int i = 0; i < count; ++i) b.AddStreamPart("none.str", 0, 100);
    b.WriteTo(dir / "bank.sb0");
    return std::string();
  };
}

// One group of two parts in s.str, whose WAV file takes 0xFFFFFFFF bytes plus `over`: the first
// part claims a gigabyte of ADPCM codes, which the stream file holds as a hole, and the second
// holds the odd bytes as a lead-in cut to its body. Nothing of that size is written.
std::function<std::string(const TempDir&)> HugeGroup(std::uint32_t over) {
  return [over](const TempDir& dir) {
    // The WAV header's 44 bytes, the first part's 2 lead-in bytes and 4 bytes per ADPCM byte,
    // and the second part's lead-in of 1 + over bytes: 44 + 2 + 4 * 1073741812 + 1 = 0xFFFFFFFF.
    constexpr std::uint32_t kAdpcmBytes = 1073741812;
    const std::uint32_t secondBody = 1 + over;
    StreamPartSpec first;
    first.LeadInSamples = 1;
    StreamPartSpec second;
    second.LeadInSamples = 1;  // two bytes asked for
    const std::uint32_t firstSize = 28 + 2 + kAdpcmBytes;
    const Bytes firstHeader = testing::StreamHeaderBytes(first);
    Bytes secondBytes = testing::StreamHeaderBytes(second);
    secondBytes.resize(secondBytes.size() + secondBody, 0x11);

    const std::string path = dir / "s.str";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return Failed("open");
    const bool written = ::pwrite(fd, firstHeader.data(), firstHeader.size(), 0) ==
                             static_cast<ssize_t>(firstHeader.size()) &&
                         ::pwrite(fd, secondBytes.data(), secondBytes.size(), firstSize) ==
                             static_cast<ssize_t>(secondBytes.size());
    const std::string why = written ? std::string() : Failed("pwrite");
    ::close(fd);
    if (!why.empty()) return why;

    BankBuilder b;
    // One byte a frame, so that an odd length is a whole number of frames.
    const testing::Format format{8, 1, 22050};
    b.AddStreamPart("s.str", 0, firstSize, format);
    b.AddStreamPart("s.str", firstSize, static_cast<std::uint32_t>(secondBytes.size()), format);
    b.WriteTo(dir / "bank.sb0");
    return std::string();
  };
}

class CheckFindingsTest : public ToolTest {};

TEST_F(CheckFindingsTest, EachBankGivesExactlyItsFindings) {
  std::vector<std::unique_ptr<testing::SmallFileSystem>> mounts;
  const Row rows[] = {
      {"an output at an earlier part's stream file is reported as that, not as existing",
       Where::Both,
       [](const TempDir& dir) {
         StreamFileBuilder stream;
         stream.Append(Part());
         stream.WriteTo(dir / "s.str");
         BankBuilder b;
         b.AddStreamPart("s.str", 0, testing::StreamPartSize(Part()));
         b.AddInBankSound("s.str", kSound);
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "."},
       2,
       {"error replaces-stream ./s.str [1 0]"}},
      {"an output at the bank is reported as that, not as existing",
       Where::Both,
       [](const TempDir& dir) {
         BankBuilder b;
         b.AddInBankSound("bank.sb0", kSound);
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "."},
       2,
       {"error bank-itself ./bank.sb0 [0]"}},
      {"an existing output that no input is",
       Where::Both,
       [](const TempDir& dir) {
         testing::MakeDirectory(dir / "out");
         testing::WriteFileText(dir / "out/b.wav", "old");
         BankBuilder b;
         b.AddInBankSound("a.wav", kSound);
         b.AddInBankSound("b.wav", kSound);
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "out"},
       1,
       {"warning exists out/b.wav []"}},
      {"two outputs hard-linked to one existing file: named by the later entry's output",
       Where::Posix,
       [](const TempDir& dir) {
         testing::MakeDirectory(dir / "out");
         testing::WriteFileText(dir / "out/b.wav", "old");
         if (::link((dir / "out/b.wav").c_str(), (dir / "out/c.wav").c_str()) != 0) {
           return std::string("cannot make a hard link: ") + std::strerror(errno);
         }
         BankBuilder b;
         b.AddInBankSound("a.wav", kSound);
         b.AddInBankSound("b.wav", kSound);
         b.AddInBankSound("c.wav", kSound);
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "out"},
       1,
       {"warning exists out/b.wav []", "warning exists out/c.wav []",
        "warning one-file out/c.wav [1 2]"}},
      {"a read-only output directory whose first output is new",
       Where::Posix,
       [&mounts](const TempDir& dir) {
         testing::MakeDirectory(dir / "ro");
         auto fs = std::make_unique<testing::SmallFileSystem>(dir / "ro", 1 << 20);
         if (!fs->Mounted()) return "needs a tmpfs mount: " + fs->Why();
         testing::WriteFileText(dir / "ro/b.wav", "old");
         if (const std::string why = fs->RemountReadOnly(); !why.empty()) return why;
         mounts.push_back(std::move(fs));
         BankBuilder b;
         b.AddInBankSound("a.wav", kSound);
         b.AddInBankSound("b.wav", kSound);
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "ro"},
       2,
       {"error cannot-write ro/b.wav []", "error no-new-files ro/ []"}},
      {"a part smaller than its header at the end of its stream file",
       Where::Both,
       [](const TempDir& dir) {
         StreamFileBuilder stream;
         stream.Append(Part());
         stream.WriteTo(dir / "s.str");
         const std::uint32_t size = testing::StreamPartSize(Part());
         BankBuilder b;
         b.AddStreamPart("s.str", 0, size);
         // Its 4 bytes lie within the file, its header would not.
         b.AddStreamPart("s.str", size - 4, 4);
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "out"},
       1,
       {"warning no-samples bank.sb0 [1]", "warning past-end s.str [1]"}},
      {"a stream file of another letter case, Z and z included, and none for the bytes next to "
       "the letters",
       Where::Posix,
       [](const TempDir& dir) {
         testing::WriteFileText(dir / "Z.str", "");
         testing::WriteFileText(dir / "{.str", "");
         BankBuilder b;
         b.AddStreamPart("z.str", 0, 100);
         b.AddStreamPart("[.str", 0, 100);
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "out"},
       2,
       {"error no-stream+mean:Z.str z.str [0]", "error no-stream [.str [1]"}},
      {"eight entries of a missing stream file are all named",
       Where::Both,
       MissingStreamParts(8),
       {"bank.sb0", "out"},
       2,
       {"error no-stream none.str [0 1 2 3 4 5 6 7]"}},
      {"nine entries of a missing stream file: one more",
       Where::Both,
       MissingStreamParts(9),
       {"bank.sb0", "out"},
       2,
       {"error no-stream none.str [0 1 2 3 4 5 6 7 +1]"}},
      {"a group file of exactly 0xFFFFFFFF bytes fits",
       Where::PosixNotSanitized,
       HugeGroup(0),
       {"bank.sb0", "out"},
       1,
       {"warning lead-in-cut s.str [1]"}},
      {"a group file of 0x100000000 bytes does not",
       Where::PosixNotSanitized,
       HugeGroup(1),
       {"bank.sb0", "out"},
       2,
       {"error too-big out/bank_1.wav [0 .. 1]"}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.where != Where::Both && ToolIsWindows()) continue;
    if (row.where == Where::PosixNotSanitized && ToolIsSanitized()) {
      std::printf("row skipped (%s): a gigabyte to read in a sanitized build\n", row.what);
      continue;
    }
    TempDir dir;
    if (const std::string skip = row.make(dir); !skip.empty()) {
      std::printf("row skipped (%s): %s\n", row.what, skip.c_str());
      continue;
    }
    ProcessOptions options;
    options.Timeout = std::chrono::seconds(120);
    std::vector<std::string> args{"check"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProcessResult check = RunCompanion(args, dir.Path(), options);
    EXPECT_EQ(check.ExitStatus, row.status) << check.Stderr;
    std::vector<std::string> want = row.findings;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Findings(check.Stderr), want) << check.Stderr;
  }
}

}  // namespace
}  // namespace sb0::e2e
