// Fuzz input carving.
#include "fuzz_input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace sb0::fuzz {

namespace {

// Moves `data` past the bytes it reads. When fewer than four are left, the missing high bytes
// count as zero: 05 01 alone gives 0x0105, that is 261.
std::uint32_t TakeLength(std::span<const std::uint8_t>& data) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4 && !data.empty(); ++i) {
    length |= std::uint32_t{data[0]} << (8 * i);
    data = data.subspan(1);
  }
  return length;
}

// The result is a view into the caller's bytes, not a copy. With n = 1000 and 10 bytes left, it
// takes those 10 and leaves `data` empty.
std::span<const std::uint8_t> TakeBytes(std::span<const std::uint8_t>& data, std::uint32_t n) {
  const std::size_t count = std::min<std::size_t>(n, data.size());
  const auto taken = data.first(count);
  data = data.subspan(count);
  return taken;
}

// The inverse of TakeLength: 300 becomes 2C 01 00 00. Only the low 32 bits are kept, so a longer
// part would not carve back.
void PutLength(std::vector<std::uint8_t>& out, std::size_t length) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

// Reports errno, so it has to be called before anything else can change it.
[[noreturn]] void SetUpFailed(const std::string& what) {
  std::fprintf(stderr, "fuzz scratch directory: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

void WriteWhole(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) SetUpFailed("cannot create " + path);
  // write may take fewer bytes than asked, so the loop goes on from `done`. An empty span skips it
  // and leaves an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (put <= 0) SetUpFailed("cannot write " + path);
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

// Removes everything in the directory `fd`, directories with what they hold.
void RemoveAllIn(int fd, const std::string& shown) {
  // From here the listing owns `fd`, and closedir closes it; callers must not close it themselves.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) SetUpFailed("cannot list " + shown);
  // Names are gathered before anything is removed, because what readdir returns while entries
  // vanish is unspecified.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  for (const std::string& name : names) {
    // Without flags this removes files and links themselves but fails on a directory, which is
    // then emptied and removed below.
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) SetUpFailed("cannot remove " + shown + "/" + name);
    RemoveAllIn(sub, shown + "/" + name);
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
      SetUpFailed("cannot remove " + shown + "/" + name);
    }
  }
  ::closedir(listing);
}

}  // namespace

CarvedInput CarveInput(std::span<const std::uint8_t> data) {
  CarvedInput in;
  // Without a flag byte both flags stay false and all three spans empty.
  if (data.empty()) return in;
  in.HasA = (data[0] & 1) != 0;
  in.HasB = (data[0] & 2) != 0;
  data = data.subspan(1);
  // TakeLength runs before the body of TakeBytes, so the bytes taken start after the length. For
  // 01 02 00 00 00 AA BB 01 00 00 00 CC DD, Bank is AA BB, A is CC and B is DD, though HasB is
  // false. The spans are valid only as long as the input.
  in.Bank = TakeBytes(data, TakeLength(data));
  in.A = TakeBytes(data, TakeLength(data));
  in.B = data;
  return in;
}

std::vector<std::uint8_t> JoinInput(bool hasA, bool hasB, std::span<const std::uint8_t> bank,
                                    std::span<const std::uint8_t> a,
                                    std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>((hasA ? 1 : 0) | (hasB ? 2 : 0))};
  PutLength(out, bank.size());
  out.insert(out.end(), bank.begin(), bank.end());
  // The length and bytes of `a` are written even when hasA is false; otherwise CarveInput would
  // read the start of `b` as a length.
  PutLength(out, a.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

void Check(bool ok, const char* target, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// A file that cannot be opened gives false, even when `bytes` is empty.
bool Holds(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t chunk[4096];
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A file that ends early leaves `at` below the size, and a read error makes `got` negative;
      // both give false.
      same = same && got == 0 && at == bytes.size();
      break;
    }
    const auto n = static_cast<std::size_t>(got);
    // The length test comes first, so memcmp never reads past `bytes` when the file is longer.
    if (at + n > bytes.size() || std::memcmp(chunk, bytes.data() + at, n) != 0) {
      same = false;
      break;
    }
    at += n;
  }
  ::close(fd);
  return same;
}

std::uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

Scratch::Scratch() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in this very string, which then is
  // the path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/sb0fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) SetUpFailed("cannot create " + pattern);
  path_ = pattern;
}

Scratch::~Scratch() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  RemoveAllIn(fd, path_);
  ::rmdir(path_.c_str());
}

void Scratch::Fill(const CarvedInput& in) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) SetUpFailed("cannot open " + path_);
  // The carved files are written over in place; everything else goes.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) SetUpFailed("cannot list " + path_);
  std::vector<std::string> others;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // A stream file stays only if this input has one too, so an "a" left by the input before goes
    // when HasA is false.
    if (name != "." && name != ".." && name != "bank.sb0" && (name != "a" || !in.HasA) &&
        (name != "b" || !in.HasB)) {
      others.emplace_back(name);
    }
  }
  for (const std::string& name : others) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) SetUpFailed("cannot remove " + At(name.c_str()));
    RemoveAllIn(sub, At(name.c_str()));
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
      SetUpFailed("cannot remove " + At(name.c_str()));
    }
  }
  ::closedir(listing);
  WriteWhole(At("bank.sb0"), in.Bank);
  if (in.HasA) WriteWhole(At("a"), in.A);
  if (in.HasB) WriteWhole(At("b"), in.B);
}

bool Scratch::Has(const char* name) const {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as present.
  return ::lstat(At(name).c_str(), &st) == 0;
}

std::vector<DirEntry> Scratch::List(const char* subdirectory) const {
  std::vector<DirEntry> entries;
  const std::string dir = subdirectory ? At(subdirectory) : path_;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return entries;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool regular = entry->d_type == DT_REG;
    // Some file systems do not report the type in the listing; then the entry itself is asked, and
    // a link is not regular.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode);
    }
    entries.push_back({entry->d_name, regular});
  }
  ::closedir(listing);
  return entries;
}

}  // namespace sb0::fuzz
