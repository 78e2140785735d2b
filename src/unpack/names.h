// Output file names: the bank's base name, group file names, and in-bank names made safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sb0::unpack {

// The text after the bank path's last separator, without its last '.' and what follows.
std::string BankBaseName(const std::string& bankPath);

// "<base>_<counter>.wav", the counter in plain decimal digits; a name the platform takes for a
// device gets a '_' in front, as an in-bank name does.
std::string GroupFileName(const std::string& baseName, std::int32_t counter);

// The file of one streamed part, "<base>_<group>.<part>.wav": the group file's name with the
// part's number in the group (from 1) before its ".wav".
std::string PartFileName(const std::string& groupFileName, std::int32_t part);

// An in-bank sound's file name as it is written: every byte the file system would read as a path
// separator becomes '_', so the file lands directly in the output directory, and a name the
// platform takes for a device gets a '_' in front. Names for which NamesNoFile holds stay as they
// are, so creating them fails.
std::string InBankOutputName(const std::string& entryName);

// The in-bank name the companion writes: InBankOutputName's result with the bytes the file
// system refuses made '_', and those it drops at a name's end dropped, as the system itself
// stores the name (so "y.wav." is "y.wav", and shares that name with "y.wav"). Names for which
// NamesNoFile holds, before or after, stay as they are, so that creating them fails as it does
// for sb0decode.
std::string MendedOutputName(const std::string& fileName);

// The words in which check and extract both say that a name (an in-bank entry's, or the output
// directory's) is written under another: "the name "y.wav." is written as "y.wav", since the file
// system drops trailing dots and blanks", the reason taken from what differs.
std::string NameWrittenAsText(std::string_view given, std::string_view written);

// True for the names that name no file in a directory: empty, "." and "..".
bool NamesNoFile(std::string_view name) noexcept;

}  // namespace sb0::unpack
