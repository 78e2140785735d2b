// Text forms of bank bytes and the shared words of the version and cut-short findings.
#include "unpack/finding_text.h"

namespace sb0::unpack {

namespace {
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Judged on the unsigned value, so bytes from 0x80 up count as unprintable whatever the locale.
bool IsPrintable(unsigned char c) noexcept { return c >= 0x20 && c <= 0x7E; }

// The high four bits come first: 0xE9 with kLowerHex appends "e9". Taking an unsigned char keeps
// both indexes within 0 to 15.
void PutHexByte(std::string& out, unsigned char c, const char* digits) {
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 0x0F]);
}
}  // namespace

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  // Only a lower bound, since an escaped byte takes two or four characters.
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Tested before IsPrintable, because '\\' is 0x5C and would pass as printable, making a
    // literal \x41 in a name look like an escape.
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
  // Eight digits from the top four bits down, leading zeros kept: 0x1F gives 0x0000001F. The shift
  // is signed so that the loop ends below zero.
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kUpperHex[(value >> shift) & 0x0F]);
  return out;
}

std::string VersionNotAccepted(std::uint32_t version, std::span<const std::uint32_t> accepted) {
  std::string out = "version " + Hex32(version) + " is not accepted (only ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    // The last value is joined by " and ", those between by commas: "A and B", "A, B and C".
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
