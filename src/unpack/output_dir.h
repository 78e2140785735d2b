// Output directory preparation: create the missing levels, give back the normalised text.
#pragma once

#include <string>
#include <vector>

namespace sb0::unpack {

// Walks the output directory text, creating each missing level from the outermost inward at the
// separator behind it, and returns the text with the alternate separator turned into the
// platform's separator and one separator appended (empty stays empty). Throws
// platform::IoError when a level cannot be created; the levels made before it stay.
std::string PrepareOutputDir(const std::string& outDir);

// PrepareOutputDir for a run that may share its levels with other runs: a level whose creation
// fails is no failure when it is a directory by then, as when another process has just made it.
// Throws platform::IoError when a level cannot be created and is no directory.
std::string PrepareSharedOutputDir(const std::string& outDir);

// The outermost level of the output directory text that is no directory (after a failed
// preparation, the level that could not be made); empty when every level is one.
std::string FirstMissingLevel(const std::string& outDir);

// The output directory text with each level's name as the file system stores it (Windows: its
// trailing dots and blanks dropped, as creating the level drops them; "." and ".." stay), so
// that the files are opened where the levels are made: sb0decode makes "out " as "out" and then
// fails to open "out \x.wav". POSIX: the text as it is.
std::string StoredOutputDir(const std::string& outDir);

// True when the last level of the output directory text ends in a run of the bytes the system
// drops that holds a blank (Windows: "out ", "out ."): the level is made without them, and a
// file opened through the text is not found.
bool LastLevelEndsInBlank(const std::string& outDir);

// The text PrepareOutputDir gives back, worked out without touching the file system.
std::string NormalisedOutputDir(const std::string& outDir);

// The levels of a normalised output directory text in the order they are tested, outermost
// first: the text before each separator that has something in front of it ("a//b/" gives "a",
// "a/", "a//b"). The preparation creates them; the checker only queries them.
std::vector<std::string> OutputDirLevels(const std::string& normalised);

}  // namespace sb0::unpack
