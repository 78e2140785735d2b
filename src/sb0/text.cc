// Text forms of bank bytes.
#include "sb0/text.h"

namespace sb0::companion {

namespace {
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsPrintable(unsigned char c) noexcept { return c >= 0x20 && c <= 0x7E; }

void PutHexByte(std::string& out, unsigned char c, const char* digits) {
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 0x0F]);
}
}  // namespace

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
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

std::string TsvField(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += EscapeBytes(std::string_view(&ch, 1));
    }
  }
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
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kUpperHex[(value >> shift) & 0x0F]);
  return out;
}

}  // namespace sb0::companion
