// The output format options.
#include "sb0/format_options.h"

#include <CLI/CLI.hpp>

#ifndef SB0_VERSION
#define SB0_VERSION "unknown"
#endif

namespace sb0 {

// Compares the name with each format's descriptor. A name that matches neither falls back to WAV;
// from the command line that cannot happen, as the check in AddFormatOptions refuses it.
unpack::OutputFormat FormatOptions::Format() const {
  for (const unpack::OutputFormat format :
       {unpack::OutputFormat::Wav, unpack::OutputFormat::Flac}) {
    if (unpack::DescriptorOf(format).Name == Name) return format;
  }
  return unpack::OutputFormat::Wav;
}

// SB0_VERSION is joined to the literal before it, so a build must define it as a quoted string.
unpack::FlacOptions FormatOptions::Flac() const { return {CompressionLevel, "sb0 " SB0_VERSION}; }

void FormatOptions::Validate() const {
  // Level is null where the command has no such option. count() tells a level that was given from
  // the default, so an explicit 5 with WAV is refused too.
  if (Level != nullptr && Level->count() > 0 && Format() != unpack::OutputFormat::Flac) {
    throw CLI::ValidationError("--compression-level applies to --format flac only");
  }
}

void AddFormatOptions(CLI::App& command, FormatOptions& options, bool compressionLevel) {
  command
      .add_option("--format", options.Name,
                  "The output files' format: wav (the default) or flac, each file FLAC cannot "
                  "hold exactly written as WAV with a warning")
      ->check(CLI::IsMember({"wav", "flac"}));
  if (!compressionLevel) return;
  options.Level = command
                      .add_option("--compression-level", options.CompressionLevel,
                                  "FLAC's compression level, 0 (fastest) to 8 (smallest); "
                                  "default 5, as the flac tool's")
                      ->check(CLI::Range(0, 8));
}

}  // namespace sb0
