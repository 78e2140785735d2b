// What a name stands for in the file system, asked without opening a file for reading or
// writing and without following a link at the name.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/file.h"

namespace sb0::platform {

enum class FileKind {
  Regular,
  Directory,
  Link,   // a symbolic link, or on Windows a reparse point at the name
  Other,  // a FIFO, a device, a socket: nothing a WAV file can be written to
};

struct FileStatus {
  FileKind Kind = FileKind::Regular;
  // Known for regular files and directories; a link's own identity is never used.
  std::optional<FileIdentity> Identity;
};

// The status of an existing name, or nothing when the name names nothing or cannot be queried.
// Never throws but std::bad_alloc.
std::optional<FileStatus> QueryFileStatus(const std::string& name);

// The identity of the regular file that an open of the name for reading reaches, links
// followed; nothing when the name reaches no regular file or cannot be queried. No device is
// opened on the way. Never throws but std::bad_alloc.
std::optional<FileIdentity> QueryReadIdentity(const std::string& name);

// The identity QueryFileStatus gives the name: that of an existing regular file or directory,
// a link at the name not followed; nothing otherwise. Never throws but std::bad_alloc.
std::optional<FileIdentity> QueryIdentity(const std::string& name);

// The name of the existing file that the last level of `path` reaches only as that file's short
// 8.3 alias ("LONGSO~1.WAV" for "longsoundname.wav"): its own, long name. Nothing when the name
// is the file's own, or nothing is there (POSIX, which has no aliases: always nothing). Never
// throws but std::bad_alloc.
std::optional<std::string> ShortAliasOf(const std::string& path);

// True when both identities are known and are those of one file.
bool SameFile(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) noexcept;

// Whether the identity is among the files.
bool IsOneOf(const FileIdentity& identity, std::span<const FileIdentity> files) noexcept;

// Throws the refusal of a file the run reads when the identity is among the files.
void RefuseInput(const FileIdentity& identity, std::span<const FileIdentity> files);

// Whether the name is one of the files: the identity QueryFileStatus gives it is among them, so
// another name, a hard link or another spelling of one of them is too. A name that names nothing,
// cannot be queried or is a link is none of them. Never throws but std::bad_alloc.
bool NamesOneOf(const std::string& name, std::span<const FileIdentity> files);

}  // namespace sb0::platform
