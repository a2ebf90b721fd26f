/*
 * Times oskelt::mixToPcm16 against a plain loop doing the same job and against two memcpy runs
 * over the same input, which show what merely moving those bytes costs. Each benchmark builds its
 * input from the run's two arguments before the timed loop and ends by reporting through that same
 * input, so the rates compare directly.
 */
#include "oskelt/mix_to_pcm16.h"
#include "plain_mix.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

namespace {


// K buffers of n samples spread a little past full scale, like a hot signal.
struct Fixture {
  // Owns the samples; list holds raw pointers into these vectors, so storage must not change once
  // list is built.
  std::vector<std::vector<float>> storage;
  std::vector<AudioBuffer> list;

  Fixture(std::size_t n, std::size_t k) {
    // The fixed seed gives each benchmark the same samples for the same n and k.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
    for (std::size_t j = 0; j < k; ++j) {
      storage.emplace_back(n);
      std::generate(storage.back().begin(), storage.back().end(), [&] { return dist(rng); });
    }
    for (auto& s : storage) {
      list.push_back(AudioBuffer{1, static_cast<std::uint32_t>(s.size() * 4), s.data()});
    }
  }

  std::size_t inputBytes() const { return storage.size() * storage[0].size() * 4; }

  void report(benchmark::State& state) const {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputBytes()));
    // Items are the samples of one buffer, so k = 2 doubles the bytes reported but not the items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * storage[0].size()));
  }
};

Fixture fixtureFor(const benchmark::State& state) {
  return Fixture(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
}

void mixToPcm16Kernel(benchmark::State& state) {
  const Fixture f = fixtureFor(state);
  for (auto _ : state) {
    std::vector<std::uint8_t> out = oskelt::mixToPcm16(f.list);
    // Keeps the compiler from dropping a result nobody reads; the clobber below forces its writes
    // out to memory.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  f.report(state);
}

void plainLoop(benchmark::State& state) {
  const Fixture f = fixtureFor(state);
  // Checked before timing, so a mismatch yields an error instead of a figure.
  if (plainMix(f.list) != oskelt::mixToPcm16(f.list)) {
    state.SkipWithError("plain loop and kernel disagree");
    return;
  }
  for (auto _ : state) {
    std::vector<std::uint8_t> out = plainMix(f.list);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  f.report(state);
}

// Copies every input byte into a new, uninitialised allocation per call, the
// way the kernel allocates its result per call.
void memcpyFresh(benchmark::State& state) {
  const Fixture f = fixtureFor(state);
  for (auto _ : state) {
    // std::make_unique would zero the bytes first and add that pass to the timing.
    auto out = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[f.inputBytes()]);
    std::uint8_t* at = out.get();
    for (const AudioBuffer& b : f.list) {
      std::memcpy(at, b.mData, b.mDataByteSize);
      at += b.mDataByteSize;
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  f.report(state);
}

// Copies every input byte into one buffer allocated before timing starts.
void memcpyPreallocated(benchmark::State& state) {
  const Fixture f = fixtureFor(state);
  // The vector's zero fill touches the memory here, outside the timed loop.
  std::vector<std::uint8_t> out(f.inputBytes());
  for (auto _ : state) {
    std::uint8_t* at = out.data();
    for (const AudioBuffer& b : f.list) {
      std::memcpy(at, b.mData, b.mDataByteSize);
      at += b.mDataByteSize;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  f.report(state);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "k"});
  for (std::int64_t k : {1, 2}) {
    for (std::int64_t n : {480, 1024, 4096}) {
      // Order matters: fixtureFor reads n as range(0) and k as range(1).
      b->Args({n, k});
    }
  }
}

BENCHMARK(mixToPcm16Kernel)->Apply(sizes);
BENCHMARK(plainLoop)->Apply(sizes);
BENCHMARK(memcpyFresh)->Apply(sizes);
BENCHMARK(memcpyPreallocated)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
