// Text forms of bank bytes and the shared words of the version and cut-short findings.
#include "unpack/finding_text.h"

#include "platform/path_rules.h"

namespace sb0::unpack {

namespace {
// Turns raw name bytes and numbers into text for messages. DecodeUtf8 alone judges what is a
// well-formed character, and both IsWellFormedUtf8 and ShowCharacters step through their input by
// the length it returns. EscapeBytes chooses between whole characters and single bytes by
// platform::NamesShownAs(), and ShownWidth asks the same question, so the two must keep agreeing
// on the form. Nothing is kept between calls.
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsPrintable(unsigned char c) noexcept { return c >= 0x20 && c <= 0x7E; }

void PutHexByte(std::string& out, unsigned char c, const char* digits) {
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 0x0F]);
}

// The length of the UTF-8 character at the start of `text` and its code; 0 when the bytes there
// are no well-formed character.
std::size_t DecodeUtf8(std::string_view text, char32_t& code) noexcept {
  // The lead byte is read before any length check, so `text` must not be empty; both callers loop
  // only while `at` is below the size.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // Leads 0xC0 and 0xC1 are left out because they could only spell codes below 0x80, which one
    // byte holds.
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (b(i) & 0x3F);
  }
  // `min` refuses overlong forms: E0 80 AF decodes to 0x2F, below 0x800. The surrogate range and
  // codes past 0x10FFFF are no characters either.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string ShowCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text.substr(at), code);
    if (length == 0) {
      out += "\\x";
      PutHexByte(out, static_cast<unsigned char>(text[at]), kLowerHex);
      // Only one byte is skipped, so a good character right after a bad byte is still shown whole.
      ++at;
      continue;
    }
    // Control characters are shown by code, not by their stored bytes: C2 85 becomes \x85. Codes
    // here stay below 0x100, so the cast loses nothing.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      out += "\\x";
      PutHexByte(out, static_cast<unsigned char>(code), kLowerHex);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

// Empty text counts as well-formed.
bool IsWellFormedUtf8(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text.substr(at), code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::size_t ShownWidth(std::string_view shown) noexcept {
  if (platform::NamesShownAs() == platform::NameForm::Bytes) return shown.size();
  std::size_t width = 0;
  // Continuation bytes (10xxxxxx) add nothing, so E2 82 AC counts as one.
  for (const char c : shown) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

std::string EscapeBytes(std::string_view bytes) {
  if (platform::NamesShownAs() == platform::NameForm::Characters) return ShowCharacters(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Doubled so that a backslash in the name can't be taken for the start of a \x escape.
    if (ch == '\\') {
      out += "\\\\";
    } else if (IsPrintable(c)) {
      out.push_back(ch);
    } else {
      out += "\\x";
      PutHexByte(out, c, kLowerHex);
    }
  }
  return out;
}

std::string QuotedBytes(std::string_view bytes) {
  // Built by appending: g++ 12 takes a literal + text + literal chain for an overlapping copy.
  std::string out(1, '"');
  out += EscapeBytes(bytes);
  out.push_back('"');
  return out;
}

std::string HexBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) PutHexByte(out, static_cast<unsigned char>(ch), kLowerHex);
  return out;
}

std::string Hex32(std::uint32_t value) {
  std::string out = "0x";
  // Runs from the top four bits down, so leading zeros stay: 0x1F gives 0x0000001F.
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kUpperHex[(value >> shift) & 0x0F]);
  return out;
}

std::string VersionNotAccepted(std::uint32_t version, std::span<const std::uint32_t> accepted) {
  std::string out = "version " + Hex32(version) + " is not accepted (only ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    // Three versions read "A, B and C", two "A and B".
    if (i > 0) out += i + 1 == accepted.size() ? " and " : ", ";
    out += Hex32(accepted[i]);
  }
  out += accepted.size() == 1 ? " is" : " are";
  return out + "): sb0decode prints \"Bad sb0 file\" for such a bank and writes nothing";
}

std::string TableCutShort(std::int64_t entryCount, std::int64_t entriesRead) {
  return "the entry table is cut short: EntryCount is " + std::to_string(entryCount) +
         ", the file holds " + std::to_string(entriesRead) +
         " whole entries, and sb0decode stops after them";
}

}  // namespace sb0::unpack
