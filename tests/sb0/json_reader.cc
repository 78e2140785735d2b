// The test JSON reader.
#include "sb0/json_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sb0::testing {

namespace {

// A recursive descent parser over text_, with at_ as the one cursor that all methods share.
// Value() picks a method by the first byte, and arrays and objects call Value() again for their
// items. The first fault records a test failure at the current byte, and the empty optional then
// passes up through each caller, so parsing stops there.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The text must hold exactly one value, with optional space around it. The check for trailing
  // bytes is skipped when Value() failed, so one fault is not reported twice.
  std::optional<JsonValue> Document() {
    std::optional<JsonValue> value = Value();
    SkipSpace();
    if (value && at_ != text_.size()) return Fail("trailing bytes");
    return value;
  }

 private:
  // Returning nullopt lets a caller report and leave in one statement, whatever optional type it
  // returns.
  std::nullopt_t Fail(const char* what) {
    ADD_FAILURE() << "invalid JSON at byte " << at_ << ": " << what;
    return std::nullopt;
  }
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  // The cursor moves only on a full match. Near the end of the text substr gives a shorter piece,
  // which compares unequal.
  bool Take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> Value() {
    SkipSpace();
    if (at_ >= text_.size()) return Fail("value expected");
    const char c = text_[at_];
    // Words match as prefixes. In "nullx" the null is taken and the x is left for the caller to
    // reject.
    if (Take("null")) return JsonValue{nullptr};
    if (Take("true")) return JsonValue{true};
    if (Take("false")) return JsonValue{false};
    if (c == '"') {
      std::optional<std::string> s = String();
      if (!s) return std::nullopt;
      return JsonValue{std::move(*s)};
    }
    if (c == '[') return ArrayValue();
    if (c == '{') return ObjectValue();
    if (c == '-' || (c >= '0' && c <= '9')) return NumberValue();
    return Fail("unexpected byte");
  }

  std::optional<JsonValue> NumberValue() {
    const std::size_t start = at_;
    if (text_[at_] == '-') ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == digits) return Fail("digits expected");
    // Counting starts after the sign, so "-0" passes and "-01" fails with two digits. For "1.5"
    // the number ends at the dot, which the caller then rejects.
    if (text_[digits] == '0' && at_ - digits > 1) return Fail("leading zero");
    // sb0 writes integers only; a fraction or exponent is a fault here.
    return JsonValue{JsonValue::Number{std::string(text_.substr(start, at_ - start))}};
  }

  // The caller must have seen the opening quote, since it is skipped unchecked. On success the
  // cursor stands just past the closing quote.
  std::optional<std::string> String() {
    ++at_;  // the opening quote
    std::string out;
    while (at_ < text_.size()) {
      // Without the unsigned type, bytes from 0x80 up could be negative and fail the control byte
      // test below.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return out;
      if (c < 0x20) {
        Fail("control byte in a string");
        return std::nullopt;
      }
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as an unterminated string.
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) break;
          const std::string hex(text_.substr(at_, 4));
          at_ += 4;
          char* end = nullptr;
          const long code = std::strtol(hex.c_str(), &end, 16);
          // Code points above 0xFF never come from sb0.
          if (end != hex.c_str() + 4 || code > 0xFF) {
            Fail("unexpected \\u escape");
            return std::nullopt;
          }
          out.push_back(static_cast<char>(code));
          break;
        }
        default:
          Fail("unknown escape");
          return std::nullopt;
      }
    }
    Fail("unterminated string");
    return std::nullopt;
  }

  std::optional<JsonValue> ArrayValue() {
    ++at_;
    auto array = std::make_shared<JsonArray>();
    SkipSpace();
    // The empty array is accepted only here. After a comma the loop demands a value, so "[1,]"
    // fails on the bracket.
    if (Take("]")) return JsonValue{array};
    for (;;) {
      std::optional<JsonValue> item = Value();
      if (!item) return std::nullopt;
      array->push_back(std::move(*item));
      SkipSpace();
      if (Take("]")) return JsonValue{array};
      if (!Take(",")) return Fail("',' or ']' expected");
    }
  }

  std::optional<JsonValue> ObjectValue() {
    ++at_;
    auto object = std::make_shared<JsonObject>();
    SkipSpace();
    if (Take("}")) return JsonValue{object};
    for (;;) {
      SkipSpace();
      // The quote is tested here because String() does not look at it. This also rejects a comma
      // before the closing brace.
      if (at_ >= text_.size() || text_[at_] != '"') return Fail("member name expected");
      std::optional<std::string> key = String();
      if (!key) return std::nullopt;
      SkipSpace();
      if (!Take(":")) return Fail("':' expected");
      std::optional<JsonValue> item = Value();
      if (!item) return std::nullopt;
      // emplace leaves an existing member alone and returns false in second, which turns a
      // repeated name into a fault.
      if (!object->emplace(*key, std::move(*item)).second) return Fail("duplicate member");
      SkipSpace();
      if (Take("}")) return JsonValue{object};
      if (!Take(",")) return Fail("',' or '}' expected");
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The value is static because operator[] returns a reference that must outlive the call.
const JsonValue& Missing() {
  static const JsonValue kNull{nullptr};
  return kNull;
}

}  // namespace

// Like the other accessors, a wrong type records a non-fatal failure and returns a neutral value,
// so the test runs on.
bool JsonValue::Bool() const {
  if (const bool* b = std::get_if<bool>(&Value)) return *b;
  ADD_FAILURE() << "JSON value is not a boolean";
  return false;
}

// Numbers are stored as their source text and converted only when asked for.
long long JsonValue::Int() const {
  if (const Number* n = std::get_if<Number>(&Value)) return std::stoll(n->Text);
  ADD_FAILURE() << "JSON value is not a number";
  return 0;
}

const std::string& JsonValue::Str() const {
  static const std::string kEmpty;
  if (const std::string* s = std::get_if<std::string>(&Value)) return *s;
  ADD_FAILURE() << "JSON value is not a string";
  return kEmpty;
}

const JsonArray& JsonValue::Array() const {
  static const JsonArray kEmpty;
  // The first dereference reaches the shared_ptr inside the variant, the second the array it owns.
  // The reference is good only while some JsonValue still holds that array.
  if (const auto* a = std::get_if<std::shared_ptr<JsonArray>>(&Value)) return **a;
  ADD_FAILURE() << "JSON value is not an array";
  return kEmpty;
}

const JsonObject& JsonValue::Object() const {
  static const JsonObject kEmpty;
  if (const auto* o = std::get_if<std::shared_ptr<JsonObject>>(&Value)) return **o;
  ADD_FAILURE() << "JSON value is not an object";
  return kEmpty;
}

// A failed lookup returns null instead of stopping, so chains stay usable. If "a" is missing in
// v["a"]["b"], the second step adds two more failures: not an object, and no member "b".
const JsonValue& JsonValue::operator[](const std::string& key) const {
  const JsonObject& object = Object();
  if (const auto found = object.find(key); found != object.end()) return found->second;
  ADD_FAILURE() << "JSON object has no member \"" << key << "\"";
  return Missing();
}

// The text needs to live only for this call, as strings and numbers are copied into the result.
std::optional<JsonValue> ParseJson(std::string_view text) { return Parser(text).Document(); }

}  // namespace sb0::testing
