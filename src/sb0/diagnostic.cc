// The diagnostic line.
#include "sb0/diagnostic.h"

#include "sb0/text.h"

namespace sb0 {

// Escapes only the file name; the text goes in unchanged, so callers escape names they quote
// there.
std::string FormatDiagnostic(const Diagnostic& diagnostic) {
  std::string line = EscapeBytes(diagnostic.File);
  line += diagnostic.Level == Severity::Error ? ": error: " : ": warning: ";
  line += diagnostic.Text;
  line += '\n';
  return line;
}

}  // namespace sb0
