// Directory listings and the file system's view of letter case, for a checker that suggests a
// file whose name differs only in case, and for operands that name folders or hold wildcards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"

namespace sb0::platform {

// The names in a directory, without "." and "..", in no particular order; nothing when it
// cannot be listed. An empty name lists the current directory. Throws only std::bad_alloc.
std::optional<std::vector<std::string>> ListDirectory(const std::string& directory);

// One name of a directory and what the listing says it is, a link at it not followed.
struct DirectoryItem {
  std::string Name;
  FileKind Kind = FileKind::Regular;
};

// The items of a directory, without "." and "..", in no particular order. An empty name lists
// the current directory. Throws IoError when the directory cannot be listed.
std::vector<DirectoryItem> ReadDirectory(const std::string& directory);

// True when the file system takes names that differ only in ASCII letter case for one file
// (Windows), false where it tells them apart (POSIX).
bool FileNamesIgnoreCase() noexcept;

// True where a program's operands reach it with their wildcards unexpanded, for the program to
// expand (Windows: cmd and PowerShell pass "*.sb0" as it is); false where the shell expands them
// (POSIX, where '*' and '?' are ordinary bytes of a name).
bool OperandsCarryWildcards() noexcept;

// True when the whole name matches the pattern as the system's own wildcards do: '*' stands for
// any run of characters, '?' for any one, and the rest compare as the file system compares
// names (Windows: letters in either case; POSIX: bytes as they are). Names are matched as they
// are, never by a short alias.
bool WildcardMatches(std::string_view pattern, std::string_view name);

}  // namespace sb0::platform
