// make_index_game: writes banks to try the index page of an extraction on.
//
//   make_index_game DIR           a small game: level1.sb0, level2.sb0, menu.sb0 and their stream
//                                 files; in-bank sounds of 8 and 16 bits, mono and stereo, a
//                                 streamed group and a part of its own, a repeated name, names
//                                 in UTF-8 and in other bytes, names that hold markup and the
//                                 bytes a URL gives a meaning to, copies of one sound under other
//                                 names and a near miss, and a part whose stream file is missing
//   make_index_game DIR SOUNDS    SOUNDS short in-bank tones, 100 to a bank (bank_0000.sb0, ...),
//                                 every tenth a copy of another bank's
//   make_index_game DIR SOUNDS streamed
//                                 SOUNDS streamed parts of two seconds, 10 to a bank, each bank's
//                                 in a stream file of its own, each part a group file
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"

namespace {

using sb0::testing::BankBuilder;
using sb0::testing::Bytes;

// A tone's samples in the container's own range (8 bits unsigned), frame-major.
std::vector<std::int32_t> Tone(double hz, double seconds, int rate, int channels, double level) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int32_t> values;
  for (std::size_t i = 0; i < frames; ++i) {
    // A short fade at each end, so that the waveform shows the sound's shape.
    const double fade = std::min(1.0, std::min<double>(i, frames - i) / (0.05 * rate));
    for (int c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / rate;
      values.push_back(static_cast<std::int32_t>(
          level * fade * std::sin(2 * std::numbers::pi * hz * (c + 1) * t) * 32767));
    }
  }
  return values;
}

Bytes Pcm16(const std::vector<std::int32_t>& values) {
  Bytes bytes;
  for (const std::int32_t v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return bytes;
}

Bytes Pcm8(const std::vector<std::int32_t>& values) {
  Bytes bytes;
  for (const std::int32_t v : values) bytes.push_back(static_cast<std::uint8_t>(128 + v / 256));
  return bytes;
}

std::vector<std::int16_t> Samples16(const std::vector<std::int32_t>& values) {
  return std::vector<std::int16_t>(values.begin(), values.end());
}

// A streamed part of the samples: a lead-in of 32 frames, then ADPCM from its last frame.
Bytes StreamPart(const std::vector<std::int16_t>& samples, int channels) {
  const std::size_t leadIn = 32;
  sb0::audio::AdpcmState start;
  const std::size_t at = leadIn * static_cast<std::size_t>(channels);
  start.Channels[0].Predictor = samples[at - static_cast<std::size_t>(channels)];
  if (channels == 2) start.Channels[1].Predictor = samples[at - 1];
  return sb0::testing::StreamPartBytes(
      sb0::testing::EncodedPart(samples, channels == 2, leadIn, start));
}

void WriteSmallGame(const std::string& dir) {
  const Bytes door = Pcm16(Tone(300, 0.75, 22050, 1, 0.6));
  {
    BankBuilder bank;
    Bytes stream;
    bank.AddInBankSound("door.wav", door, {16, 1, 22050});
    bank.AddInBankSound("click.wav", Pcm8(Tone(2000, 0.04, 11025, 1, 0.9)), {8, 1, 11025});
    bank.AddInBankSound("wind8.wav", Pcm8(Tone(150, 1.3, 11025, 2, 0.5)), {8, 2, 11025});
    bank.AddInBankSound("rain.wav", Pcm16(Tone(700, 0.3, 44100, 2, 0.4)), {16, 2, 44100});
    bank.AddInBankSound("dup.wav", Pcm16(Tone(500, 0.2, 22050, 1, 0.3)), {16, 1, 22050});
    bank.AddInBankSound("dup.wav", Pcm16(Tone(520, 0.25, 22050, 1, 0.3)), {16, 1, 22050});
    bank.AddInBankSound("\xc3\xa9t\xc3\xa9.wav", Pcm16(Tone(400, 0.5, 22050, 1, 0.5)));
    bank.AddInBankSound("\xe9t\xe9.wav", Pcm16(Tone(410, 0.6, 22050, 1, 0.5)));
    bank.AddInBankSound("<img src=x onerror=window.pwned=1>.wav",
                        Pcm16(Tone(600, 0.1, 22050, 1, 0.5)));
    bank.AddInBankSound("q\"u'o&t#e%s?.wav", Pcm16(Tone(650, 0.15, 22050, 1, 0.5)));
    bank.AddInBankSound("100%41 back\\slash.wav", Pcm16(Tone(680, 0.12, 22050, 1, 0.5)));
    for (const double hz : {220.0, 247.0}) {
      const Bytes part = StreamPart(Samples16(Tone(hz, 1.0, 22050, 1, 0.5)), 1);
      bank.AddStreamPart("level1.str", static_cast<std::uint32_t>(stream.size()),
                         static_cast<std::uint32_t>(part.size()), {16, 1, 22050});
      stream.insert(stream.end(), part.begin(), part.end());
    }
    const Bytes stereo = StreamPart(Samples16(Tone(330, 0.8, 22050, 2, 0.5)), 2);
    bank.AddStreamPart("level1.str", static_cast<std::uint32_t>(stream.size()),
                       static_cast<std::uint32_t>(stereo.size()), {16, 2, 22050});
    stream.insert(stream.end(), stereo.begin(), stereo.end());
    bank.WriteTo(dir + "/level1.sb0");
    sb0::testing::WriteFileBytes(dir + "/level1.str", stream);
  }
  {
    BankBuilder bank;
    Bytes near = door;
    near[1000] ^= 0x01;
    bank.AddInBankSound("snd_0041.wav", door, {16, 1, 22050});  // a copy under another name
    bank.AddInBankSound("door_near.wav", near, {16, 1, 22050});
    bank.AddInBankSound("door_as_8bit.wav", door, {8, 1, 44100});  // the bytes, not the samples
    bank.AddStreamPart("missing.str", 0, 4000, {16, 1, 22050});
    bank.WriteTo(dir + "/level2.sb0");
  }
  {
    BankBuilder bank;
    bank.AddInBankSound("door.wav", door, {16, 1, 22050});  // another copy, of the same name
    bank.AddInBankSound("select.wav", Pcm16(Tone(900, 0.09, 22050, 1, 0.4)));
    bank.WriteTo(dir + "/menu.sb0");
  }
}

void WriteManySounds(const std::string& dir, long sounds) {
  constexpr long kPerBank = 100;
  for (long first = 0, bankNo = 0; first < sounds; first += kPerBank, ++bankNo) {
    BankBuilder bank;
    for (long s = first; s < std::min(sounds, first + kPerBank); ++s) {
      // Every tenth sound is a copy of the sound ten banks before it, where there is one.
      const long source = s % 10 == 9 && s >= 10 * kPerBank ? s - 10 * kPerBank : s;
      const double hz = 200 + static_cast<double>(source % 997);
      const double seconds = 0.05 + static_cast<double>(source % 10) * 0.05;
      char name[64];
      std::snprintf(name, sizeof name, "bank%04ld_sound%03ld.wav", bankNo, s - first);
      bank.AddInBankSound(name, Pcm16(Tone(hz, seconds, 22050, 1, 0.5)), {16, 1, 22050});
    }
    char path[64];
    std::snprintf(path, sizeof path, "/bank_%04ld.sb0", bankNo);
    bank.WriteTo(dir + path);
  }
}

void WriteStreamedSounds(const std::string& dir, long sounds) {
  constexpr long kPerBank = 10;
  for (long first = 0, bankNo = 0; first < sounds; first += kPerBank, ++bankNo) {
    BankBuilder bank;
    Bytes stream;
    char name[64];
    std::snprintf(name, sizeof name, "music_%04ld.str", bankNo);
    for (long s = first; s < std::min(sounds, first + kPerBank); ++s) {
      const Bytes part =
          StreamPart(Samples16(Tone(110 + static_cast<double>(s % 300), 2.0, 22050, 1, 0.5)), 1);
      // Each part at a rate of its own, so that no two consecutive parts make one group.
      bank.AddStreamPart(name, static_cast<std::uint32_t>(stream.size()),
                         static_cast<std::uint32_t>(part.size()),
                         {16, 1, static_cast<std::int32_t>(22050 + s % 2)});
      stream.insert(stream.end(), part.begin(), part.end());
    }
    sb0::testing::WriteFileBytes(dir + "/" + name, stream);
    char path[64];
    std::snprintf(path, sizeof path, "/music_%04ld.sb0", bankNo);
    bank.WriteTo(dir + path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool streamed = argc == 4 && std::string(argv[3]) == "streamed";
  if (argc != 2 && argc != 3 && !streamed) {
    std::fprintf(stderr, "usage: make_index_game DIR [SOUNDS [streamed]]\n");
    return 2;
  }
  try {
    if (argc == 2) {
      WriteSmallGame(argv[1]);
    } else if (streamed) {
      WriteStreamedSounds(argv[1], std::strtol(argv[2], nullptr, 10));
    } else {
      WriteManySounds(argv[1], std::strtol(argv[2], nullptr, 10));
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "make_index_game: %s\n", failure.what());
    return 1;
  }
  return 0;
}
