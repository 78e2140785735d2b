// sb0 extract --index end to end (under Wine too, for the Windows build): the page's rows as its
// JSON block gives them, held against the banks' own fixtures (paths, kinds, formats, durations,
// the digests of the samples by the hash library, the peaks against the signal), and where the
// page goes, or does not, with the other options. The page in a browser is the browser test's.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/stream_parts.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sb0::e2e {
namespace {

using nlohmann::json;
using testing::BankBuilder;
using testing::Bytes;
using testing::ReadFileBytes;

// The page's JSON block; fails the test when there is no page or no block.
json PageData(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  const std::string html(bytes.begin(), bytes.end());
  const std::string open = "<script type=\"application/json\" id=\"sb0-index\">";
  const std::size_t start = html.find(open);
  const std::size_t end = html.find("</script>", start);
  if (start == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << path << " holds no JSON block";
    return json::object();
  }
  return json::parse(html.substr(start + open.size(), end - start - open.size()));
}

std::string DigestHex(const Bytes& data) {
  const XXH128_hash_t h = XXH3_128bits(data.data(), data.size());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                static_cast<unsigned long long>(h.low64));
  return text;
}

Bytes FromBase64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

Bytes Pcm16(const std::vector<int>& values) {
  Bytes bytes;
  for (const int v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return bytes;
}

// The peaks the page must hold for a signal (frame-major values at the 16-bit scale): bins of
// the narrowest power-of-two width that fits the frames into 128, each bin's lowest and highest
// per channel in 8 bits (the 16-bit value's top byte), channel after channel.
Bytes ExpectedPeaks(const std::vector<int>& values, int channels, std::uint64_t& width) {
  const std::size_t frames = values.size() / channels;
  width = 1;
  while ((frames + width - 1) / width > 128) width *= 2;
  Bytes peaks;
  for (int c = 0; c < channels; ++c) {
    for (std::size_t start = 0; start < frames; start += width) {
      int lo = 1 << 20, hi = -(1 << 20);
      for (std::size_t f = start; f < std::min<std::size_t>(frames, start + width); ++f) {
        lo = std::min(lo, values[f * channels + c]);
        hi = std::max(hi, values[f * channels + c]);
      }
      peaks.push_back(static_cast<std::uint8_t>(lo >> 8));
      peaks.push_back(static_cast<std::uint8_t>(hi >> 8));
    }
  }
  return peaks;
}

// What a row must say of a complete file.
struct WantRow {
  std::string File;  // the page's text form
  std::string Kind;
  std::vector<int> Entries;
  int Channels = 1, Bits = 16, Rate = 22050;
  Bytes Data;  // the samples written, for the digest, bytes and frames
};

class ExtractIndexTest : public ToolTest {
 protected:
  ProcessResult Companion(const std::vector<std::string>& args) {
    return RunCompanion(args, dir_.Path());
  }
  // The page at a host path below the test's directory.
  json Page(const std::string& relative) { return PageData(At(relative)); }
  const json* Row(const json& page, const std::string& file) {
    for (const json& row : page["files"]) {
      if (row["file"] == file) return &row;
    }
    ADD_FAILURE() << "no row for " << file;
    return nullptr;
  }
};

// A game of two banks: every row as the fixtures make it, in the order the files are written,
// on every platform alike (but the links of names outside ASCII, which follow the system's
// names).
TEST_F(ExtractIndexTest, RowsHoldWhatEachFileHolds) {
  // Stretches of known extremes, so that every bin's lowest and highest are known.
  std::vector<int> ramp;
  for (int f = 0; f < 10000; ++f) ramp.push_back((f / 313 % 2 ? 1 : -1) * (1000 + 3 * f));
  std::vector<int> stereo8;  // the 8-bit values, 0 to 255
  for (int f = 0; f < 3001; ++f) {
    stereo8.push_back(128 + (f % 500 < 250 ? f % 100 : -(f % 120)));
    stereo8.push_back(f % 7 == 0 ? 255 : 64);
  }
  const Bytes door = Pcm16(ramp);
  const Bytes wind(stereo8.begin(), stereo8.end());
  const Bytes other = Pcm16(std::vector<int>(400, 77));

  testing::StreamFileBuilder stream;
  const testing::StreamPartSpec parts[] = {testing::PatternPart(0, 5, 300, 1),
                                           testing::PatternPart(0, 0, 120, 2)};
  std::vector<std::uint32_t> offsets, sizes;
  for (const auto& part : parts) {
    offsets.push_back(stream.Append(part));
    sizes.push_back(testing::StreamPartSize(part));
  }
  stream.WriteTo(At("a.str"));
  BankBuilder a;
  a.AddInBankSound("door.wav", door);
  a.AddInBankSound("wind.wav", wind, {8, 2, 11025});
  a.AddStreamPart("a.str", offsets[0], sizes[0]);
  a.AddStreamPart("a.str", offsets[1], sizes[1]);
  a.AddInBankSound("same.wav", other);
  a.AddInBankSound("same.wav", Pcm16(std::vector<int>(300, -5)));
  a.AddInBankSound("caf\xe9.wav", other);
  a.WriteTo(At("a.sb0"));
  BankBuilder b;
  b.AddInBankSound("x_17.wav", door, {16, 1, 44100});  // the same samples at another rate
  b.WriteTo(At("b.sb0"));

  const ProcessResult r = Companion({"extract", "-q", "-o", "out", "--index", "a.sb0", "b.sb0"});
  ASSERT_TRUE(r.Exited) << r.Stderr;
  EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;  // the renamed same.wav
  const json page = Page("out/index.html");

  Bytes group = testing::PartOutput(stream.Build(), offsets[0], sizes[0]);
  const Bytes second = testing::PartOutput(stream.Build(), offsets[1], sizes[1]);
  group.insert(group.end(), second.begin(), second.end());
  // The name byte 0xE9: the code page's character on Windows, where names are text.
  const std::string cafe = ToolIsWindows() ? "a/caf\xC3\xA9.wav" : "a/caf\\xe9.wav";
  const std::vector<WantRow> want = {
      {"a/door.wav", "in_bank", {0}, 1, 16, 22050, door},
      {"a/wind.wav", "in_bank", {1}, 2, 8, 11025, wind},
      {"a/a_1.wav", "group", {2, 3}, 1, 16, 22050, group},
      {"a/same~2.wav", "in_bank", {4}, 1, 16, 22050, other},
      {"a/same.wav", "in_bank", {5}, 1, 16, 22050, Pcm16(std::vector<int>(300, -5))},
      {cafe, "in_bank", {6}, 1, 16, 22050, other},
      {"b/x_17.wav", "in_bank", {0}, 1, 16, 44100, door},
  };
  ASSERT_EQ(page["files"].size(), want.size()) << page.dump(1);
  EXPECT_EQ(page["sounds"], want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const WantRow& w = want[i];
    const json& row = page["files"][i];
    SCOPED_TRACE(w.File);
    EXPECT_EQ(row["file"], w.File);
    EXPECT_EQ(row["kind"], w.Kind);
    EXPECT_EQ(row["status"], "complete");
    EXPECT_EQ(row["entries"].get<std::vector<int>>(), w.Entries);
    EXPECT_EQ(row["channels"], w.Channels);
    EXPECT_EQ(row["bits"], w.Bits);
    EXPECT_EQ(row["rate"], w.Rate);
    EXPECT_EQ(row["bytes"], w.Data.size() + 44);
    const std::size_t frames = w.Data.size() / (w.Channels * w.Bits / 8);
    EXPECT_EQ(row["frames"], frames);
    EXPECT_NEAR(row["duration_seconds"].get<double>(), static_cast<double>(frames) / w.Rate, 1e-9);
    EXPECT_EQ(row["samples_xxh128"], DigestHex(w.Data));
  }
  // The copies: door.wav and its copy at another rate in one group, the two files of `other` in
  // another; the 8-bit file and same.wav copy nothing.
  EXPECT_EQ(page["copies"], json::parse("[[0, 6], [3, 5]]"));

  // The links: percent-encoded; a byte outside ASCII is the system's character in UTF-8.
  EXPECT_EQ((*Row(page, "a/door.wav"))["href"], "a/door.wav");
  EXPECT_EQ((*Row(page, "a/same~2.wav"))["href"], "a/same~2.wav");
  EXPECT_EQ((*Row(page, cafe))["href"], (PerPlatform{"a/caf%E9.wav", "a/caf%C3%A9.wav"}.Get()));
  // The renamed file's row says why, in extract's words.
  const json& renamed = *Row(page, "a/same~2.wav");
  ASSERT_EQ(renamed["findings"].size(), 1u);
  EXPECT_EQ(renamed["findings"][0]["level"], "warning");
  EXPECT_NE(renamed["findings"][0]["text"].get<std::string>().find("same~2.wav"),
            std::string::npos);

  // The peaks against the signals: 16-bit mono and 8-bit stereo (centred on 128).
  std::vector<int> wind16;
  for (const int v : stereo8) wind16.push_back((v - 128) * 256);
  for (const auto& [file, values, channels] : {std::tuple{std::string("a/door.wav"), ramp, 1},
                                               std::tuple{std::string("a/wind.wav"), wind16, 2}}) {
    SCOPED_TRACE(file);
    std::uint64_t width = 0;
    const Bytes peaks = ExpectedPeaks(values, channels, width);
    const json& row = *Row(page, file);
    EXPECT_EQ(row["peaks"]["channels"], channels);
    EXPECT_EQ(row["peaks"]["frames_per_bin"], width);
    EXPECT_EQ(row["peaks"]["bins"], peaks.size() / 2 / channels);
    EXPECT_EQ(FromBase64(row["peaks"]["data"]), peaks);
  }
}

// Where the page goes when its name is taken, and what stays of what was there.
TEST_F(ExtractIndexTest, ThePageTakesAFreeNameAndLeavesEveryOtherFileAsItIs) {
  const Bytes sound = Pcm16(std::vector<int>(50, 9));
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after "extract -q"
    std::function<void(const std::string& dir)> prepare;
    std::string page;  // where the page is, below the case's directory
    bool moved;        // with a warning that says so
    std::string keep;  // a file that keeps its bytes ("" none)
    int sounds = 1;    // the page's rows
  };
  const auto bank = [&](const std::string& dir, const std::string& bankName,
                        const std::string& soundName) {
    BankBuilder b;
    b.AddInBankSound(soundName, sound);
    b.WriteTo(dir + "/" + bankName);
  };
  const std::vector<Case> cases = {
      {"a sound of that name under --flat keeps it",
       {"-o", "out", "--flat", "--index", "g.sb0"},
       [&](const std::string& d) { bank(d, "g.sb0", "index.html"); },
       "out/index~2.html",
       true,
       ""},
      {"names the run's files take: the first free one",
       {"-o", "out", "--flat", "--index", "g.sb0"},
       [&](const std::string& d) {
         BankBuilder b;
         for (const char* name : {"index~3.html", "index.html", "index~2.html"}) {
           b.AddInBankSound(name, sound);
         }
         b.WriteTo(d + "/g.sb0");
       },
       "out/index~4.html",
       true,
       "",
       3},
      {"the directory of a bank's files",
       {"-o", "out", "--index", "index.html.sb0"},
       [&](const std::string& d) { bank(d, "index.html.sb0", "a.wav"); },
       "out/index~2.html",
       true,
       ""},
      {"the manifest",
       {"-o", "out", "--index", "--manifest", "out/index.html", "g.sb0"},
       [&](const std::string& d) { bank(d, "g.sb0", "a.wav"); },
       "out/index~2.html",
       true,
       ""},
      {"a directory there",
       {"-o", "out", "--index", "g.sb0"},
       [&](const std::string& d) {
         bank(d, "g.sb0", "a.wav");
         testing::MakeDirectory(d + "/out");
         testing::MakeDirectory(d + "/out/index.html");
       },
       "out/index~2.html",
       true,
       ""},
      {"an input of the run",
       {"-o", "out", "--index", ToolIsWindows() ? "out\\index.html" : "out/index.html"},
       [&](const std::string& d) {
         testing::MakeDirectory(d + "/out");
         bank(d, "out/index.html", "a.wav");
       },
       "out/index~2.html",
       true,
       "out/index.html"},
      {"a file of the user's is replaced, as an output is",
       {"-o", "out", "--index", "g.sb0"},
       [&](const std::string& d) {
         bank(d, "g.sb0", "a.wav");
         testing::MakeDirectory(d + "/out");
         testing::WriteFileText(d + "/out/index.html", "mine");
       },
       "out/index.html",
       false,
       ""},
      {"--no-clobber keeps the user's file",
       {"-o", "out", "--index", "--no-clobber", "g.sb0"},
       [&](const std::string& d) {
         bank(d, "g.sb0", "a.wav");
         testing::MakeDirectory(d + "/out");
         testing::WriteFileText(d + "/out/index.html", "mine");
       },
       "",
       false,
       "out/index.html"},
      {"no output directory: the current one",
       {"--index", "g.sb0"},
       [&](const std::string& d) { bank(d, "g.sb0", "a.wav"); },
       "index.html",
       false,
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "case" + std::to_string(n++);
    testing::MakeDirectory(At(sub));
    c.prepare(At(sub));
    const Bytes kept = c.keep.empty() ? Bytes{} : ReadFileBytes(At(sub + "/" + c.keep));
    std::vector<std::string> args = {"extract", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunCompanion(args, At(sub));
    ASSERT_TRUE(r.Exited) << r.Stderr;
    if (!c.page.empty()) {
      EXPECT_EQ(PageData(At(sub + "/" + c.page))["sounds"], c.sounds);
    }
    const bool warned = r.Stderr.find("warning: the index page is written as") != std::string::npos;
    EXPECT_EQ(warned, c.moved) << r.Stderr;
    if (c.moved) {
      const std::string page = c.page.substr(c.page.rfind('/') + 1);
      EXPECT_NE(r.Stderr.find(page + "\" instead"), std::string::npos) << r.Stderr;
    }
    if (c.page.empty()) {
      EXPECT_NE(r.Stderr.find("the index page exists: left alone (--no-clobber)"),
                std::string::npos)
          << r.Stderr;
    }
    EXPECT_EQ(r.ExitStatus, c.moved || c.page.empty() ? 1 : 0) << r.Stderr;
    if (!c.keep.empty()) {
      EXPECT_EQ(ReadFileBytes(At(sub + "/" + c.keep)), kept);
    }
  }
  // A manifest named by another spelling of the output directory is written first, and the page
  // is not written over it.
  {
    testing::MakeDirectory(At("spelt"));
    bank(At("spelt"), "g.sb0", "a.wav");
    const ProcessResult r = RunCompanion(
        {"extract", "-q", "-o", "out", "--index", "--manifest", "out/./index.html", "g.sb0"},
        At("spelt"));
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 2) << r.Stderr;
    EXPECT_NE(r.Stderr.find("the index page is not written: its name is the manifest's"),
              std::string::npos)
        << r.Stderr;
    const Bytes manifest = ReadFileBytes(At("spelt/out/index.html"));
    EXPECT_TRUE(json::parse(manifest.begin(), manifest.end()).contains("files"));
  }
  // The sound named index.html is the sound's file.
  EXPECT_EQ(ReadFileBytes(At("case0/out/index.html")), testing::ExpectedWav(16, 1, 22050, sound));
}

// With the other options: a dry run writes nothing and names the page; the page of a run that
// fails for a file lists it as failed, without a link; --select and --parts choose the rows; any
// number of jobs writes the same page.
TEST_F(ExtractIndexTest, ThePageFollowsTheRunsOptions) {
  testing::StreamFileBuilder stream;
  const auto part = testing::PatternPart(0, 2, 100, 4);
  const std::uint32_t at = stream.Append(part);
  stream.WriteTo(At("s.str"));
  for (const std::string base : {"p", "q", "r"}) {
    BankBuilder b;
    b.AddInBankSound(base + "_door.wav", Pcm16(std::vector<int>(80, base[0])));
    b.AddStreamPart("s.str", at, testing::StreamPartSize(part));
    b.AddStreamPart("s.str", at, testing::StreamPartSize(part));
    b.AddStreamPart("gone.str", 0, 500, {16, 2, 22050});
    b.WriteTo(At(base + ".sb0"));
  }

  const ProcessResult dry = Companion({"extract", "-o", "dry", "--index", "--dry-run", "p.sb0"});
  ASSERT_TRUE(dry.Exited);
  EXPECT_FALSE(testing::PathExists(At("dry")));
  EXPECT_NE(dry.Stdout.find(ToolIsWindows() ? "dry\\index.html\n" : "dry/index.html\n"),
            std::string::npos)
      << dry.Stdout;

  const ProcessResult one = Companion(
      {"extract", "-q", "-o", "one", "--index", "--jobs", "1", "p.sb0", "q.sb0", "r.sb0"});
  ASSERT_TRUE(one.Exited);
  EXPECT_EQ(one.ExitStatus, 2);  // gone.str
  const json page = Page("one/index.html");
  ASSERT_EQ(page["files"].size(), 9u);
  for (const json& row : page["files"]) {
    const bool gone = row["file"].get<std::string>().ends_with("_2.wav");
    EXPECT_EQ(row["status"], gone ? "failed" : "complete") << row.dump();
    EXPECT_EQ(row["href"].is_null(), gone) << row.dump();
    if (gone) {
      ASSERT_FALSE(row["findings"].empty());
      EXPECT_EQ(row["findings"][0]["level"], "error");
    }
  }
  // The group files of one stream part's bytes: copies across the banks.
  EXPECT_EQ(page["copies"], json::parse("[[1, 4, 7]]"));

  // The page of --jobs 4 is the page of --jobs 1, byte for byte (the findings name the output
  // directory, so both runs write one of the same name).
  std::vector<Bytes> pages;
  for (const std::string jobs : {"1", "4"}) {
    testing::MakeDirectory(At("jobs" + jobs));
    const std::string up = ToolIsWindows() ? "..\\" : "../";
    const ProcessResult r = RunCompanion({"extract", "-q", "-o", "out", "--index", "--jobs", jobs,
                                          up + "p.sb0", up + "q.sb0", up + "r.sb0"},
                                         At("jobs" + jobs));
    ASSERT_TRUE(r.Exited);
    pages.push_back(ReadFileBytes(At("jobs" + jobs + "/out/index.html")));
  }
  EXPECT_EQ(pages[0], pages[1]);

  const ProcessResult select = Companion(
      {"extract", "-q", "-o", "sel", "--index", "--parts", "--select", "*_1.1.wav", "p.sb0"});
  ASSERT_TRUE(select.Exited) << select.Stderr;
  const json parts = Page("sel/index.html");
  ASSERT_EQ(parts["files"].size(), 1u) << parts.dump(1);
  EXPECT_EQ(parts["files"][0]["file"], "p/p_1.1.wav");
  EXPECT_EQ(parts["files"][0]["kind"], "part");
  EXPECT_EQ(parts["files"][0]["entries"], json::array({1}));

  const ProcessResult flat =
      Companion({"extract", "-q", "-o", "flat", "--flat", "--index", "p.sb0", "q.sb0"});
  ASSERT_TRUE(flat.Exited);
  const json flatPage = Page("flat/index.html");
  EXPECT_EQ(flatPage["files"][0]["file"], "p_door.wav");
  EXPECT_EQ(flatPage["files"][0]["href"], "p_door.wav");
}

}  // namespace
}  // namespace sb0::e2e
