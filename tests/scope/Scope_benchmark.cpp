// Scope shot assembly next to memcpy of the same bytes.
//
// Run: /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/scope/scope_benchmark
//   BM_DeinterleaveShot/2:BM_CopyShot BM_DeinterleaveShot/4:BM_CopyShot BM_AssembleShot:BM_CopyShot
// Each iteration takes one 4 MiB shot of 16-bit samples: BM_CopyShot copies its bytes, BM_DeinterleaveShot
// separates its interleaved channels (2 or 4) into a shot laid out channel after channel, and
// BM_AssembleShot joins the shot from two blocks of 2 MiB through the block assembly into a processor's
// reused working chunk, as the averaging and FFT processors receive it. The destinations are allocated
// and touched before the timed loop on both sides. The ratio (assembly over copy) should stay above 0.5.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "scope/ScopeShotAssembler.h"

namespace {

using namespace vexal;

constexpr std::size_t kShotBytes = std::size_t{4} << 20;
constexpr std::size_t kShotSamples = kShotBytes / sizeof(int16_t);
constexpr int kIterations = 400;

std::vector<int16_t> source() {
  std::vector<int16_t> v(kShotSamples);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i * 13);
  return v;
}

void BM_CopyShot(benchmark::State& state) {
  const std::vector<int16_t> in = source();
  std::vector<int16_t> out(kShotSamples, 1);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kShotBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kShotSamples));
}

void BM_DeinterleaveShot(benchmark::State& state) {
  const auto channels = static_cast<uint32_t>(state.range(0));
  const std::vector<int16_t> in = source();
  std::vector<int16_t> out(kShotSamples, 1);
  const uint64_t perChannel = kShotSamples / channels;
  for (auto _ : state) {
    detail::deinterleaveSamples(in.data(), perChannel, channels, true, perChannel, out.data(), perChannel);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kShotSamples));
}

/// Keeps one working chunk whose storage every shot reuses, as the in-place processors do.
class ReusingProcessor final : public detail::ScopeProcessor {
 public:
  ReusingProcessor(detail::ScopeSettings& settings, std::shared_ptr<detail::ScopeNode> result)
      : ScopeProcessor(
            settings, std::move(result), [](uint64_t) { return std::string(); }, std::make_shared<TimeTracker>()) {}
  void reset() override {}
  std::shared_ptr<detail::ScopeChunk> beginChunk(const CoreScopeWave& first) override {
    if (working_->samples.empty())
      working_->samples.push_back(CoreScopeWave::initFromHeader(first));
    else
      working_->samples.back().assignHeader(first);
    return working_;
  }
  void process(const std::shared_ptr<detail::ScopeChunk>&) override { ++shots; }

  uint64_t shots = 0;

 private:
  std::shared_ptr<detail::ScopeChunk> working_ = std::make_shared<detail::ScopeChunk>();
};

void BM_AssembleShot(benchmark::State& state) {
  const std::vector<int16_t> in = source();
  detail::ScopeSettings settings;
  auto processor = std::make_shared<ReusingProcessor>(settings, std::make_shared<detail::ScopeNode>(true));
  detail::ScopeShotAssembler assembler(processor);
  std::vector<CoreScopeWave> blocks(2, CoreScopeWave(1e-9));
  for (uint32_t b = 0; b < 2; ++b) {
    CoreScopeWave& block = blocks[b];
    block.dt = 1e-8;
    block.enabledchannels = 2;
    block.channelenable = {1, 1, 0, 0};
    block.sampleformat = 4;
    block.totalsamples = kShotSamples / 2;
    block.samplecount = static_cast<uint32_t>(kShotSamples / 4);
    block.blocknumber = b;
    block.blockmarker = b;
    block.int16View = in.data() + b * (kShotSamples / 2);
  }
  assembler.addBlock(blocks[0], false);  // the working chunk's storage is made once
  assembler.addBlock(blocks[1], false);
  for (auto _ : state) {
    assembler.addBlock(blocks[0], false);
    assembler.addBlock(blocks[1], false);
    benchmark::ClobberMemory();
  }
  if (processor->shots != static_cast<uint64_t>(state.iterations()) + 1) state.SkipWithError("shots were lost");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kShotSamples));
}

BENCHMARK(BM_CopyShot)->Iterations(kIterations);
BENCHMARK(BM_DeinterleaveShot)->Arg(2)->Arg(4)->Iterations(kIterations);
BENCHMARK(BM_AssembleShot)->Iterations(kIterations);

}  // namespace
