/*
 * Plans and runs forward FFTW transforms over buffers that each transform object owns. setSize
 * swaps the plan under the lock of its precision and calls the subclass's plan, which resizes the
 * buffers and plans on their addresses. Callers size first, then fill `in`, execute and read
 * `out`. The length helpers round a count down to a power of two.
 */
#include "fft/FftTransforms.h"

#include <bit>
#include <mutex>

namespace vexal {
namespace {

constexpr std::uint64_t kMaxFftLength = std::uint64_t{1} << 24;

// One lock per precision: the two planners keep separate state.
template <typename P>
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

void destroyPlan(fftw_plan plan) { fftw_destroy_plan(plan); }
void destroyPlan(fftwf_plan plan) { fftwf_destroy_plan(plan); }
void executePlan(fftw_plan plan) { fftw_execute(plan); }
void executePlan(fftwf_plan plan) { fftwf_execute(plan); }

template <typename Complex>
auto* asFftw(Complex* p) {
  if constexpr (std::is_same_v<Complex, std::complex<double>>) {
    return reinterpret_cast<fftw_complex*>(p);
  } else {
    return reinterpret_cast<fftwf_complex*>(p);
  }
}

int planLength(std::uint64_t n) { return static_cast<int>(n); }

}  // namespace

template <typename P>
FftwPlan<P>::~FftwPlan() {
  if (length_ == 0) return;
  const std::lock_guard<std::mutex> lock(plannerMutex<P>());
  destroyPlan(plan_);
}

template <typename P>
void FftwPlan<P>::setSize(std::uint64_t n) {
  if (n == length_) return;
  const std::lock_guard<std::mutex> lock(plannerMutex<P>());
  // The old plan goes first because plan(n) may reallocate the buffers it points into. Length 0
  // keeps the destructor and execute off a missing plan if planning fails or a resize throws.
  if (length_ != 0) {
    destroyPlan(plan_);
    plan_ = nullptr;
    length_ = 0;
  }
  plan_ = plan(n);
  if (plan_ != nullptr) length_ = n;
}

template <typename P>
void FftwPlan<P>::execute() {
  if (length_ != 0) executePlan(plan_);
}

template class FftwPlan<fftw_plan>;
template class FftwPlan<fftwf_plan>;

ComplexToComplexDoubleFft::~ComplexToComplexDoubleFft() = default;

fftw_plan ComplexToComplexDoubleFft::plan(std::uint64_t n) {
  in.resize(n);
  out.resize(n);
  // FFTW_ESTIMATE plans without overwriting the arrays, so samples kept by the resize survive.
  return fftw_plan_dft_1d(planLength(n), asFftw(in.data()), asFftw(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
}

RealToComplexDoubleFft::~RealToComplexDoubleFft() = default;

fftw_plan RealToComplexDoubleFft::plan(std::uint64_t n) {
  in.resize(n);
  // Real input gives conjugate-symmetric bins, so n/2 + 1 hold the whole result: 9 for n = 16.
  out.resize(n / 2 + 1);
  return fftw_plan_dft_r2c_1d(planLength(n), in.data(), asFftw(out.data()), FFTW_ESTIMATE);
}

ComplexToComplexFloatFft::~ComplexToComplexFloatFft() = default;

fftwf_plan ComplexToComplexFloatFft::plan(std::uint64_t n) {
  in.resize(n);
  out.resize(n);
  return fftwf_plan_dft_1d(planLength(n), asFftw(in.data()), asFftw(out.data()), FFTW_FORWARD, FFTW_ESTIMATE);
}

RealToComplexFloatFft::~RealToComplexFloatFft() = default;

fftwf_plan RealToComplexFloatFft::plan(std::uint64_t n) {
  in.resize(n);
  out.resize(n / 2 + 1);
  return fftwf_plan_dft_r2c_1d(planLength(n), in.data(), asFftw(out.data()), FFTW_ESTIMATE);
}

// Capped, then rounded down: 1000 gives 512.
std::uint64_t fftLength(std::uint64_t n) { return n == 0 ? 0 : std::bit_floor(std::min(n, kMaxFftLength)); }

std::uint64_t fftHalfLength(std::uint64_t n) { return fftLength(n) / 2; }

}  // namespace vexal
