// Fuzz input carving.
#include "fuzz_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sb0::fuzz {

namespace {

// Moves the caller's span past what it reads. With fewer than four bytes left, the missing high
// ones count as zero: 05 01 alone gives 0x0105, or 261.
std::uint32_t TakeLength(std::span<const std::uint8_t>& data) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4 && !data.empty(); ++i) {
    length |= std::uint32_t{data[0]} << (8 * i);
    data = data.subspan(1);
  }
  return length;
}

// Clamps first because first() and subspan() are undefined past the end; the result views the
// caller's bytes, not a copy.
std::span<const std::uint8_t> TakeBytes(std::span<const std::uint8_t>& data, std::uint32_t n) {
  const std::size_t count = std::min<std::size_t>(n, data.size());
  const auto taken = data.first(count);
  data = data.subspan(count);
  return taken;
}

// Keeps the low 32 bits only, so a length of 4 GiB or more would not survive the round trip.
void PutLength(std::vector<std::uint8_t>& out, std::size_t length) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

}  // namespace

CarvedInput CarveInput(std::span<const std::uint8_t> data) {
  CarvedInput in;
  if (data.empty()) return in;
  in.HasA = (data[0] & 1) != 0;
  in.HasB = (data[0] & 2) != 0;
  data = data.subspan(1);
  // The length is read before TakeBytes is entered, and the shared reference then already points
  // behind the length field.
  in.Bank = TakeBytes(data, TakeLength(data));
  in.A = TakeBytes(data, TakeLength(data));
  in.B = data;
  return in;
}

std::vector<std::uint8_t> JoinInput(bool hasA, bool hasB, std::span<const std::uint8_t> bank,
                                    std::span<const std::uint8_t> a,
                                    std::span<const std::uint8_t> b) {
  // The flags filter nothing: bytes given for an absent file are still written below.
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>((hasA ? 1 : 0) | (hasB ? 2 : 0))};
  PutLength(out, bank.size());
  out.insert(out.end(), bank.begin(), bank.end());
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

std::vector<std::uint8_t> ReadBack(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  std::uint8_t chunk[4096];
  // A read error ends the loop just as the end of the file does, returning the bytes read so far.
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(f);
  return bytes;
}

}  // namespace sb0::fuzz
