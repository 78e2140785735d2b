// The platform's separator and naming rules, so that no code outside this folder asks which OS it
// is built for.
#pragma once

#include <string>
#include <string_view>

namespace sb0::platform {

// An ASCII letter in lower case, every other byte as it is: the one case fold that holds on every
// system, for device names, name patterns and names that differ only in letter case.
constexpr char FoldAsciiCase(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with every byte folded as above.
inline std::string FoldAsciiCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldAsciiCase(c);
  return folded;
}

// The rules a program names files by, chosen once at its start. Format: the format's own tool
// (sb0decode), which hands names to the system as bytes and reads a bank path by the format's
// separators; the default. Native: the companion, which follows the system's own rules. POSIX
// has one set of rules for both; on Windows, Native takes the command line and every path as
// Unicode (UTF-8 within the program), opens them with the system's wide calls, past the old
// 260-character limit, and reads '/' in a bank path as the separator the system takes it for;
// names inside banks stay bytes of the ANSI code page either way.
enum class PathStyle { Format, Native };
void UsePathStyle(PathStyle style) noexcept;
PathStyle CurrentPathStyle() noexcept;

// True for the bytes that separate directory parts in names taken from the bank path.
// POSIX: '/'. Windows: '\' and ':' ('/' is an ordinary byte there), and '/' too in the Native
// style.
bool IsBankPathSeparator(char c) noexcept;
// The same for a program of the given style.
bool IsBankPathSeparator(char c, PathStyle style) noexcept;

// True for the bytes the system itself takes as separators of a path's levels (POSIX '/';
// Windows '\' and '/'), as the companion reads the paths it is given.
bool IsPathSeparator(char c) noexcept;

// The separator the output directory text is normalised to (POSIX '/', Windows '\'), and the one
// byte that is taken as a separator too and turned into it (POSIX '\', Windows '/').
char OutDirSeparator() noexcept;
char OutDirAlternateSeparator() noexcept;

// True for the bytes an output file name taken from a bank may not hold, because the file system
// would read them as a path (POSIX: '/'; Windows: '\', '/' and ':').
bool IsForbiddenInOutputName(char c) noexcept;

// True when the file system takes the name for a device rather than a file (Windows: CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9 and the superscript digits 1-3 of the ANSI code page in their
// place, with or without an extension, in any case; POSIX: never).
bool IsDeviceName(std::string_view name) noexcept;

// True when the path leaves the file system's ordinary names for a network or device namespace
// (Windows: a path that begins with two separators, as \\server\share, \\?\ and \\.\ do;
// POSIX: never).
bool IsNamespacePath(std::string_view path) noexcept;

// The form in which the file system compares a file name within one directory: POSIX the bytes
// as they are; Windows as StoredFileName gives it, with letters in one case as the system folds
// them in the ANSI code page (é and É, š and Š, ÿ and Ÿ are one name).
std::string FileNameKey(std::string_view name);

// The name as the file system stores it: POSIX as it is; Windows without trailing dots and
// blanks (so "nul." is stored as "nul" and "..." as nothing).
std::string StoredFileName(std::string_view name);

// A name taken from a bank (its bytes, as the ANSI calls read them on Windows) as text of the
// program's names: its bytes as they are on POSIX and in the Format style; in the Windows Native
// style its characters in UTF-8, so that it joins the paths the user gave. Throws only
// std::bad_alloc.
std::string NameFromBank(std::string_view bytes);

// How names and paths are shown to the user. Bytes: printable ASCII as itself and every other
// byte escaped (POSIX, where a name is bytes, and Windows in the Format style). Characters: the
// characters of the program's UTF-8 text, as the system shows names, '\' a separator like any
// other character; only control characters escaped (Windows in the Native style).
enum class NameForm { Bytes, Characters };
NameForm NamesShownAs() noexcept;

// True when `name` has the form of a short 8.3 alias (a base of at most 8 characters holding '~'
// and an extension of at most 3) that Windows may give a file of the long name `longName` when
// it is made: the base before the '~' starts the long name's own (letters in one case, blanks and
// all but the last dot left out), and the extension starts the long name's. Windows numbers such
// names on its own (LONGSO~1.WAV, and past four a hash); POSIX has no aliases: never.
bool MayBeShortAliasOf(std::string_view name, std::string_view longName);

// True for the bytes the file system refuses in a file name although they separate nothing
// (Windows: <>"|?* and 0x01-0x1F; POSIX: none).
bool IsRefusedInFileName(char c) noexcept;

// True when a name, taken relative to a directory, reaches outside it: an absolute name or a ".."
// level (Windows: '\' and '/' separate, and a drive or a leading separator counts as absolute).
bool LeavesDirectory(std::string_view name) noexcept;

// True for the bytes the file system would drop from the end of a name (Windows: '.' and ' ';
// POSIX: none).
bool IsDroppedAtFileNameEnd(char c) noexcept;

}  // namespace sb0::platform
