// The JSON that sb0 writes: values built as nlohmann::ordered_json, written in one layout.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sb0 {

// Members keep the order they were added in, which is the order they are written in.
using Json = nlohmann::ordered_json;

// The object {"text", "hex"} of a byte string: text as JsonText gives it, hex the raw bytes.
// A JSON string holds text, not bytes, so every byte string goes out in this form.
Json JsonBytes(std::string_view bytes);
// The same for a name whose text and bytes differ: an entry's name, text of the program (bank::
// EntryFileName) and bytes as the bank holds them (bank::EntryNameBytes).
Json JsonBytes(std::string_view text, std::string_view bytes);

// The "text" member of a byte string: where names are shown as characters (Windows), the text
// itself, which JSON carries as Unicode; else as EscapeBytes gives it (a name is bytes there).
std::string JsonText(std::string_view text);

// A value on one line: ": " after a key, ", " between members and between elements. Strings are
// escaped by the library, non-ASCII characters as \uXXXX, so the text is ASCII; integers are
// written in decimal, and a floating-point number, which is always a duration in seconds, with
// six decimals. Throws nlohmann::json::type_error for a string that is not UTF-8.
std::string InlineJson(const Json& value);

// Writes one document piece by piece, so that an array of any length never sits in memory. A
// container opened in Lines form holds one member or element per line, indented by two blanks
// per Lines container around it, and closes on a line of its own; one opened Inline, and every
// Value, stays on the current line. An empty container is [] or {}. The document ends with a
// newline when its outermost container closes. Calls out with each piece of text; passes on what
// out throws.
class JsonWriter {
 public:
  enum class Form { Lines, Inline };

  explicit JsonWriter(std::function<void(std::string_view)> out) : out_(std::move(out)) {}

  // Key names the next member of the open object; each member of an object needs one.
  void Key(std::string_view key);
  void BeginObject(Form form) { Begin(form, '{'); }
  void BeginArray(Form form) { Begin(form, '['); }
  void Value(const Json& value);
  // A member: Key, then Value.
  void Member(std::string_view key, const Json& value) {
    Key(key);
    Value(value);
  }
  // Closes the innermost open container.
  void End();

 private:
  struct Level {
    Form LevelForm;
    char Close;
    std::size_t Items = 0;
  };
  void Begin(Form form, char open);
  void StartItem();
  std::string Indent(std::size_t linesLevels) const;
  std::size_t LinesLevels() const;

  std::function<void(std::string_view)> out_;
  std::vector<Level> open_;
  std::string key_;  // of the next member
};

}  // namespace sb0
