// make_demo_bank: writes a small bank and its stream file, to try the tool on.
//
//   make_demo_bank DIR   writes DIR/demo.sb0 and DIR/demo.str
//
// The bank holds two in-bank sounds (16-bit PCM tones), two streamed parts of one format that the
// tool joins into one group file, a skipped entry, and a stereo streamed part of its own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "adpcm_encoder.h"
#include "platform/byte_order.h"
#include "tool_records.h"

namespace {

using sb0::tools::Bytes;
constexpr std::int32_t kRate = sb0::tools::kToolSampleRate;

std::vector<std::int16_t> Tone(double hz, double seconds, int channels) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int c = 0; c < channels; ++c) {
      const double f = hz * (c + 1);
      samples.push_back(static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * f * t)));
    }
  }
  return samples;
}

Bytes PcmBytes(const std::vector<std::int16_t>& samples) {
  Bytes out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    sb0::PutLe16(out, i * 2, static_cast<std::uint16_t>(samples[i]));
  }
  return out;
}

// A streamed part: header, a lead-in of `leadIn` frames, then the rest ADPCM-coded.
Bytes StreamPartBytes(const std::vector<std::int16_t>& samples, int channels, std::size_t leadIn) {
  const std::size_t leadInSamples = leadIn * static_cast<std::size_t>(channels);
  const std::vector<std::int16_t> head(samples.begin(), samples.begin() + leadInSamples);
  const std::vector<std::int16_t> rest(samples.begin() + leadInSamples, samples.end());
  sb0::audio::AdpcmState state;
  state.Channels[0].Predictor = head.empty() ? 0 : head[head.size() - channels];
  if (channels == 2) state.Channels[1].Predictor = head.empty() ? 0 : head.back();
  const sb0::audio::AdpcmState start = state;
  const Bytes codes = sb0::tools::EncodeAdpcm(rest, state, channels == 2);

  Bytes part =
      sb0::tools::StreamHeaderBytes(start, static_cast<std::uint16_t>(leadIn), channels == 2);
  const Bytes lead = PcmBytes(head);
  part.insert(part.end(), lead.begin(), lead.end());
  part.insert(part.end(), codes.begin(), codes.end());
  return part;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_bank DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";

  Bytes data, stream;
  std::vector<sb0::tools::ToolEntry> entries;
  auto inBank = [&](const std::string& name, double hz) {
    const Bytes pcm = PcmBytes(Tone(hz, 0.5, 1));
    entries.push_back({1, 0, static_cast<std::uint32_t>(pcm.size()),
                       static_cast<std::uint32_t>(data.size()), 1, name});
    data.insert(data.end(), pcm.begin(), pcm.end());
  };
  auto streamed = [&](double hz, int channels) {
    const Bytes part = StreamPartBytes(Tone(hz, 1.0, channels), channels, 64);
    entries.push_back({1, 1, static_cast<std::uint32_t>(part.size()),
                       static_cast<std::uint32_t>(stream.size()), channels, "demo.str"});
    stream.insert(stream.end(), part.begin(), part.end());
  };
  inBank("beep.wav", 880);
  streamed(330, 1);
  streamed(440, 1);
  entries.push_back({0, 0, 0, 0, 1, "marker"});
  streamed(220, 2);
  inBank("boop.wav", 440);

  Bytes bank = sb0::tools::BankHeaderBytes(static_cast<std::uint32_t>(entries.size()));
  for (const sb0::tools::ToolEntry& e : entries) {
    const Bytes raw = sb0::tools::EntryBytes(e);
    bank.insert(bank.end(), raw.begin(), raw.end());
  }
  bank.insert(bank.end(), data.begin(), data.end());

  if (!WriteFile(dir + "demo.sb0", bank) || !WriteFile(dir + "demo.str", stream)) {
    std::fprintf(stderr, "make_demo_bank: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
