// The Win32 file layer, checked against the system's own answers.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/file_status.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"

namespace sb0::platform {
namespace {

// True when the system maps the name into the device namespace (\\.\NAME).
bool SystemSeesDevice(const std::string& path) {
  std::array<char, MAX_PATH> full{};
  const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full.data(), nullptr);
  return length > 4 && length < MAX_PATH && std::string(full.data(), 4) == "\\\\.\\";
}

TEST(WindowsPathRules, DeviceNamesAreTheOnesTheSystemMapsToDevices) {
  // Each row: a name an entry may hold, and whether writing to it would reach a device.
  const struct {
    const char* name;
    bool device;
  } kCases[] = {
      {"CON", true},       {"con", true},         {"Con.wav", true}, {"nul.tar.gz", true},
      {"NUL .wav", true},  {"nul  ", true},       {"AUX", true},     {"prn.x", true},
      {"COM1", true},      {"com9.wav", true},    {"LPT1", true},    {"lpt9.txt", true},
      {"CONIN$", true},    {"conout$.wav", true}, {"COM0", false},   {"COM10", false},
      {"LPT0", false},     {"CONX", false},       {"XCON", false},   {"CON_", false},
      {"_nul.wav", false}, {" nul", false},       {"a.nul", false},  {"nu", false},
      {"", false},         {"lpt", false},        {"COMA", false},   {"level1_1.wav", false},
      {"COM\xB9", true},   {"lpt\xB2.x", true},   {"LPT\xB3", true}, {"COM\xB4", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDeviceName(c.name), c.device);
    // Windows maps the superscript digits as it maps 1 to 9; Wine does not, so those rows hold
    // the rule alone.
    const bool superscript = std::string(c.name).find_first_of("\xB9\xB2\xB3") != std::string::npos;
    if (*c.name != '\0' && !superscript) {
      EXPECT_EQ(SystemSeesDevice(std::string("out\\") + c.name), c.device);
    }
  }
}

TEST(WindowsPathRules, SeparatorsOfBankPathsAndOutputNames) {
  for (const char c : std::string("\\:")) {
    EXPECT_TRUE(IsBankPathSeparator(c)) << c;
    EXPECT_TRUE(IsForbiddenInOutputName(c)) << c;
  }
  EXPECT_FALSE(IsBankPathSeparator('/'));  // an ordinary byte in a bank path
  EXPECT_TRUE(IsForbiddenInOutputName('/'));
  EXPECT_EQ(OutDirSeparator(), '\\');
  EXPECT_EQ(OutDirAlternateSeparator(), '/');
}

// Two names are one file exactly when FileNameKey gives one key: each row creates the first name
// and asks the system whether the second reaches it.
TEST(WindowsPathRules, FileNameKeyFoldsAsTheFileSystemDoes) {
  const struct {
    const char* first;
    const char* second;
  } kCases[] = {
      {"a.wav", "A.WAV"},       {"\xE9.wav", "\xC9.wav"}, {"\x9A.wav", "\x8A.wav"},
      {"\xFF.wav", "\x9F.wav"}, {"a.wav", "a.wav."},      {"a.wav", "a.wav . "},
      {"\xDF.wav", "SS.wav"},   {"a.wav", "b.wav"},       {"\xE9.wav", "e.wav"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    testing::TempDir dir;
    const std::string first = dir.Path() + "\\" + c.first;
    const HANDLE made = ::CreateFileA(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    ::CloseHandle(made);
    const std::string second = dir.Path() + "\\" + c.second;
    const bool oneFile = ::GetFileAttributesA(second.c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(FileNameKey(c.first) == FileNameKey(c.second), oneFile);
  }
}

TEST(WindowsPathRules, StreamNamesThatLeaveTheDirectory) {
  const struct {
    const char* name;
    bool leaves;
  } kCases[] = {
      {"..\\s.str", true}, {"a/../../s.str", true}, {"a\\..", true}, {"C:s.str", true},
      {"\\s.str", true},   {"/s.str", true},        {"a..b", false}, {"..a\\s", false},
      {"s.str", false},    {"a\\.\\s", false},      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(LeavesDirectory(c.name), c.leaves) << c.name;
}

TEST(WindowsFile, OpenForReadingRefusesAllButDiskFilesWithoutBlocking) {
  testing::TempDir dir;
  testing::MakeDirectory(dir / "sub");
  testing::WriteFileText(dir / "bank.sb0", "bank");
  // A pipe with a server end waiting: opening it would succeed and a read would block.
  const std::string pipeName = "\\\\.\\pipe\\sb0test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                         0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string kRefused[] = {
      "",
      dir / "missing.sb0",
      dir / "sub",
      dir.Path(),
      "NUL",
      "con",
      "COM1",
      "lpt1.sb0",
      dir / "nul.sb0",
      dir / "sub\\CONIN$",
      pipeName,
      "\\\\.\\PhysicalDrive0",
  };
  for (const std::string& name : kRefused) {
    SCOPED_TRACE(name);
    EXPECT_THROW(File::OpenForReading(name), IoError);
  }
  ::CloseHandle(pipe);
  File bank = File::OpenForReading(dir / "bank.sb0");
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(bank.ReadUpTo(buffer), 4u);
}

TEST(WindowsFile, OpenFilesAreSharedForReadingAndWriting) {
  testing::TempDir dir;
  const std::string name = dir / "shared.wav";
  File writer = File::CreateOrEmpty(name);
  File reader = File::OpenForReading(name);
  // Another process's writer and a second creation both get in while ours are open.
  const HANDLE other =
      ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
  EXPECT_NO_THROW(File::CreateOrEmpty(name).Close());
}

TEST(WindowsFile, CreateOrEmptyReplacesTheOldContents) {
  testing::TempDir dir;
  const std::string name = dir / "a.wav";
  testing::WriteFileText(name, "old contents, longer than the new");
  File file = File::CreateOrEmpty(name);
  const std::array<std::uint8_t, 3> bytes{'n', 'e', 'w'};
  file.WriteStrict(bytes);
  EXPECT_EQ(file.Position(), 3u);
  file.Close();
  EXPECT_EQ(testing::ReadFileBytes(name), testing::ToBytes("new"));
}

// Every name the system maps onto the bank reaches the same identity, so creating an output
// under any of them is refused before the bank is emptied: letter case, trailing dots and blanks,
// and the 8.3 alias of a long name.
TEST(WindowsFile, CreateOrEmptyRefusesEveryNameOfAnInput) {
  testing::TempDir dir;
  const std::string bankPath = dir / "long bank name.sb0";
  testing::WriteFileText(bankPath, "the bank");
  const FileIdentity bank = File::OpenForReading(bankPath).Identity();
  std::vector<std::string> names = {dir / "LONG BANK NAME.SB0", dir / "long bank name.sb0.",
                                    dir / "long bank name.sb0 ", dir / "long bank name.sb0. . "};
  std::array<char, MAX_PATH> alias{};
  const DWORD length = ::GetShortPathNameA(bankPath.c_str(), alias.data(), MAX_PATH);
  const std::string shortName(alias.data(), length > 0 && length < MAX_PATH ? length : 0);
  if (!shortName.empty() && shortName != bankPath) names.push_back(shortName);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_THROW(File::CreateOrEmpty(name, std::span(&bank, 1)), IoError);
    EXPECT_EQ(testing::ReadFileBytes(bankPath), testing::ToBytes("the bank"));
  }
  if (names.size() == 4) std::cout << "note: the file system gave no 8.3 alias to test\n";
  // Another file is created as before.
  EXPECT_NO_THROW(File::CreateOrEmpty(dir / "other.wav", std::span(&bank, 1)).Close());
}

TEST(WindowsFile, PositionsFrom2To31AreRefusedForSeeksButReported) {
  testing::TempDir dir;
  File file = File::CreateOrEmpty(dir / "large.bin");
  const std::array<std::uint8_t, 1> one{0x5A};
  file.Seek(kSeekLimit - 1);  // the last position a seek may reach
  file.WriteStrict(one);
  // A low word read as a signed LONG, or INVALID_SET_FILE_POINTER taken for an error, fails here.
  EXPECT_EQ(file.Position(), kSeekLimit);
  EXPECT_THROW(file.Seek(kSeekLimit), IoError);
  EXPECT_THROW(file.Seek(0xFFFFFFFFu), IoError);
  file.Seek(kSeekLimit - 1);
  std::array<std::uint8_t, 4> back{};
  EXPECT_EQ(file.ReadUpTo(back), 1u);
  EXPECT_EQ(back[0], 0x5A);
  file.Seek(16);
  EXPECT_EQ(file.Position(), 16u);
}

TEST(WindowsDirectory, AttributesAndRefusedCreation) {
  testing::TempDir dir;
  testing::WriteFileText(dir / "file", "x");
  EXPECT_EQ(QueryAttributes(dir / "missing"), kNoAttributes);
  EXPECT_NE(QueryAttributes(dir.Path()) & kDirectoryAttribute, 0u);
  EXPECT_EQ(QueryAttributes(dir / "file") & kDirectoryAttribute, 0u);
  CreateDirectoryLevel(dir / "new");
  EXPECT_NE(QueryAttributes(dir / "new") & kDirectoryAttribute, 0u);
  const struct {
    const char* name;
    DWORD code;
  } kRefused[] = {
      {"new", ERROR_ALREADY_EXISTS},
      {"file", ERROR_ALREADY_EXISTS},
      {"missing\\level", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    try {
      CreateDirectoryLevel(dir / c.name);
      ADD_FAILURE() << "created";
    } catch (const IoError& failure) {
      EXPECT_EQ(failure.Code(), static_cast<int>(c.code));
    }
  }
}

// Names of the short alias form against the long names whose alias they may be: Windows's own
// scheme (LONGSO~1.WAV) and Wine's hash (LONG~42M.WAV) alike.
TEST(WindowsPathRules, NamesThatMayBeShortAliases) {
  struct Case {
    const char* shortName;
    const char* longName;
    bool may;
  };
  const Case cases[] = {
      {"LONGSO~1.WAV", "longsoundname.wav", true},
      {"longso~2.wav", "LongSoundName.wav", true},
      {"LONG~42M.WAV", "longfilename.wav", true},
      {"MYSOUN~1.WAV", "my sound.file.wav", true},  // blanks and inner dots left out
      {"LONGSO~1", "longsoundname", true},
      {"LONGSO~1.WAV", "longsoundname.mp3", false},     // another extension
      {"LONGSO~1.WAV", "shortname.wav", false},         // another start
      {"ABC~1.WAV", "abc.wav", false},                  // a short name gets no alias
      {"LONGSOUN.WAV", "longsoundname.wav", false},     // no '~'
      {"LONGSOUND~1.WAV", "longsoundname.wav", false},  // base past 8
      {"~1.WAV", "longsoundname.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shortName) + " / " + c.longName);
    EXPECT_EQ(MayBeShortAliasOf(c.shortName, c.longName), c.may);
  }
}

// The file a short alias reaches, by its own name; nothing for the file's own name or for
// nothing.
TEST(WindowsFiles, ShortAliasOfGivesTheLongNameOfTheFileItReaches) {
  testing::TempDir dir;
  testing::WriteFileText(dir / "longfilename.wav", "x");
  WIN32_FIND_DATAA found{};
  const HANDLE find = ::FindFirstFileA((dir / "longfilename.wav").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  ::FindClose(find);
  if (found.cAlternateFileName[0] == '\0') GTEST_SKIP() << "no short names on this volume";
  const std::string alias = found.cAlternateFileName;
  EXPECT_EQ(ShortAliasOf(dir / alias), std::optional<std::string>("longfilename.wav"));
  EXPECT_EQ(ShortAliasOf(dir / "LONGFILENAME.WAV"), std::nullopt);
  EXPECT_EQ(ShortAliasOf(dir / "longfilename.wav"), std::nullopt);
  EXPECT_EQ(ShortAliasOf(dir / "other.wav"), std::nullopt);
}

}  // namespace
}  // namespace sb0::platform
