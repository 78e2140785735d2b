// The output format options that extract, cat, check and list share: --format and
// --compression-level, parsed alike everywhere.
#pragma once

#include <string>

#include "unpack/flac/flac_sink.h"
#include "unpack/output_format.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace sb0 {

struct FormatOptions {
  std::string Name = "wav";  // --format: a format's name, "wav" or "flac"
  int CompressionLevel = unpack::FlacOptions{}.CompressionLevel;
  CLI::Option* Level = nullptr;  // --compression-level, where the command has it

  unpack::OutputFormat Format() const;
  // The FLAC files' settings, the ENCODER tag naming this tool and its version.
  unpack::FlacOptions Flac() const;
  // Throws CLI::ValidationError for a compression level given without --format flac.
  void Validate() const;
};

// Adds --format to the command, and with `compressionLevel` --compression-level too.
void AddFormatOptions(CLI::App& command, FormatOptions& options, bool compressionLevel);

}  // namespace sb0
