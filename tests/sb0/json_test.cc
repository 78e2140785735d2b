// The JSON of sb0: the writer's layout, byte strings in their text and hex form, durations, and
// whole documents of list --json and find --json held against text written out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "sb0/find.h"
#include "sb0/json.h"
#include "sb0/list.h"
#include "sb0/seconds.h"

namespace sb0 {
namespace {

using Form = JsonWriter::Form;

// One sequence of writer calls and the exact text, last newline included, that it must produce.
struct LayoutCase {
  const char* what;
  std::function<void(JsonWriter&)> write;
  std::string want;
};

// Each case closes every container it opens. The expected newline at the end belongs to the
// outermost End alone: inner containers close without one of their own, as the nested "none" array
// shows.
TEST(JsonTest, WriterLaysOutLinesAndInlineContainers) {
  const std::vector<LayoutCase> cases = {
      {"an empty array closes on its own line",
       [](JsonWriter& w) {
         // Lines form breaks the line only for elements, so an array that gets none keeps its
         // brackets together.
         w.BeginArray(Form::Lines);
         w.End();
       },
       "[]\n"},
      {"elements of a Lines array one a line, values on one line",
       [](JsonWriter& w) {
         w.BeginArray(Form::Lines);
         // A whole Json value given to Value goes out on one line, nested containers included,
         // even though the surrounding array puts its elements on separate lines.
         w.Value(Json{{"a", 1}, {"b", Json::array({1, 2})}});
         w.Value(Json::object());
         w.End();
       },
       "[\n  {\"a\": 1, \"b\": [1, 2]},\n  {}\n]\n"},
      {"nested Lines containers indent two blanks a level; an empty one stays []",
       [](JsonWriter& w) {
         w.BeginObject(Form::Lines);
         w.Key("outer");
         w.BeginArray(Form::Lines);
         w.BeginObject(Form::Lines);
         w.Member("x", nullptr);
         // Key leaves the member open for the value that follows, here a container, while Member
         // gives key and value in one call.
         w.Key("none");
         w.BeginArray(Form::Lines);
         w.End();
         w.Member("y", true);
         w.End();
         w.End();
         w.End();
       },
       "{\n  \"outer\": [\n    {\n      \"x\": null,\n      \"none\": [],\n      \"y\": true\n"
       "    }\n  ]\n}\n"},
      {"an Inline object around a Lines array: its lines indent by the Lines levels only",
       [](JsonWriter& w) {
         // The Inline object adds no indent level: the array's elements sit at two blanks, not
         // four, its bracket closes at column zero, and the object's brace follows on the same
         // line.
         w.BeginObject(Form::Inline);
         w.Member("n", -3);
         w.Key("files");
         w.BeginArray(Form::Lines);
         w.Value(7);
         w.Value("z");
         w.End();
         w.End();
       },
       "{\"n\": -3, \"files\": [\n  7,\n  \"z\"\n]}\n"},
      {"an empty Inline object around an empty array",
       [](JsonWriter& w) {
         w.BeginObject(Form::Inline);
         w.Key("files");
         w.BeginArray(Form::Lines);
         w.End();
         w.End();
       },
       "{\"files\": []}\n"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    // The sink appends, so the text may arrive in any number of pieces. The writer is still alive
    // when the text is compared, so the last End must have brought everything out; nothing may
    // wait for the destructor.
    JsonWriter writer([&out](std::string_view text) { out += text; });
    c.write(writer);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonTest, ScalarsKeepTheirTextForms) {
  // The integers are the ends of their ranges: 2^64 - 1 must not turn negative or pass through a
  // double, and the lowest 32-bit int is written as a subtraction because 2147483648 does not fit
  // an int. Doubles get six decimals even when whole, which sets 0.0 apart from the integer 0. The
  // slash stays unescaped, and the UTF-8 pair c3 a9 becomes the single code point 00e9.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(18446744073709551615u), "18446744073709551615"},
      {Json(-2147483647 - 1), "-2147483648"},
      {Json(0), "0"},
      {Json(2.5), "2.500000"},
      {Json(1.0 / 3.0), "0.333333"},
      {Json(0.0), "0.000000"},
      {Json(nullptr), "null"},
      {Json(false), "false"},
      {Json("q\"\\/"), "\"q\\\"\\\\/\""},
      // Never reached through JsonBytes, but still valid JSON and ASCII.
      {Json("\x01\n\xc3\xa9"), "\"\\u0001\\n\\u00e9\""},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(InlineJson(value), want);
}

struct BytesCase {
  const char* what;
  // A std::string rather than a C string, since a case may hold a NUL; such cases pass their
  // length explicitly.
  std::string bytes;
  std::string json;
};

// Two escapings stack in the text form. Byte 0x01 first becomes \x01, and JSON then doubles the
// backslash. A backslash already in the input is doubled by the first step and again by the
// second, giving four, so a reader can tell a written \xe9 from the byte 0xe9. The hex form needs
// no escaping and gives two lowercase digits a byte.
TEST(JsonTest, ByteStringsGoOutAsEscapedTextAndHex) {
  const std::vector<BytesCase> cases = {
      {"printable ASCII stays, blank and tilde included", "a b~",
       R"({"text": "a b~", "hex": "6120627e"})"},
      {"control bytes, DEL and high bytes become \\xNN, and its backslash is escaped",
       std::string("\x01z\x7f\xfe", 4), R"({"text": "\\x01z\\x7f\\xfe", "hex": "017a7ffe"})"},
      {"a NUL inside is a byte like any other", std::string("a\0b", 3),
       R"({"text": "a\\x00b", "hex": "610062"})"},
      {"tab and newline are bytes too, not JSON's short escapes", "\t\n",
       R"({"text": "\\x09\\x0a", "hex": "090a"})"},
      {"a quote is escaped by JSON", "q\"", R"({"text": "q\"", "hex": "7122"})"},
      {"a written \\xe9 differs from the byte", "\\xe9\xe9",
       R"({"text": "\\\\xe9\\xe9", "hex": "5c786539e9"})"},
      {"empty", "", R"({"text": "", "hex": ""})"},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InlineJson(JsonBytes(c.bytes)), c.json);
  }
}

struct SecondsCase {
  std::uint64_t frames;
  std::uint32_t rate;
  std::string want;
};

// Rounded half up at the sixth decimal, up to the longest file: a double divided and printed
// with "%.6f" gives 0.007812 for 1/128 and loses the last digit near 2^32 seconds.
TEST(JsonTest, DurationsRoundHalfUpAtSixDecimalsAtAnyLength) {
  // 1/128 is exactly 0.0078125 and 3/128 is 0.0234375, both ties that must go up. 4294967295/7
  // leaves remainder 3 after 613566756, and 3/7 gives .428571, so the fraction must stay exact
  // beside a large whole part.
  const std::vector<SecondsCase> cases = {
      {1, 128, "0.007813"},
      {3, 128, "0.023438"},
      {1, 3, "0.333333"},
      {2, 3, "0.666667"},
      {44100, 44100, "1.000000"},
      {4294967295u, 1, "4294967295.000000"},
      {4294967295u, 2, "2147483647.500000"},
      {4294967294u, 3, "1431655764.666667"},
      {4294967295u, 7, "613566756.428571"},
      {4294967295u, 128, "33554431.992188"},
      {0, 22050, "0.000000"},
  };
  for (const SecondsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " / " + std::to_string(c.rate));
    EXPECT_EQ(InlineJson(JsonSeconds(unpack::Duration{c.frames, c.rate})), c.want);
  }
  // An unknown frame count and a zero rate both give null instead of a number; zero frames at a
  // real rate is a known length and gives 0.000000 above.
  EXPECT_EQ(InlineJson(JsonSeconds(unpack::Duration{std::nullopt, 22050})), "null");
  EXPECT_EQ(InlineJson(JsonSeconds(unpack::Duration{5, 0})), "null");
}

class StringConsole final : public platform::Console {
 public:
  // Output accumulates over calls, so a check of one run's whole text needs a fresh console.
  void Print(std::string_view bytes) override { text += bytes; }
  std::string text;
};

// The text and hex form of a temporary directory's path, which holds ASCII only: a backslash
// (a Windows separator) is written twice, then escaped by JSON.
std::string PathJson(const std::string& path) {
  std::string text, hex;
  const char* digits = "0123456789abcdef";
  for (const char c : path) {
    // Where char is signed, a high byte would be negative; the unsigned value keeps both digit
    // indexes within 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    // Bytes that would need an escape not handled here stop the test with a clear message instead
    // of producing a wrong expectation.
    if (byte < 0x20 || byte > 0x7e || c == '"') throw std::runtime_error("unexpected path " + path);
    text += c == '\\' ? std::string(4, '\\') : std::string(1, c);
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return "{\"text\": \"" + text + "\", \"hex\": \"" + hex + "\"}";
}

// A skipped entry whose name holds every class of byte, and an in-bank sound of one frame at
// 128 Hz, whose duration is a tie at the sixth decimal.
constexpr char kOddName[] = "\x01\x1f\t\n\"\\/\x7f\x80\xe9\xff ~a";
// The quote gets one backslash, from JSON only, while the name's own backslash becomes four;
// slash, blank and tilde stay as they are.
constexpr char kOddNameJson[] =
    R"({"text": "\\x01\\x1f\\x09\\x0a\"\\\\/\\x7f\\x80\\xe9\\xff ~a", "hex": "011f090a225c2f7f80e9ff207e61"})";
constexpr char kToneJson[] = R"({"text": "tone.wav", "hex": "746f6e652e776176"})";

std::string WriteOddBank(const testing::TempDir& dir) {
  testing::BankBuilder bank;
  bank.AddOther(0, kOddName);
  // Two data bytes at 16 bits and one channel make the one frame, and 1/128 s is expected as
  // 0.007813.
  bank.AddInBankSound("tone.wav", {0x10, 0x20}, testing::Format{16, 1, 128});
  const std::string path = dir / "odd.sb0";
  bank.WriteTo(path);
  return path;
}

TEST(JsonTest, ListJsonIsTheDocumentWrittenByHand) {
  const testing::TempDir dir;
  const std::string odd = WriteOddBank(dir);
  testing::BankBuilder refused;
  // 0x00120007 is 1179655 in the document, one above the 1179654 of the accepted bank.
  refused.SetVersion(0x00120007u).AddInBankSound("x.wav", {1, 2});
  const std::string bad = dir / "bad.sb0";
  refused.WriteTo(bad);

  StringConsole out, err;
  const std::vector<std::string> banks{odd, bad};
  // The refused bank makes the status 2 but does not cut the document short: it still gets its
  // object, with the header's entry count of 1 beside an empty entries array and zero counts.
  EXPECT_EQ(ListBanks(banks, ListForm::Json, out, err), 2);
  const std::string want =
      "{\n"
      "  \"banks\": [\n"
      "    {\n"
      "      \"bank\": " +
      PathJson(odd) +
      ",\n"
      "      \"version\": 1179654,\n"
      "      \"version_accepted\": true,\n"
      "      \"entry_count\": 2,\n"
      "      \"data_area_start\": 292,\n"
      "      \"entries\": [\n"
      "        {\"index\": 0, \"action\": \"skipped\", \"kind\": 0, \"location\": 0, \"name\": " +
      kOddNameJson +
      ", \"bits_per_sample\": 16, \"channels\": 1, \"sample_rate\": 22050, \"data_size\": 0, "
      "\"data_offset\": 0, \"stream_file\": null, \"output_file\": null, \"group\": null, "
      "\"frames\": null, \"duration_seconds\": null, \"extract_file\": null},\n"
      "        {\"index\": 1, \"action\": \"in_bank_sound\", \"kind\": 1, \"location\": 0, "
      "\"name\": " +
      kToneJson +
      ", \"bits_per_sample\": 16, \"channels\": 1, \"sample_rate\": 128, \"data_size\": 2, "
      "\"data_offset\": 0, \"stream_file\": null, \"output_file\": " +
      kToneJson +
      ", \"group\": null, \"frames\": 1, \"duration_seconds\": 0.007813, \"extract_file\": " +
      kToneJson +
      "}\n"
      "      ],\n"
      "      \"entries_read\": 2,\n"
      "      \"table_cut_short\": false,\n"
      "      \"counts\": {\"output_files\": 1, \"in_bank_sounds\": 1, \"groups\": 0, "
      "\"streamed_parts\": 0, \"skipped\": 1}\n"
      "    },\n"
      "    {\n"
      "      \"bank\": " +
      PathJson(bad) +
      ",\n"
      "      \"version\": 1179655,\n"
      "      \"version_accepted\": false,\n"
      "      \"entry_count\": 1,\n"
      "      \"data_area_start\": 0,\n"
      "      \"entries\": [],\n"
      "      \"entries_read\": 0,\n"
      "      \"table_cut_short\": false,\n"
      "      \"counts\": {\"output_files\": 0, \"in_bank_sounds\": 0, \"groups\": 0, "
      "\"streamed_parts\": 0, \"skipped\": 0}\n"
      "    }\n"
      "  ]\n"
      "}\n";
  // Comparing the whole text also pins key order, spacing and line breaks, which a parsed
  // comparison would let through.
  EXPECT_EQ(out.text, want);
  EXPECT_NE(err.text.find("error: version 0x00120007 is not accepted"), std::string::npos)
      << err.text;

  // With no banks the run succeeds and still prints a complete document.
  StringConsole none, noErr;
  EXPECT_EQ(ListBanks({}, ListForm::Json, none, noErr), 0);
  EXPECT_EQ(none.text, "{\n  \"banks\": []\n}\n");
}

TEST(JsonTest, FindJsonIsTheArrayWrittenByHand) {
  const testing::TempDir dir;
  const std::string odd = WriteOddBank(dir);
  const std::vector<std::string> banks{odd};
  StringConsole out, err;
  // The pattern must match the odd name too, control bytes and slash included, so both entries
  // come out, each repeating its bank's path.
  EXPECT_EQ(FindInBanks("*", banks, true, out, err), 0);
  EXPECT_EQ(out.text,
            "[\n"
            "  {\"bank\": " +
                PathJson(odd) + ", \"index\": 0, \"name\": " + kOddNameJson +
                ", \"output_file\": null, \"frames\": null, \"duration_seconds\": null, "
                "\"extract_file\": null},\n"
                "  {\"bank\": " +
                PathJson(odd) + ", \"index\": 1, \"name\": " + kToneJson +
                ", \"output_file\": " + kToneJson +
                ", \"frames\": 1, \"duration_seconds\": 0.007813, \"extract_file\": " + kToneJson +
                "}\n"
                "]\n");
  EXPECT_EQ(err.text, "");

  StringConsole none;
  // No match is status 1, yet standard output still holds a valid, empty array.
  EXPECT_EQ(FindInBanks("*.ogg", banks, true, none, err), 1);
  EXPECT_EQ(none.text, "[]\n");
}

}  // namespace
}  // namespace sb0
