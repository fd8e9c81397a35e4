// FFT windows: the window family by code, the factory and the per-user cache of recent windows.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace vexal {

/// Code of a window, as users write it into window parameters and spectrum headers report it.
/// Codes 5 to 15 are not windows.
enum class FftWindowType : std::int32_t {
  Rectangular = 0,
  Hann = 1,
  Hamming = 2,
  BlackmanHarris = 3,
  FlatTop = 4,
  Exponential = 16,
  Cosine = 17,
  CosineSquare = 18
};

/// A window of N coefficients with the coherent gain and equivalent noise bandwidth by which
/// spectra taken through it are corrected. Both are constants of the window kind, not computed from
/// the coefficients. Immutable once made.
class FftWindow {
 public:
  virtual ~FftWindow() = default;
  /// Coefficient `i`; only the rectangular window accepts indices beyond its length.
  virtual double coefficient(std::uint64_t i) const = 0;
  virtual double coherentGain() const = 0;
  /// Equivalent noise bandwidth in bins.
  virtual double enbw() const = 0;
  virtual std::uint64_t size() const = 0;
  virtual FftWindowType type() const = 0;
};

/// The window of ones; it keeps no table.
class RectangularWindow : public FftWindow {
 public:
  explicit RectangularWindow(std::uint64_t n) : n_(n) {}
  double coefficient(std::uint64_t) const override { return 1.0; }
  double coherentGain() const override { return 1.0; }
  double enbw() const override { return 1.0; }
  std::uint64_t size() const override { return n_; }
  FftWindowType type() const override { return FftWindowType::Rectangular; }

 private:
  std::uint64_t n_;
};

/// A window whose coefficients are tabulated at construction. The table spans the formula's end
/// points with the step 1/(N-1), so the first and last coefficient sit on them.
class BasicFftWindow : public FftWindow {
 public:
  double coefficient(std::uint64_t i) const override { return coefficients_[i]; }
  std::uint64_t size() const override { return coefficients_.size(); }

 protected:
  explicit BasicFftWindow(std::uint64_t n);

  double step_;
  std::vector<double> coefficients_;
};

/// The tabulated windows, one instance per code: the formula and the constants of each are in the
/// window table of FftWindow.cpp.
template <FftWindowType Type>
class TabulatedFftWindow : public BasicFftWindow {
 public:
  explicit TabulatedFftWindow(std::uint64_t n);
  double coherentGain() const override;
  double enbw() const override;
  FftWindowType type() const override { return Type; }
};

using HannWindow = TabulatedFftWindow<FftWindowType::Hann>;
using HammingWindow = TabulatedFftWindow<FftWindowType::Hamming>;
using BlackmanHarrisWindow = TabulatedFftWindow<FftWindowType::BlackmanHarris>;
using FlatTopWindow = TabulatedFftWindow<FftWindowType::FlatTop>;
using ExponentialWindow = TabulatedFftWindow<FftWindowType::Exponential>;
using CosineWindow = TabulatedFftWindow<FftWindowType::Cosine>;
using CosineSquareWindow = TabulatedFftWindow<FftWindowType::CosineSquare>;

/// A new window of the kind and length; QVAPIException "Unknown FFT window function." for a code
/// that is not a window.
std::unique_ptr<FftWindow> makeFftWindow(FftWindowType type, std::uint64_t length);

/// The last ten windows one spectrum computation asked for, so that repeated spectra of the same
/// kind and length do not recompute the table. The oldest inserted window makes room for a new
/// one (a hit does not refresh its age); holders keep evicted windows alive. One thread only.
class FftWindowCache {
 public:
  static constexpr std::size_t kCapacity = 10;

  std::shared_ptr<FftWindow> get(FftWindowType type, std::uint64_t length);

 private:
  using Key = std::pair<FftWindowType, std::uint64_t>;
  std::map<Key, std::shared_ptr<FftWindow>> windows_;
  std::deque<Key> insertionOrder_;
};

}  // namespace vexal
