// A small strict JSON reader for tests that parse sb0's output back.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sb0::testing {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::map<std::string, JsonValue>;

struct JsonValue {
  // null, boolean, number (kept as its text, so that 32-bit values stay exact), string, array,
  // object.
  struct Number {
    std::string Text;
  };
  std::variant<std::nullptr_t, bool, Number, std::string, std::shared_ptr<JsonArray>,
               std::shared_ptr<JsonObject>>
      Value;

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(Value); }
  // Each accessor adds a test failure and gives an empty value when the type differs.
  bool Bool() const;
  long long Int() const;
  const std::string& Str() const;
  const JsonArray& Array() const;
  const JsonObject& Object() const;
  // A member of an object; a test failure when it is missing.
  const JsonValue& operator[](const std::string& key) const;
};

// The document, or nothing (with a test failure naming the position) when it is not valid JSON
// or has anything but white space after it.
std::optional<JsonValue> ParseJson(std::string_view text);

}  // namespace sb0::testing
