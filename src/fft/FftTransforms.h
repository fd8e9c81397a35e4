// FFT plans and transform objects over FFTW in double and single precision, and the transform lengths.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include <fftw3.h>

namespace vexal {

/// Owner of the FFTW plan of one transform object: re-plans only when the transform length
/// changes. FFTW's planner is not thread-safe, so every plan creation and destruction of one
/// precision, in any thread, holds a process-wide lock of that precision. P is `fftw_plan` or
/// `fftwf_plan`.
template <typename P>
class FftwPlan {
 public:
  FftwPlan() = default;
  virtual ~FftwPlan();
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;

  /// Makes the transform ready for length `n`: nothing when the length is unchanged, else the old
  /// plan goes and a new one is made for the buffers sized to `n`. When FFTW makes no plan the
  /// length stays 0 and `execute` does nothing.
  void setSize(std::uint64_t n);
  /// Runs the current plan on the object's buffers (bins unnormalised); nothing without a plan.
  void execute();
  /// Length of the current plan; 0 when there is none.
  std::uint64_t length() const { return length_; }

 protected:
  /// Sizes the buffers for length `n` (keeping what they hold) and returns a forward plan for them,
  /// or null. Called under the planner lock.
  virtual P plan(std::uint64_t n) = 0;

 private:
  std::uint64_t length_ = 0;
  P plan_ = nullptr;
};

namespace detail {

/// Whether buffers of `T` feed single-precision plans.
template <typename T>
inline constexpr bool kSinglePrecision = std::is_same_v<T, float> || std::is_same_v<T, std::complex<float>>;

}  // namespace detail

/// Allocator of the transform buffers: FFTW's aligned memory of the element's precision. A plan made
/// on buffers that are not aligned as FFTW's own allocation runs without its vector instructions.
template <typename T>
struct FftwAllocator {
  using value_type = T;
  FftwAllocator() = default;
  template <typename U>
  FftwAllocator(const FftwAllocator<U>&) {}  // NOLINT(google-explicit-constructor): allocator rebinding
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = detail::kSinglePrecision<T> ? fftwf_malloc(n * sizeof(T)) : fftw_malloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) {
    if constexpr (detail::kSinglePrecision<T>)
      fftwf_free(p);
    else
      fftw_free(p);
  }
  template <typename U>
  bool operator==(const FftwAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using FftwVector = std::vector<T, FftwAllocator<T>>;

/// Forward complex transform of n points in double precision.
class ComplexToComplexDoubleFft : public FftwPlan<fftw_plan> {
 public:
  ~ComplexToComplexDoubleFft() override;
  void setInput(std::uint64_t i, double re, double im) { in[i] = {re, im}; }

  FftwVector<std::complex<double>> in;
  /// Bin k for k = 0 ... n-1 after `execute`.
  FftwVector<std::complex<double>> out;

 protected:
  fftw_plan plan(std::uint64_t n) override;
};

/// Forward real-to-complex transform of n points in double precision: bins 0 ... n/2.
class RealToComplexDoubleFft : public FftwPlan<fftw_plan> {
 public:
  ~RealToComplexDoubleFft() override;
  void setInput(std::uint64_t i, double value) { in[i] = value; }

  FftwVector<double> in;
  FftwVector<std::complex<double>> out;

 protected:
  fftw_plan plan(std::uint64_t n) override;
};

/// Forward complex transform of n points in single precision.
class ComplexToComplexFloatFft : public FftwPlan<fftwf_plan> {
 public:
  ~ComplexToComplexFloatFft() override;
  void setInput(std::uint64_t i, float re, float im) { in[i] = {re, im}; }
  /// |bin k|.
  float magnitude(std::uint64_t k) const { return std::abs(out[k]); }

  FftwVector<std::complex<float>> in;
  FftwVector<std::complex<float>> out;

 protected:
  fftwf_plan plan(std::uint64_t n) override;
};

/// Forward real-to-complex transform of n points in single precision: bins 0 ... n/2.
class RealToComplexFloatFft : public FftwPlan<fftwf_plan> {
 public:
  ~RealToComplexFloatFft() override;
  void setInput(std::uint64_t i, float value) { in[i] = value; }
  /// |bin k| of the one-sided spectrum: every bin but the first doubled.
  float oneSidedMagnitude(std::uint64_t k) const { return k > 0 ? 2 * std::abs(out[k]) : std::abs(out[k]); }

  FftwVector<float> in;
  FftwVector<std::complex<float>> out;

 protected:
  fftwf_plan plan(std::uint64_t n) override;
};

/// The largest power of two not above n, at most 2^24; 0 for 0.
std::uint64_t fftLength(std::uint64_t n);
/// Half of `fftLength`; 0 for n <= 1.
std::uint64_t fftHalfLength(std::uint64_t n);

extern template class FftwPlan<fftw_plan>;
extern template class FftwPlan<fftwf_plan>;

}  // namespace vexal
