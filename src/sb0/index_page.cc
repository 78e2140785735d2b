// The index page: text forms, links, the JSON block and the page around it.
#include "sb0/index_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>

#include "platform/file_url.h"
#include "sb0/index_page_assets.h"
#include "sb0/text.h"

namespace sb0 {

namespace {

// The code point of the UTF-8 sequence at `at` and its length; nothing when the bytes there are
// no sequence (a stray continuation byte, one cut short, an overlong form, a surrogate, or a
// value past U+10FFFF).
struct CodePoint {
  std::uint32_t Value = 0;
  std::size_t Length = 0;
};
// Needs `at` to lie inside `bytes`, as the lead byte is read before any length check. The lead
// byte gives the length and the top bits, and each continuation byte adds six more.
std::optional<CodePoint> DecodeUtf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[at + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t length = 0;
  std::uint32_t value = 0, least = 0;
  if ((lead & 0xE0) == 0xC0) {
    // `least` is the smallest value that needs this many bytes; anything below it is an overlong
    // form. C0 80, for example, decodes to 0, which is under 0x80, and is refused.
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot lead a sequence.
    return std::nullopt;
  }
  // Must come before the loop, which reads up to `length` bytes from `at`.
  if (bytes.size() - at < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
    // For E2 82 AC the value goes from 0x2 to 0x82 and then to 0x20AC, the euro sign.
    value = value << 6 | (byte(k) & 0x3Fu);
  }
  // The upper bound is needed because a four-byte lead leaves room for values up to 0x1FFFFF.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return CodePoint{value, length};
}

// Characters shown as escapes: controls, which a page would not show as they are, and the
// marks that turn the direction of the text after them, which would show a name otherwise
// than its bytes read.
bool ShownAsEscapes(std::uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as one 24-bit number and writes it as four digits of six bits. A
// last group of one or two bytes is filled with zero bits and padded with '=': the single byte
// 0x4D gives "TQ==", and empty input gives an empty string.
std::string Base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (n > 1) v |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kBase64[v >> 18 & 63];
    out += kBase64[v >> 12 & 63];
    out += n > 1 ? kBase64[v >> 6 & 63] : '=';
    out += n > 2 ? kBase64[v & 63] : '=';
  }
  return out;
}

// The base64 of the digest given in hex: the form a Content-Security-Policy source takes.
std::string HexToBase64(std::string_view hex) {
  // Setting bit 0x20 makes letters lower case, so digests in either case work: '4' gives 4 and 'D'
  // gives 13. Nothing is checked, so the input must be hex digits.
  const auto nibble = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  std::vector<std::uint8_t> bytes;
  // Digits are taken in pairs; an odd one at the end would be dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return Base64(bytes);
}

// The switch has no default, so a compiler can warn when a kind is added without a name here. The
// last return serves InBank and keeps a value on every path.
const char* KindName(PageFileKind kind) {
  switch (kind) {
    case PageFileKind::Group:
      return "group";
    case PageFileKind::Part:
      return "part";
    case PageFileKind::InBank:
      break;
  }
  return "in_bank";
}

const char* StatusName(PageFileStatus status) {
  switch (status) {
    case PageFileStatus::Kept:
      return "kept";
    case PageFileStatus::Failed:
      return "failed";
    case PageFileStatus::Complete:
      break;
  }
  return "complete";
}

// JSON for the content of a script element, written by hand: a page of 50,000 rows is made in a
// few tens of milliseconds. Strings are the page's text forms (valid UTF-8 without controls), and
// '<', '>' and '&' are written as escapes, which mean the same in a string: no "</script" or
// "<!--" can then end or change the element.
class ScriptJson {
 public:
  explicit ScriptJson(std::string& out) : out_(out) {}

  // The comma, if one is due, goes before the key. Setting fresh_ again keeps the value that
  // follows from getting a comma of its own, so exactly one value must be written after each key.
  ScriptJson& Key(std::string_view key) {
    Separate();
    Quote(key);
    out_ += ": ";
    fresh_ = true;
    return *this;
  }
  void String(std::string_view text) {
    Separate();
    Quote(text);
  }
  template <typename Number>
  void Value(Number number) {
    Separate();
    char text[32];
    // to_chars does not depend on the locale, so the decimal point is always a dot, and a
    // floating-point number gets the shortest digits that read back as the same value.
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    out_.append(text, end);
  }
  // Chosen over the plain overload for an optional, since it is the more specialized template; an
  // empty one becomes null, so the member is still there for the page's script.
  template <typename T>
  void Value(const std::optional<T>& value) {
    if (value) {
      Value(*value);
    } else {
      Null();
    }
  }
  void Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
  }
  void Null() {
    Separate();
    out_ += "null";
  }
  // A container is itself an element of the one around it, hence the comma check first; its own
  // first element then gets none.
  void Open(char bracket) {
    Separate();
    out_ += bracket;
    fresh_ = true;
  }
  // After a close the enclosing container has at least this one element, so the next needs a
  // comma. That is why a single flag serves any depth: Open, Value(1), Value(2), Close gives "[1,
  // 2]". The caller must pass the bracket that matches.
  void Close(char bracket) {
    out_ += bracket;
    fresh_ = false;
  }

 private:
  void Quote(std::string_view text) {
    out_ += '"';
    for (const char c : text) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '<':
          out_ += "\\u003c";
          break;
        case '>':
          out_ += "\\u003e";
          break;
        case '&':
          out_ += "\\u0026";
          break;
        default:
          // The cast matters where char is signed: the bytes of a UTF-8 sequence would be negative
          // there and would be escaped as controls.
          if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out_ += escape;
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }

  // A comma before each member or element but the first of its container.
  void Separate() {
    if (!fresh_) out_ += ", ";
    fresh_ = false;
  }

  // The string is appended to and never cleared here, so callers clear it between values, and it
  // must outlive the writer.
  std::string& out_;
  bool fresh_ = true;
};

// Each bin's lowest and highest in 8 bits, channel after channel: what a drawing 28 pixels high
// needs, at a quarter of the 16-bit values' size.
void PeaksJson(ScriptJson& json, const audio::Peaks& peaks) {
  const std::size_t bins = peaks.Bins();
  if (bins == 0) return json.Null();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(bins * peaks.Channels * 2);
  for (std::size_t c = 0; c < peaks.Channels; ++c) {
    for (std::size_t b = 0; b < bins; ++b) {
      // The input is interleaved, bin after bin with the channels side by side, and the output
      // holds one channel whole before the next. With 2 channels and 3 bins, channel 1 of bin 2 is
      // read at index 5 and lands in bytes 10 and 11. The shift keeps the upper byte of each
      // value.
      bytes.push_back(static_cast<std::uint8_t>(peaks.Low[b * peaks.Channels + c] >> 8));
      bytes.push_back(static_cast<std::uint8_t>(peaks.High[b * peaks.Channels + c] >> 8));
    }
  }
  json.Open('{');
  json.Key("channels").Value(peaks.Channels);
  json.Key("bins").Value(bins);
  json.Key("frames_per_bin").Value(peaks.FramesPerBin);
  json.Key("data").String(Base64(bytes));
  json.Close('}');
}

void FileJson(std::string& out, const PageFile& file) {
  ScriptJson json(out);
  json.Open('{');
  json.Key("file").String(PageText(file.Path));
  // The link is made from the path's own bytes, not from its text form, which may hold escapes and
  // would then lead nowhere. A failed file gets no link, while one that was kept does.
  if (file.Status == PageFileStatus::Failed) {
    json.Key("href").Null();
  } else {
    json.Key("href").String(PathHref(file.Path));
  }
  json.Key("bank").String(PageText(file.Bank));
  json.Key("entries").Open('[');
  for (const std::int32_t entry : file.Entries) json.Value(entry);
  json.Close(']');
  json.Key("names").Open('[');
  for (const std::string& name : file.Names) json.String(PageText(name));
  json.Close(']');
  json.Key("kind").String(KindName(file.Kind));
  json.Key("status").String(StatusName(file.Status));
  json.Key("frames").Value(file.Frames);
  json.Key("duration_seconds").Value(file.Seconds);
  json.Key("rate").Value(file.SampleRate);
  json.Key("channels").Value(file.Channels);
  json.Key("bits").Value(file.BitsPerSample);
  json.Key("bytes").Value(file.Bytes);
  json.Key("findings").Open('[');
  for (const PageFinding& finding : file.Findings) {
    json.Open('{');
    json.Key("level").String(finding.Level == unpack::Severity::Error ? "error" : "warning");
    json.Key("text").String(PageText(finding.Text));
    json.Close('}');
  }
  json.Close(']');
  // The key is written before the branch, so both branches must start with its value and then add
  // the digest. Every row thus has the same members, whether or not it was surveyed.
  json.Key("peaks");
  if (file.Survey) {
    PeaksJson(json, file.Survey->Peaks);
    json.Key("samples_xxh128").String(file.Survey->Digest.Hex());
  } else {
    json.Null();
    json.Key("samples_xxh128").Null();
  }
  json.Close('}');
}

void BankJson(std::string& out, const PageBank& bank) {
  ScriptJson json(out);
  json.Open('{');
  json.Key("bank").String(PageText(bank.Path));
  json.Key("extracted").Bool(bank.Extracted);
  // The member is there for an extracted bank too, as null.
  json.Key("reason");
  if (bank.Extracted) {
    json.Null();
  } else {
    json.String(PageText(bank.Reason));
  }
  json.Close('}');
}

// The columns' heads: the sort key of each, and whether it holds numbers (shown on the right).
struct Column {
  const char* Key;
  const char* Label;
  bool Number;
};
// The order here is the order of the heads on the page. WriteIndexPage puts one empty head before
// these, so the grid has one column more than this table.
constexpr Column kColumns[] = {
    {"file", "File", false},      {"bank", "Bank", false},        {"entries", "Entries", true},
    {"kind", "Kind", false},      {"duration", "Duration", true}, {"rate", "Rate", true},
    {"channels", "Ch", true},     {"bits", "Bits", true},         {"size", "Size", true},
    {nullptr, "Waveform", false}, {"notes", "Notes", false},
};

// Writes what it is given in pieces of about 64 KiB.
class Pieces {
 public:
  explicit Pieces(const std::function<void(std::string_view)>& out) : out_(out) {}
  // The text is added whole before the size is looked at, so a piece can be larger than the limit
  // when one long text arrives.
  void Add(std::string_view text) {
    text_ += text;
    if (text_.size() >= kPiece) Flush();
  }
  // Has to be called once after the last Add: there is no destructor to write the rest.
  void Flush() {
    if (!text_.empty()) out_(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 1 << 16;
  // Held by reference, so the function must outlive this object.
  const std::function<void(std::string_view)>& out_;
  std::string text_;
};

// The groups of rows with the same samples, two or more rows each, in the order of their first
// rows; each group's rows in order.
std::vector<std::vector<std::size_t>> CopyGroups(std::span<const PageRows> rows) {
  std::map<unpack::SamplesKey, std::vector<std::size_t>> byKey;
  std::size_t at = 0;
  for (const PageRows& some : rows) {
    for (const std::optional<unpack::SamplesKey>& key : some.Keys) {
      // `at` counts across the banks and also over rows without a key, so it stays the row's
      // position in the page's "files" array. With banks of 2 and 3 rows, a key shared by the last
      // row of the first and the first row of the second gives the group 1, 2.
      if (key) byKey[*key].push_back(at);
      ++at;
    }
  }
  std::vector<std::vector<std::size_t>> groups;
  for (auto& [key, members] : byKey) {
    if (members.size() > 1) groups.push_back(std::move(members));
  }
  // The map yields groups in the order of their keys. A row belongs to one group at most, so first
  // members differ and comparing the vectors orders the groups by first row.
  std::sort(groups.begin(), groups.end());
  return groups;
}

}  // namespace

// Makes a finished piece of the "files" array that can be built for each bank alone and joined
// later. Every row ends in a comma and a newline, which WriteIndexPage relies on when it cuts the
// last two characters.
PageRows FormatPageRows(std::span<const PageFile> files) {
  PageRows rows;
  for (const PageFile& file : files) {
    rows.Json += "  ";
    FileJson(rows.Json, file);
    rows.Json += ",\n";
    // One key is pushed for every file, empty where there is none, because CopyGroups counts keys
    // to find row numbers. Failed and kept files never count as copies.
    rows.Keys.push_back(file.Status == PageFileStatus::Complete && file.Survey
                            ? unpack::CopyKeyOf(*file.Survey)
                            : std::nullopt);
  }
  rows.Count = files.size();
  return rows;
}

std::string PageText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::optional<CodePoint> c = DecodeUtf8(bytes, at);
    // One bad sequence or hidden character sends the whole name through EscapeBytes, and the text
    // built so far is dropped.
    if (!c || ShownAsEscapes(c->Value)) return EscapeBytes(bytes);
    // A backslash in the name is doubled, so a\b becomes a\\b; ScriptJson::Quote then doubles each
    // again for JSON, and parsing undoes just that second step.
    if (bytes[at] == '\\') text += '\\';
    text += bytes.substr(at, c->Length);
    at += c->Length;
  }
  return text;
}

// Percent-encodes each segment and keeps the slashes between them: "a b/c#1.wav" becomes
// "a%20b/c%231.wav". Encoding '#', '?' and '%' keeps them from being read as parts of a URL, and
// encoding ':' keeps a first segment from passing for a scheme.
std::string PathHref(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string href;
  std::size_t start = 0;
  for (;;) {
    // Without a further slash, find gives npos and min turns it into the end of the path, which
    // also ends the loop below.
    const std::size_t end = std::min(path.find('/', start), path.size());
    for (const char ch : platform::FileNameUtf8(path.substr(start, end - start))) {
      // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F.
      const auto c = static_cast<unsigned char>(ch);
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
      if (plain) {
        href += ch;
      } else {
        href += '%';
        href += kHex[c >> 4];
        href += kHex[c & 15];
      }
    }
    if (end == path.size()) break;
    href += '/';
    start = end + 1;
  }
  return href;
}

void WriteIndexPage(const IndexPageData& page, const std::function<void(std::string_view)>& out) {
  Pieces html(out);
  std::size_t count = 0;
  for (const PageRows& rows : page.Rows) count += rows.Count;
  const std::string files = std::to_string(count);
  const std::string banks = Counted(page.Banks.size(), "bank", "banks");
  html.Add(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
      "'sha256-");
  // The policy lets an inline script or style run when its digest matches, so each digest must
  // belong to the exact text written between the tags further down. Even a newline added around
  // that text would make the browser refuse it. The JSON block is data and needs no digest.
  html.Add(HexToBase64(page_assets::kScriptSha256));
  html.Add("'; style-src 'sha256-");
  html.Add(HexToBase64(page_assets::kStyleSha256));
  html.Add(
      "'; media-src 'self' file: blob: data:; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"");
  html.Add(PageText(page.Generator));  // the program's own name and version: no bank text
  html.Add("\">\n<title>");
  html.Add(Counted(count, "sound", "sounds"));
  html.Add("</title>\n<style>");
  html.Add(page_assets::kStyle);
  html.Add("</style>\n</head>\n<body>\n<header>\n<h1>");
  html.Add(Counted(count, "sound", "sounds") + " from " + banks);
  html.Add(
      "</h1>\n<div class=\"bar\">\n"
      "<input type=\"search\" id=\"filter\" placeholder=\"Filter: a part of a file name, entry "
      "name or bank\" aria-label=\"Filter\" autocomplete=\"off\" spellcheck=\"false\">\n"
      "<span id=\"count\" aria-live=\"polite\">");
  // Stands until the page's script runs, with every file counted as shown.
  html.Add(files + " of " + files);
  html.Add(
      "</span>\n<span id=\"copies\"><span id=\"copies-text\"></span><button type=\"button\" "
      "id=\"copies-off\" aria-label=\"Show every file\">&times;</button></span>\n"
      "<span id=\"keys\">&uarr; &darr; move, Enter plays, / filters</span>\n</div>\n"
      "<div id=\"banks\"></div>\n"
      "<noscript><p>The list is drawn by the page's script, which is off. The files lie in the "
      "folders beside this page; the list is also in the JSON block of the page's "
      "source.</p></noscript>\n</header>\n"
      "<div id=\"scroller\" role=\"table\" aria-label=\"Sounds\">\n"
      "<div id=\"head\" class=\"grid\" role=\"row\"><span role=\"columnheader\"></span>");
  for (const Column& column : kColumns) {
    html.Add(column.Number ? "<span class=\"num\" role=\"columnheader\">"
                           : "<span role=\"columnheader\">");
    if (column.Key) {
      html.Add(std::string("<button type=\"button\" data-sort=\"") + column.Key + "\">" +
               column.Label + "</button>");
    } else {
      html.Add(std::string("<button type=\"button\" disabled>") + column.Label + "</button>");
    }
    html.Add("</span>");
  }
  html.Add(
      "</div>\n<div id=\"sizer\" role=\"rowgroup\"></div>\n</div>\n<div id=\"player\" "
      "hidden></div>\n<script type=\"application/json\" id=\"sb0-index\">\n{\"generator\": ");
  // ScriptJson appends to a string, so each value is made in `json` and then handed to the piece
  // writer.
  std::string json;
  ScriptJson(json).String(PageText(page.Generator));
  html.Add(json);
  html.Add(", \"sounds\": " + files + ", \"banks\": [");
  for (std::size_t b = 0; b < page.Banks.size(); ++b) {
    json.clear();
    BankJson(json, page.Banks[b]);
    html.Add(b ? ",\n  " : "\n  ");
    html.Add(json);
  }
  html.Add("],\n\"copies\": [");
  // The groups hold positions in the "files" array, so the rows written below must follow the same
  // order of banks as here.
  const std::vector<std::vector<std::size_t>> groups = CopyGroups(page.Rows);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    json.clear();
    ScriptJson list(json);
    list.Open('[');
    for (const std::size_t row : groups[g]) list.Value(row);
    list.Close(']');
    html.Add(g ? ", " : "");
    html.Add(json);
  }
  html.Add("],\n\"files\": [\n");
  // Each row ends in a comma; the last one's is left out.
  std::size_t left = count;
  for (const PageRows& rows : page.Rows) {
    if (rows.Count == 0) continue;
    left -= rows.Count;
    // Both arms become a string_view, so a bank's rows are not copied for this choice.
    html.Add(left == 0 ? std::string_view(rows.Json).substr(0, rows.Json.size() - 2) : rows.Json);
  }
  html.Add("\n]}\n</script>\n<script>");
  html.Add(page_assets::kScript);
  html.Add("</script>\n</body>\n</html>\n");
  // Without this the end of the page, up to 64 KiB, would never reach `out`.
  html.Flush();
}

}  // namespace sb0
