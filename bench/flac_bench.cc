// FLAC encoding speed: the product's encoder at levels 0, 5 and 8 on ten seconds of 16-bit
// stereo at 44100 Hz (a tone under noise, as sound is), fed in 16 KiB chunks of the WAV data's
// bytes into memory, beside libFLAC called directly on samples already in its 32-bit form.
// Prints ns per sample of each case, then the ratio it is judged by, from the same run: the
// encoder over libFLAC alone at level 5, what the byte conversion and the target cost (near 1).
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "audio/flac/flac_encoder.h"
#include "fixtures/wav_files.h"

namespace {

namespace audio = sb0::audio;

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = 10 * kRate, kSamples = 2 * kFrames, kChunk = 16384;
const audio::PcmLayout kLayout{kRate, 2, 16, 4};

const std::vector<std::int32_t>& Samples() {
  static const std::vector<std::int32_t> samples = [] {
    std::vector<std::int32_t> s(kSamples);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < kSamples; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(i / 2) / kRate;
      const double v = 0.5 * std::sin(2 * 3.14159265358979 * (220.0 + 110.0 * (i % 2)) * t) +
                       (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
      s[i] = static_cast<std::int32_t>(std::lround(v * 32767));
    }
    return s;
  }();
  return samples;
}

const std::vector<std::uint8_t>& Pcm() {
  static const std::vector<std::uint8_t> pcm = sb0::testing::IntSampleBytes(Samples(), 16);
  return pcm;
}

void Ours(benchmark::State& state, int level) {
  const std::vector<std::uint8_t>& pcm = Pcm();
  std::vector<std::uint8_t> file;
  file.reserve(pcm.size());
  for (auto _ : state) {
    file.clear();
    audio::FlacSettings settings;
    settings.CompressionLevel = level;
    settings.Frames = kFrames;
    audio::FlacEncoder encoder(
        kLayout, settings,
        {[&](std::span<const std::uint8_t> b) { file.insert(file.end(), b.begin(), b.end()); },
         [&](std::uint64_t at, std::span<const std::uint8_t> b) {
           std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
         }});
    for (std::size_t at = 0; at < pcm.size(); at += kChunk) {
      encoder.Append(std::span(pcm).subspan(at, std::min(kChunk, pcm.size() - at)));
    }
    benchmark::DoNotOptimize(encoder.Finish());
  }
  state.counters["bytes"] = static_cast<double>(file.size());
}

void LibFlacAlone(benchmark::State& state) {
  const std::vector<std::int32_t>& samples = Samples();
  std::vector<std::uint8_t> file;
  file.reserve(samples.size() * 2);
  const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t,
                        uint32_t, void* client) {
    auto& f = *static_cast<std::vector<std::uint8_t>*>(client);
    f.insert(f.end(), b, b + n);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  for (auto _ : state) {
    file.clear();
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, kRate);
    FLAC__stream_encoder_set_compression_level(e, 5);
    FLAC__stream_encoder_set_total_samples_estimate(e, kFrames);
    FLAC__stream_encoder_init_stream(e, write, nullptr, nullptr, nullptr, &file);
    FLAC__stream_encoder_process_interleaved(e, samples.data(), kFrames);
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    benchmark::DoNotOptimize(file.data());
  }
}

// Keeps the fastest time per sample of each case over all repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double ns = r.real_accumulated_time * 1e9 /
                        (static_cast<double>(r.iterations) * static_cast<double>(kSamples));
      auto [it, fresh] = best_.try_emplace(r.run_name.function_name, ns);
      if (!fresh) it->second = std::min(it->second, ns);
    }
  }

  void PrintSummary() const {
    std::printf("\n%-28s %10s\n", "case (best repetition)", "ns/sample");
    for (const auto& [name, ns] : best_) std::printf("%-28s %10.3f\n", name.c_str(), ns);
    const auto at = [&](const char* name) {
      const auto it = best_.find(name);
      return it == best_.end() ? 0.0 : it->second;
    };
    if (at("encode/level5") > 0 && at("libflac/level5") > 0) {
      std::printf("\nratio encoder/libFLAC alone, level 5 %6.3f\n",
                  at("encode/level5") / at("libflac/level5"));
    }
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const int level : {0, 5, 8}) {
    benchmark::RegisterBenchmark(("encode/level" + std::to_string(level)).c_str(),
                                 [level](benchmark::State& s) { Ours(s, level); })
        ->MinTime(0.5);
  }
  benchmark::RegisterBenchmark("libflac/level5", LibFlacAlone)->MinTime(0.5);
  // Several repetitions, interleaved at random, so that a slow spell of the machine does not
  // fall on one case only; flags given on the command line come after these and win.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data()});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
