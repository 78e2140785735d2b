// Whether the system would take a new name or a write, asked without creating or opening
// anything for writing.
#pragma once

#include <string>

#include "platform/path_rules.h"

namespace sb0::platform {

// Why creating a file or directory level under a name at which nothing exists would fail, in
// the system's words; empty when the system would take it. POSIX: a link there that leads
// nowhere or loops, a name too long, a parent that refuses new names (access(W_OK), so root's
// overrides count); Windows: a name the system refuses (a namespace or network root, a missing
// drive, a level with a trailing blank inside which another is made, a byte of <>"|?* or
// 0x01-0x1F, a device name as any level). When its parent
// is missing too (to be created first), only the name's own form and length are judged.
std::string RefusalToCreate(const std::string& name, bool parentExists);

// Why a new name may not be made in an existing directory (an empty text is the current
// directory); empty when it may. POSIX: access(W_OK | X_OK); Windows: never refused here.
std::string RefusalToCreateIn(const std::string& directory);

// Why the system would refuse the path for its length, as a program of the current path style
// opens it: a level past the longest name or the whole path past the longest path (POSIX:
// NAME_MAX and PATH_MAX; Windows, Native style: a level past 255 UTF-16 characters, a path past
// 32,767; Format style: the path as given at 260 characters or more, which the ANSI calls take
// with their terminator in a buffer of 260); empty when it is within both.
std::string LengthRefusal(const std::string& path);
// The same for a program of the given style.
std::string LengthRefusal(const std::string& path, PathStyle style);

// Why an existing file could not be opened for writing; empty when it could (POSIX:
// access(W_OK); Windows: the read-only attribute).
std::string RefusalToWrite(const std::string& name);

}  // namespace sb0::platform
