// The JSON writer of sb0.
#include "sb0/json.h"

#include <cstdio>
#include <utility>

#include "platform/path_rules.h"
#include "sb0/text.h"

namespace sb0 {

// Turns byte strings and JSON values into text and streams one laid-out document piece by piece.
// JsonWriter keeps a stack of open containers: StartItem reads its top to put the comma, line
// break and key before an item, and End pops it to write the closing bracket. Key only stores its
// text, so it must be called before each member's Value or Begin.
std::string JsonText(std::string_view text) {
  if (platform::NamesShownAs() == platform::NameForm::Characters &&
      unpack::IsWellFormedUtf8(text)) {
    return std::string(text);
  }
  return EscapeBytes(text);
}

Json JsonBytes(std::string_view text, std::string_view bytes) {
  Json object = Json::object();
  object["text"] = JsonText(text);
  object["hex"] = HexBytes(bytes);
  return object;
}

Json JsonBytes(std::string_view bytes) { return JsonBytes(bytes, bytes); }

namespace {

std::string Scalar(const Json& value) {
  if (value.is_number_float()) {
    char seconds[48];
    // The buffer leaves room for 40 characters before the point; snprintf cuts longer text off
    // instead of writing past the end.
    std::snprintf(seconds, sizeof seconds, "%.6f", value.get<double>());
    return seconds;
  }
  // ensure_ascii: a string that is not ASCII still gives ASCII text, never raw bytes.
  return value.dump(-1, ' ', true);
}

void AppendInline(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Scalar(Json(key));
      out += ": ";
      AppendInline(out, member);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& element : value) {
      if (!first) out += ", ";
      first = false;
      AppendInline(out, element);
    }
    out += ']';
  } else {
    out += Scalar(value);
  }
}

}  // namespace

std::string InlineJson(const Json& value) {
  std::string out;
  AppendInline(out, value);
  return out;
}

void JsonWriter::Key(std::string_view key) { key_ = key; }

std::size_t JsonWriter::LinesLevels() const {
  std::size_t count = 0;
  for (const Level& level : open_) count += level.LevelForm == Form::Lines ? 1 : 0;
  return count;
}

std::string JsonWriter::Indent(std::size_t linesLevels) const {
  // For 2 levels the string is made 5 blanks long and the first becomes the line break.
  std::string text(1 + 2 * linesLevels, ' ');
  text.front() = '\n';
  return text;
}

// What comes before a member or an element: the separator from the one before, the line break
// of a Lines container, the key of an object's member.
void JsonWriter::StartItem() {
  std::string text;
  if (!open_.empty()) {
    Level& level = open_.back();
    if (level.Items > 0) text += ',';
    if (level.LevelForm == Form::Lines) {
      text += Indent(LinesLevels());
    } else if (level.Items > 0) {
      text += ' ';
    }
    ++level.Items;
    if (level.Close == '}') {
      text += Scalar(Json(key_));
      text += ": ";
    }
  }
  out_(text);
}

void JsonWriter::Begin(Form form, char open) {
  StartItem();
  out_(std::string_view(&open, 1));
  // Pushed only after StartItem, so that the new container counts as an item of its parent and not
  // of itself.
  open_.push_back({form, open == '{' ? '}' : ']'});
}

void JsonWriter::Value(const Json& value) {
  StartItem();
  out_(InlineJson(value));
  if (open_.empty()) out_("\n");
}

void JsonWriter::End() {
  // Needs an open container, since back() on an empty stack is undefined.
  const Level level = open_.back();
  open_.pop_back();
  std::string text;
  // The container is already popped, so its bracket is indented one level less than its items;
  // with no items the bracket stays on the line, as in [].
  if (level.LevelForm == Form::Lines && level.Items > 0) text += Indent(LinesLevels());
  text += level.Close;
  if (open_.empty()) text += '\n';
  out_(text);
}

}  // namespace sb0
