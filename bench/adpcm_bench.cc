// Decoding speed: the shipped decoder against the portable body (the plain algorithm, code by
// code), and each SIMD body the processor runs (SSE2, AVX2), mono and stereo, on random codes (the
// clamps fire all the time) and on an encoded real signal. Prints samples per second for each
// case, then the ratios of each body to the portable one, and random/signal, from the same run;
// shipped/portable is the one judged.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audio/adpcm.h"
#include "audio/adpcm_kernels.h"
#include "fixtures/adpcm_encoder.h"

namespace {

using sb0::audio::AdpcmState;
using DecodeFn = void (*)(std::span<const std::uint8_t>, std::span<std::int16_t>, std::int32_t,
                          AdpcmState*, bool) noexcept;

struct Body {
  const char* name;
  DecodeFn decode;
};
std::vector<Body> Bodies() {
  std::vector<Body> bodies{{"portable", &sb0::audio::detail::DecodeAdpcmPortable},
                           {"sse2", &sb0::audio::detail::DecodeAdpcmSse2}};
  if (sb0::audio::detail::HaveAvx2())
    bodies.push_back({"avx2", &sb0::audio::detail::DecodeAdpcmAvx2});
  bodies.push_back({"shipped", &sb0::audio::DecodeAdpcm});
  return bodies;
}

// 64 KiB of codes: 128 Ki samples, whose output stays in the core's own cache.
constexpr std::size_t kCodeBytes = 64 * 1024;

struct Input {
  std::vector<std::uint8_t> codes;
  AdpcmState start;
};

Input RandomCodes() {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> byte(0, 255);
  Input in;
  in.codes.resize(kCodeBytes);
  for (auto& b : in.codes) b = static_cast<std::uint8_t>(byte(rng));
  return in;
}

// A music-like signal: a 220 Hz tone under a sweep from 50 Hz to 8 kHz, at 22050 Hz; in stereo
// the sweep runs the other way on channel 1.
Input EncodedSignal(bool stereo) {
  const std::size_t samples = kCodeBytes * 2;
  const std::size_t frames = stereo ? samples / 2 : samples;
  std::vector<std::int16_t> signal;
  signal.reserve(samples);
  double phase[2] = {0, 0};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 22050.0;
    const double where = static_cast<double>(i) / static_cast<double>(frames);
    for (int c = 0; c < (stereo ? 2 : 1); ++c) {
      const double hz = 50.0 * std::pow(160.0, c == 0 ? where : 1.0 - where);
      phase[c] += 2 * std::numbers::pi * hz / 22050.0;
      const double v =
          6000.0 * std::sin(2 * std::numbers::pi * 220.0 * t) + 9000.0 * std::sin(phase[c]);
      signal.push_back(static_cast<std::int16_t>(std::lround(v)));
    }
  }
  Input in;
  AdpcmState state;
  in.codes = sb0::tools::EncodeAdpcm(signal, state, stereo);
  return in;
}

void Decode(benchmark::State& state, const Body& body, const Input& in, bool stereo) {
  std::vector<std::int16_t> out(in.codes.size() * 2);
  const auto count = static_cast<std::int32_t>(out.size());
  for (auto _ : state) {
    AdpcmState s = in.start;
    body.decode(in.codes, out, count, &s, stereo);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Keeps the fastest time per sample of each case over all repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double ns = r.real_accumulated_time * 1e9 /
                        (static_cast<double>(r.iterations) * static_cast<double>(kCodeBytes * 2));
      const std::string& name = r.run_name.function_name;
      auto [it, fresh] = best_.try_emplace(name, ns);
      if (!fresh) it->second = std::min(it->second, ns);
    }
  }

  void PrintSummary() const {
    std::printf("\n%-28s %10s %14s\n", "case (best repetition)", "ns/sample", "M samples/s");
    for (const auto& [name, ns] : best_) {
      std::printf("%-28s %10.3f %14.1f\n", name.c_str(), ns, 1e3 / ns);
    }
    std::printf("\n");
    for (const char* body : {"shipped", "avx2", "sse2"}) {
      for (const char* mode : {"mono", "stereo"}) {
        for (const char* input : {"random", "signal"}) {
          const double* fast = Find(body, mode, input);
          const double* plain = Find("portable", mode, input);
          if (fast && plain) {
            std::printf("ratio %s/portable %-6s %-6s %6.2fx\n", body, mode, input, *plain / *fast);
          }
        }
      }
    }
    for (const char* body : {"shipped", "portable"}) {
      for (const char* mode : {"mono", "stereo"}) {
        const double* random = Find(body, mode, "random");
        const double* signal = Find(body, mode, "signal");
        if (random && signal) {
          std::printf("ratio random/signal %-8s %-6s %6.2f (throughput)\n", body, mode,
                      *signal / *random);
        }
      }
    }
  }

 private:
  const double* Find(const char* body, const char* mode, const char* input) const {
    const auto it = best_.find(std::string("decode/") + body + "/" + mode + "/" + input);
    return it == best_.end() ? nullptr : &it->second;
  }
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  static const Input random = RandomCodes();
  static const Input mono = EncodedSignal(false);
  static const Input stereo = EncodedSignal(true);
  static const std::vector<Body> bodies = Bodies();
  for (const Body& body : bodies) {
    for (const bool isStereo : {false, true}) {
      const char* mode = isStereo ? "stereo" : "mono";
      for (const bool isRandom : {true, false}) {
        const Input& in = isRandom ? random : (isStereo ? stereo : mono);
        const std::string name = std::string("decode/") + body.name + "/" + mode + "/" +
                                 (isRandom ? "random" : "signal");
        benchmark::RegisterBenchmark(name.c_str(), [&body, &in, isStereo](benchmark::State& s) {
          Decode(s, body, in, isStereo);
        })->MinTime(0.2);
      }
    }
  }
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
