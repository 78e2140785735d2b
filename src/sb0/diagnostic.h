// The one form of a line on standard error: "FILE: warning: TEXT" or "FILE: error: TEXT".
#pragma once

#include <string>

#include "unpack/finding.h"

namespace sb0 {

using unpack::Severity;

struct Diagnostic {
  Severity Level = Severity::Warning;
  std::string File;  // as the user gave it or the run made it; escaped when printed
  std::string Text;
};

inline Diagnostic Warning(std::string file, std::string text) {
  return {Severity::Warning, std::move(file), std::move(text)};
}
inline Diagnostic Error(std::string file, std::string text) {
  return {Severity::Error, std::move(file), std::move(text)};
}

// The line, with its line end; the file is escaped as EscapeBytes does.
std::string FormatDiagnostic(const Diagnostic& diagnostic);

}  // namespace sb0
