// make_bench_inputs: writes the inputs of bench/compare, the whole-run comparisons.
//
//   make_bench_inputs DIR [SCALE]
//
// SCALE (default 1) multiplies every size, so that a small SCALE gives a quick trial run. Writes
// into DIR:
//   mono.sb0, mono.str        streamed parts, about 100 M mono samples in all
//   stereo.sb0, stereo.str    streamed parts, about 50 M stereo frames in all
//   mono_ima.wav, stereo_ima.wav   IMA ADPCM WAV files with the same number of samples
//   inbank.sb0                one in-bank sound of 1 GiB
//   bigpart.sb0, bigpart.str  one streamed part with 256 MiB of ADPCM data
//   many.sb0, many_files/     10 000 in-bank sounds of 4 KiB, and the same data as plain files
//   walk.sb0                  1 M entries that the tool skips
//   game/g000.sb0 ...         200 banks of 30 in-bank sounds of 16 KiB and 4 streamed parts
//                             (one group) each, with their stream files g000.str ...
//   mod/mod.sb0, mod/mod.str  a bank to repack: 400 in-bank sounds of 16 KiB and 8 streamed parts
//   edit/one.sb0, one.str     100 in-bank sounds of 16 KiB and one group of 8 streamed parts
//   edit/group8.sb0, group64.sb0 (and .str)   one group of 8, and of 64, streamed parts
// and prints the counts of what it wrote, one NAME=VALUE line each.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/stream_parts.h"
#include "platform/byte_order.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/io_error.h"

namespace {

using sb0::testing::Bytes;
using sb0::testing::EntryBytes;

constexpr std::int32_t kRate = 22050;

// A header of the first accepted version with `entryCount` entries, nothing else in it.
Bytes BankHeaderBytes(std::uint32_t entryCount) {
  return sb0::testing::BankHeaderBytes({.EntryCount = entryCount, .Word20 = 0, .Word24 = 0});
}

// An entry of a 16-bit mono sound at kRate, its uninterpreted bytes 0.
sb0::testing::EntrySpec ToolEntry() {
  sb0::testing::EntrySpec e;
  e.SampleRate = kRate;
  e.Filler = 0;
  return e;
}

// A signal with some life in it, so that the step indexes wander as in real sound: two tones, a
// slow swell and a little noise.
std::vector<std::int16_t> Signal(std::size_t frames, int channels) {
  std::vector<std::int16_t> samples;
  samples.reserve(frames * static_cast<std::size_t>(channels));
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double swell = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 0.7 * t);
      const double v = swell * (9000 * std::sin(2 * std::numbers::pi * (220.0 + 110 * c) * t) +
                                5000 * std::sin(2 * std::numbers::pi * 1375.0 * t)) +
                       static_cast<double>(static_cast<std::int32_t>(noise >> 20) - 2048);
      samples.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return samples;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "make_bench_inputs: %s\n", what.c_str());
  std::exit(1);
}

// Output through the project's own file layer, in large pieces.
class Out {
 public:
  explicit Out(const std::string& path)
      : path_(path), file_(sb0::platform::File::CreateOrEmpty(path)) {}
  void Put(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= (8u << 20)) Flush();
  }
  void Flush() {
    file_.WriteStrict(pending_);
    pending_.clear();
  }
  void Close() {
    Flush();
    file_.Close();
  }

 private:
  std::string path_;
  sb0::platform::File file_;
  Bytes pending_;
};

// One stretch of ADPCM code, encoded once and laid down again for every part (and, in the big
// part, again and again inside it); each part starts from the state its header gives.
struct CodeSegment {
  Bytes Header;
  Bytes Codes;
  Bytes LeadIn;
  sb0::audio::AdpcmState Start;
};

CodeSegment MakeSegment(std::size_t codeBytes, std::size_t leadInFrames, bool stereo) {
  const int channels = stereo ? 2 : 1;
  const std::size_t leadInSamples = leadInFrames * static_cast<std::size_t>(channels);
  const std::size_t frames = leadInFrames + codeBytes * 2 / static_cast<std::size_t>(channels);
  const std::vector<std::int16_t> signal = Signal(frames, channels);
  CodeSegment seg;
  sb0::audio::AdpcmState state;
  if (leadInFrames > 0) {
    state.Channels[0].Predictor = signal[leadInSamples - static_cast<std::size_t>(channels)];
    state.Channels[1].Predictor = signal[leadInSamples - 1];
  }
  seg.Start = state;
  sb0::testing::StreamPartSpec part =
      sb0::testing::EncodedPart(signal, stereo, leadInFrames, state);
  seg.Header = sb0::testing::StreamHeaderBytes(part);
  seg.Codes = std::move(part.Adpcm);
  seg.LeadIn = std::move(part.LeadIn);
  return seg;
}

// A bank of `parts` streamed parts of one format, each a lead-in and `repeats` copies of the
// segment's codes, all in one stream file. Returns the number of samples the parts decode to.
std::uint64_t WriteStreamedBank(const std::string& dir, const std::string& stem,
                                const CodeSegment& seg, bool stereo, std::uint32_t parts,
                                std::uint32_t repeats) {
  const std::string streamName = stem + ".str";
  Out bank(dir + stem + ".sb0");
  Out stream(dir + streamName);
  bank.Put(BankHeaderBytes(parts));
  const Bytes& header = seg.Header;
  const std::uint64_t partSize =
      header.size() + seg.LeadIn.size() + std::uint64_t{repeats} * seg.Codes.size();
  if (partSize * parts >= 0x80000000ull) Fail(stem + ": the stream file would reach 2 GiB");
  std::uint64_t samples = 0;
  for (std::uint32_t p = 0; p < parts; ++p) {
    sb0::testing::EntrySpec e = ToolEntry();
    e.Location = 1;
    e.DataSize = static_cast<std::uint32_t>(partSize);
    e.DataOffset = static_cast<std::uint32_t>(partSize * p);
    e.Channels = stereo ? 2 : 1;
    e.Name = streamName;
    bank.Put(EntryBytes(e));
    stream.Put(header);
    stream.Put(seg.LeadIn);
    for (std::uint32_t r = 0; r < repeats; ++r) stream.Put(seg.Codes);
    samples += seg.LeadIn.size() / 2 + std::uint64_t{repeats} * seg.Codes.size() * 2;
  }
  bank.Close();
  stream.Close();
  return samples;
}

// An IMA ADPCM WAV file (format tag 0x11) of `blocks` blocks of 505 frames, block align 256 per
// channel: of the usual block sizes, the one the other decoder runs fastest on here. Its code bytes
// come from the segment; the other decoder only has to be fed valid codes.
std::uint64_t WriteImaWav(const std::string& path, const CodeSegment& seg, int channels,
                          std::uint32_t blocks) {
  const std::uint32_t blockAlign = 256u * static_cast<std::uint32_t>(channels);
  const std::uint32_t framesPerBlock = (blockAlign - 4u * channels) * 8 / (4u * channels) + 1;
  const std::uint32_t dataSize = blockAlign * blocks;
  Bytes h(60);
  auto tag = [&](std::size_t at, const char* t) { std::memcpy(h.data() + at, t, 4); };
  tag(0, "RIFF");
  sb0::PutLe32(h, 4, 52 + dataSize);
  tag(8, "WAVE");
  tag(12, "fmt ");
  sb0::PutLe32(h, 16, 20);
  sb0::PutLe16(h, 20, 0x11);
  sb0::PutLe16(h, 22, static_cast<std::uint16_t>(channels));
  sb0::PutLe32(h, 24, kRate);
  sb0::PutLe32(h, 28,
               static_cast<std::uint32_t>(std::uint64_t{kRate} * blockAlign / framesPerBlock));
  sb0::PutLe16(h, 32, static_cast<std::uint16_t>(blockAlign));
  sb0::PutLe16(h, 34, 4);
  sb0::PutLe16(h, 36, 2);
  sb0::PutLe16(h, 38, static_cast<std::uint16_t>(framesPerBlock));
  tag(40, "fact");
  sb0::PutLe32(h, 44, 4);
  sb0::PutLe32(h, 48, framesPerBlock * blocks);
  tag(52, "data");
  sb0::PutLe32(h, 56, dataSize);
  Out out(path);
  out.Put(h);
  std::size_t at = 0;
  Bytes block(blockAlign);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    for (int c = 0; c < channels; ++c) {
      const std::size_t base = 4u * static_cast<std::size_t>(c);
      sb0::PutLe16(block, base, static_cast<std::uint16_t>(seg.Start.Channels[c].Predictor));
      block[base + 2] = static_cast<std::uint8_t>(seg.Start.Channels[c].StepIndex);
      block[base + 3] = 0;
    }
    for (std::size_t i = 4u * channels; i < blockAlign; ++i) {
      block[i] = seg.Codes[at];
      at = (at + 1) % seg.Codes.size();
    }
    out.Put(block);
  }
  out.Close();
  return std::uint64_t{framesPerBlock} * blocks * static_cast<std::uint64_t>(channels);
}

// Bytes that look like 16-bit sound to nobody but are cheap to make and do not compress.
void PutNoise(Out& out, std::uint64_t count, std::uint64_t& seed) {
  Bytes chunk(1 << 20);
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk.size()));
    for (std::size_t i = 0; i < n; i += 8) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) {
        chunk[i + k] = static_cast<std::uint8_t>(seed >> (8 * k));
      }
    }
    out.Put(std::span(chunk).first(n));
    count -= n;
  }
}

// A bank of in-bank sounds of `size` bytes each, the data area right after the table.
void WriteInBankBank(const std::string& path, std::uint32_t sounds, std::uint64_t size,
                     const std::string& namePrefix, const std::string& copyDir) {
  Out bank(path);
  bank.Put(BankHeaderBytes(sounds));
  for (std::uint32_t s = 0; s < sounds; ++s) {
    sb0::testing::EntrySpec e = ToolEntry();
    e.DataSize = static_cast<std::uint32_t>(size);
    e.DataOffset = static_cast<std::uint32_t>(size * s);
    char name[32];
    std::snprintf(name, sizeof name, "%s%05u.wav", namePrefix.c_str(), s);
    e.Name = name;
    bank.Put(EntryBytes(e));
  }
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (std::uint32_t s = 0; s < sounds; ++s) {
    if (copyDir.empty()) {
      PutNoise(bank, size, seed);
      continue;
    }
    // The same bytes go into the bank and into a file of their own.
    char name[32];
    std::snprintf(name, sizeof name, "%s%05u.wav", namePrefix.c_str(), s);
    Out own(copyDir + name);
    std::uint64_t ownSeed = seed;
    PutNoise(own, size, ownSeed);
    PutNoise(bank, size, seed);
    own.Close();
  }
  bank.Close();
}

void WriteWalkBank(const std::string& path, std::uint32_t entries) {
  Out bank(path);
  bank.Put(BankHeaderBytes(entries));
  sb0::testing::EntrySpec e = ToolEntry();
  e.Kind = 0;
  e.Name = "skipped";
  const Bytes raw = EntryBytes(e);
  for (std::uint32_t i = 0; i < entries; ++i) bank.Put(raw);
  bank.Close();
}

// A bank as a game holds many: `sounds` in-bank sounds of `size` bytes, then `parts` streamed
// parts of the segment in its own stream file, all parts one group.
void WriteGameBank(const std::string& dir, const std::string& stem, std::uint32_t sounds,
                   std::uint64_t size, const CodeSegment& seg, std::uint32_t parts,
                   std::uint64_t& seed) {
  const std::string streamName = stem + ".str";
  Out bank(dir + stem + ".sb0");
  Out stream(dir + streamName);
  bank.Put(BankHeaderBytes(sounds + parts));
  for (std::uint32_t s = 0; s < sounds; ++s) {
    sb0::testing::EntrySpec e = ToolEntry();
    e.DataSize = static_cast<std::uint32_t>(size);
    e.DataOffset = static_cast<std::uint32_t>(size * s);
    char name[32];
    std::snprintf(name, sizeof name, "sound%02u.wav", s);
    e.Name = name;
    bank.Put(EntryBytes(e));
  }
  const std::uint64_t partSize = seg.Header.size() + seg.LeadIn.size() + seg.Codes.size();
  for (std::uint32_t p = 0; p < parts; ++p) {
    sb0::testing::EntrySpec e = ToolEntry();
    e.Location = 1;
    e.DataSize = static_cast<std::uint32_t>(partSize);
    e.DataOffset = static_cast<std::uint32_t>(partSize * p);
    e.Name = streamName;
    bank.Put(EntryBytes(e));
    stream.Put(seg.Header);
    stream.Put(seg.LeadIn);
    stream.Put(seg.Codes);
  }
  for (std::uint32_t s = 0; s < sounds; ++s) PutNoise(bank, size, seed);
  bank.Close();
  stream.Close();
}

// One line per figure, NAME=VALUE, for bench/compare to read.
void Report(const char* name, std::uint64_t value) {
  std::printf("%s=%llu\n", name, static_cast<unsigned long long>(value));
}

void MakeDir(const std::string& path) {
  namespace platform = sb0::platform;
  const std::uint32_t attributes = platform::QueryAttributes(path);
  if (attributes != platform::kNoAttributes && (attributes & platform::kDirectoryAttribute) != 0) {
    return;
  }
  try {
    platform::CreateDirectoryLevel(path);
  } catch (const platform::IoError&) {
    Fail("cannot create " + path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_bench_inputs DIR [SCALE]\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const double scale = argc == 3 ? std::atof(argv[2]) : 1.0;
  if (!(scale > 0 && scale <= 1)) Fail("SCALE must lie in (0, 1]");
  auto scaled = [&](double n) { return std::max<std::uint64_t>(1, std::llround(n * scale)); };

  try {
    MakeDir(dir);
    // Streamed parts: a 1024-frame lead-in and 512 KiB of code each.
    constexpr std::size_t kLeadIn = 1024;
    constexpr std::size_t kPartCodeBytes = 512 * 1024;
    const CodeSegment mono = MakeSegment(kPartCodeBytes, kLeadIn, false);
    const CodeSegment stereo = MakeSegment(kPartCodeBytes, kLeadIn, true);
    const double monoPerPart = kLeadIn + kPartCodeBytes * 2.0;
    const double stereoPerPart = 2 * kLeadIn + kPartCodeBytes * 2.0;
    const auto monoParts = static_cast<std::uint32_t>(scaled(100e6 / monoPerPart));
    const auto stereoParts = static_cast<std::uint32_t>(scaled(100e6 / stereoPerPart));
    const std::uint64_t monoSamples = WriteStreamedBank(dir, "mono", mono, false, monoParts, 1);
    const std::uint64_t stereoSamples =
        WriteStreamedBank(dir, "stereo", stereo, true, stereoParts, 1);
    const std::uint64_t monoIma =
        WriteImaWav(dir + "mono_ima.wav", mono, 1,
                    static_cast<std::uint32_t>(std::llround(monoSamples / 505.0)));
    const std::uint64_t stereoIma =
        WriteImaWav(dir + "stereo_ima.wav", stereo, 2,
                    static_cast<std::uint32_t>(std::llround(stereoSamples / 1010.0)));
    Report("mono_parts", monoParts);
    Report("mono_samples", monoSamples);
    Report("mono_ima_samples", monoIma);
    Report("stereo_parts", stereoParts);
    Report("stereo_samples", stereoSamples);
    Report("stereo_ima_samples", stereoIma);

    const std::uint64_t inBankBytes = scaled(1024.0 * 1024 * 1024);
    WriteInBankBank(dir + "inbank.sb0", 1, inBankBytes, "big", "");
    Report("inbank_bytes", inBankBytes);

    // 256 MiB of code in one part: 512 copies of the 512 KiB segment.
    const auto repeats = static_cast<std::uint32_t>(scaled(512));
    WriteStreamedBank(dir, "bigpart", mono, false, 1, repeats);
    Report("bigpart_code_bytes", std::uint64_t{repeats} * mono.Codes.size());
    Report("bigpart_samples", kLeadIn + std::uint64_t{repeats} * mono.Codes.size() * 2);

    const auto sounds = static_cast<std::uint32_t>(scaled(10000));
    MakeDir(dir + "many_files");
    WriteInBankBank(dir + "many.sb0", sounds, 4096, "s", dir + "many_files/");
    Report("many_sounds", sounds);
    Report("many_sound_bytes", 4096);

    const auto entries = static_cast<std::uint32_t>(scaled(1000000));
    WriteWalkBank(dir + "walk.sb0", entries);
    Report("walk_entries", entries);

    // A game's banks: 16 KiB of code per part, so that each bank holds about 0.75 MB of output.
    const CodeSegment gamePart = MakeSegment(16 * 1024, 256, false);
    const auto gameBanks = static_cast<std::uint32_t>(std::max<std::uint64_t>(16, scaled(200)));
    MakeDir(dir + "game");
    std::uint64_t seed = 0x2545F4914F6CDD1Dull;
    for (std::uint32_t b = 0; b < gameBanks; ++b) {
      char stem[16];
      std::snprintf(stem, sizeof stem, "g%03u", b);
      WriteGameBank(dir + "game/", stem, 30, 16 * 1024, gamePart, 4, seed);
    }
    Report("game_banks", gameBanks);
    Report("game_files_per_bank", 31);

    // A bank a mod changes a hundred sounds of: never fewer sounds than that.
    const auto modSounds = static_cast<std::uint32_t>(std::max<std::uint64_t>(100, scaled(400)));
    MakeDir(dir + "mod");
    WriteGameBank(dir + "mod/", "mod", modSounds, 16 * 1024, gamePart, 8, seed);
    Report("mod_sounds", modSounds);

    // A bank with 100 in-bank sounds and one group of 8 streamed parts, one sound of which a mod
    // changes; and two banks of one group each, of 8 and of 64 parts, which a mod changes whole.
    MakeDir(dir + "edit");
    WriteGameBank(dir + "edit/", "one", 100, 16 * 1024, gamePart, 8, seed);
    WriteGameBank(dir + "edit/", "group8", 0, 0, gamePart, 8, seed);
    WriteGameBank(dir + "edit/", "group64", 0, 0, gamePart, 64, seed);
    Report("edit_sounds", 100);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return 0;
}
