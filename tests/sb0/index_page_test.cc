// The index page without a browser: the text form of bank bytes, the links, the JSON block that a
// bank's strings cannot break out of, and the copies' marks.
#include "sb0/index_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sb0/json.h"

namespace sb0 {
namespace {

// An escape in the result has one reading. A backslash in the input is doubled, so a single
// backslash before x can only stand for a raw byte: the four characters \xe9 come out as \\xe9,
// the byte 0xE9 as \xe9. Well-formed UTF-8 is escaped too, byte by byte, where it is a control or
// a direction mark.
TEST(PageTextTest, UTF8StaysTextAndEverythingElseIsEscaped) {
  // The bytes are a std::string and not a char pointer because one case holds a NUL, which needs
  // its length given.
  struct Case {
    const char* what;
    std::string bytes, want;
  };
  // A hex escape in a C++ literal takes every hex digit that follows it. A new case whose raw byte
  // comes before a digit or a letter from a to f must split the literal there.
  const Case cases[] = {
      {"ASCII", "door.wav", "door.wav"},
      {"a backslash doubled", "a\\b", "a\\\\b"},
      {"UTF-8", "\xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x94\x8a.wav",
       "\xc3\xa9t\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x94\x8a.wav"},
      {"the four characters \\xe9 in UTF-8", "caf\\xe9", "caf\\\\xe9"},
      {"a byte that is no UTF-8", "caf\xe9.wav", "caf\\xe9.wav"},
      {"a backslash beside such a byte", "a\\\xe9", "a\\\\\\xe9"},
      {"a sequence cut short", "ab\xc3", "ab\\xc3"},
      {"an overlong slash", "a\xc0\xaf", "a\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a stray continuation byte", "\x80x", "\\x80x"},
      {"a tab", "a\tb", "a\\x09b"},
      {"a newline", "a\nb", "a\\x0ab"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"a C1 control (U+0085)", "a\xc2\x85", "a\\xc2\\x85"},
      {"a right-to-left override (U+202E)", "evil\xe2\x80\xaewav.exe",
       "evil\\xe2\\x80\\xaewav.exe"},
      {"a right-to-left isolate (U+2067)", "a\xe2\x81\xa7", "a\\xe2\\x81\\xa7"},
      {"markup stays text", "<b>&amp;\"'", "<b>&amp;\"'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PageText(c.bytes), c.want);
  }
}

// The slash stays as the separator of levels. The percent sign must itself be encoded: left alone,
// 100%41.wav would be read by a browser as 100A.wav. A backslash becomes %5C because browsers take
// a bare one in a web address as a slash.
TEST(PathHrefTest, EachLevelPercentEncodedButTheUnreservedBytes) {
  struct Case {
    const char* what;
    std::string path, want;
  };
  const Case cases[] = {
      {"plain", "level1/door_1-a.b~c.wav", "level1/door_1-a.b~c.wav"},
      {"a blank", "my bank/a b.wav", "my%20bank/a%20b.wav"},
      {"what a URL gives a meaning to", "q\"'&#%?;:@+=$,.wav",
       "q%22%27%26%23%25%3F%3B%3A%40%2B%3D%24%2C.wav"},
      {"a percent sign and digits", "100%41.wav", "100%2541.wav"},
      {"a backslash", "a\\b.wav", "a%5Cb.wav"},
      {"markup", "<img src=x>.wav", "%3Cimg%20src%3Dx%3E.wav"},
      {"a control byte", "a\x01.wav", "a%01.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PathHref(c.path), c.want);
  }
}

// The writer hands the page over in pieces; they are joined in the order they come.
std::string Page(const IndexPageData& data) {
  std::string html;
  WriteIndexPage(data, [&html](std::string_view piece) { html += piece; });
  return html;
}

// This must match the tag the page writer emits byte for byte, as the block is found by it.
const std::string kOpen = "<script type=\"application/json\" id=\"sb0-index\">";

// The JSON block's text, and the page without it.
std::pair<std::string, std::string> SplitAtBlock(const std::string& html) {
  const std::size_t start = html.find(kOpen);
  // The first closing tag after the opening one ends the block, as it does in an HTML parser. A
  // raw closing tag inside a bank's string would therefore cut the JSON short and spill the
  // remainder into the second half of the pair.
  const std::size_t end = html.find("</script>", start);
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  const std::size_t body = start + kOpen.size();
  return {html.substr(body, end - body), html.substr(0, body) + html.substr(end)};
}

TEST(IndexPageTest, ABanksStringsStayInsideTheJsonBlockAsText) {
  // The third string matters even without a closing tag: inside a script element, a comment opener
  // followed by a script tag makes an HTML parser pass over the next closing tag.
  const std::vector<std::string> hostile = {
      "<img src=x onerror=alert(1)>.wav", "</script><script>alert(2)</script>.wav", "<!--<script>x",
      "\"><svg onload=alert(3)>",         "a&lt;b&#x3c;\xe9\n\xe2\x80\xae",
  };
  IndexPageData data;
  data.Generator = "sb0 test";
  std::vector<PageFile> files;
  for (const std::string& bad : hostile) {
    // One bank and one file for each string, in the same order, so that one index serves both
    // lists below.
    data.Banks.push_back({bad + ".sb0", false, "cannot read the bank: " + bad});
    PageFile file;
    file.Path = bad + "/" + bad;
    file.Bank = bad + ".sb0";
    file.Names = {bad};
    file.Findings = {{unpack::Severity::Warning, bad}};
    files.push_back(file);
  }
  // In two lots, as two banks' workers make them.
  data.Rows.push_back(FormatPageRows(std::span(files).first(2)));
  data.Rows.push_back(FormatPageRows(std::span(files).subspan(2)));
  const std::string html = Page(data);
  const auto [block, rest] = SplitAtBlock(html);
  // No markup of a bank's can close or open an element: the block holds no '<', '>' or '&'.
  EXPECT_EQ(block.find_first_of("<>&"), std::string::npos) << block;
  // Outside the block, no byte of a bank's string: the page around it is the same for any bank.
  for (const std::string& needle :
       {std::string("alert"), std::string("onerror"), std::string("onload"), std::string("\xe9")}) {
    EXPECT_EQ(rest.find(needle), std::string::npos) << needle;
  }
  // The JSON block's own tag is one of the two; a third would have come from a bank's string.
  std::size_t scripts = 0;
  for (std::size_t at = 0; (at = html.find("<script", at)) != std::string::npos; ++at) ++scripts;
  EXPECT_EQ(scripts, 2u);
  // The block gives back every string in its text form.
  const Json doc = Json::parse(block);
  ASSERT_EQ(doc["files"].size(), hostile.size());
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    // The index runs on across the lots: rows 0 and 1 come from the first, 2 to 4 from the second.
    const Json& row = doc["files"][i];
    EXPECT_EQ(row["file"], PageText(hostile[i] + "/" + hostile[i]));
    EXPECT_EQ(row["href"], PathHref(hostile[i] + "/" + hostile[i]));
    EXPECT_EQ(row["bank"], PageText(hostile[i] + ".sb0"));
    EXPECT_EQ(row["names"][0], PageText(hostile[i]));
    EXPECT_EQ(row["findings"][0]["text"], PageText(hostile[i]));
    EXPECT_EQ(doc["banks"][i]["reason"], PageText("cannot read the bank: " + hostile[i]));
  }
  EXPECT_EQ(doc["sounds"], hostile.size());
}

// Files are copies when layout, data length and digest all agree, and each is complete and not
// empty.
TEST(IndexPageTest, CopiesAreTheCompleteFilesOfOneSamplesKey) {
  const auto survey = [](std::uint16_t channels, std::uint64_t bytes, std::uint64_t digest) {
    unpack::SoundSurvey s;
    s.Layout = {channels, 16, static_cast<std::uint16_t>(2 * channels)};
    s.DataBytes = bytes;
    s.Digest = {0, digest};
    return s;
  };
  struct Row {
    const char* path;
    PageFileStatus status;
    std::optional<unpack::SoundSurvey> survey;
    // Groups are numbered by their first member's place in the list, as the page orders them.
    int group;  // -1: no copies
  };
  const std::vector<Row> rows = {
      {"a", PageFileStatus::Complete, survey(1, 100, 7), 0},
      {"b", PageFileStatus::Complete, survey(1, 100, 8), -1},
      {"c", PageFileStatus::Complete, survey(2, 100, 7), -1},  // another layout
      {"d", PageFileStatus::Complete, survey(1, 100, 7), 0},
      {"e", PageFileStatus::Complete, survey(1, 0, 9), -1},  // empty sounds copy nothing
      {"f", PageFileStatus::Complete, survey(1, 0, 9), -1},
      {"g", PageFileStatus::Complete, survey(1, 50, 3), 1},
      {"h", PageFileStatus::Failed, survey(1, 50, 3), -1},  // a failed file copies nothing
      {"i", PageFileStatus::Kept, std::nullopt, -1},
      {"j", PageFileStatus::Complete, survey(1, 50, 3), 1},
      {"k", PageFileStatus::Complete, survey(1, 100, 7), 0},
  };
  IndexPageData data;
  std::vector<PageFile> files;
  for (const Row& row : rows) {
    PageFile file;
    file.Path = row.path;
    file.Status = row.status;
    file.Survey = row.survey;
    files.push_back(file);
  }
  // The rows of three banks: copies are found across them.
  data.Rows.push_back(FormatPageRows(std::span(files).first(3)));
  // Group 0 has a member in each lot, rows 0, 3 and 10; group 1 has rows 6 and 9.
  data.Rows.push_back(FormatPageRows(std::span(files).subspan(3, 5)));
  data.Rows.push_back(FormatPageRows(std::span(files).subspan(8)));
  const Json doc = Json::parse(SplitAtBlock(Page(data)).first);
  // One list for each group number used in the table; a further group needs a larger size.
  std::vector<std::vector<std::size_t>> want(2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].group >= 0) want[static_cast<std::size_t>(rows[i].group)].push_back(i);
  }
  // The comparison is exact, so a sound without a copy must not appear as a group of one.
  EXPECT_EQ(doc["copies"].get<std::vector<std::vector<std::size_t>>>(), want);
  ASSERT_EQ(doc["files"].size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(doc["files"][i]["file"], rows[i].path);
}

}  // namespace
}  // namespace sb0
