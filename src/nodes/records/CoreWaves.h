// Module result waves of named columns: advisor curves, spectra and sweeps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexal {

/// The running statistics of one measured signal at one sweep point.
struct ColumnAccumulator {
  uint64_t count = 0;
  double mean = 0.0;
  double m2 = 0.0;
  double sumOfSquares = 0.0;

  /// `mean`, or NaN without values.
  double value() const;
  /// Sample standard deviation, or NaN with fewer than two values.
  double stddev() const;
  /// Mean of the squares, or NaN without values.
  double power() const;
};

/// The fallback columns that answer a lookup of a column a wave does not have.
class CoreWaveBase {
 protected:
  std::vector<double>& fallbackDoubleColumn(const std::string& name, uint64_t samplecount);
  std::vector<uint64_t>& fallbackIntegerColumn(const std::string& name, uint64_t samplecount);

  std::vector<double> fallbackDoubles_;
  std::vector<uint64_t> fallbackIntegers_;
};

using DoubleColumns = std::map<std::string, std::vector<double>>;
using IntegerColumns = std::map<std::string, std::vector<uint64_t>>;

/// A curve over a grid produced by a control advisor: the columns "grid", "x" and "y".
class CoreAdvisorWave : public CoreWaveBase {
 public:
  enum AdvisorResultType_enum : uint8_t {};

  CoreAdvisorWave();
  CoreAdvisorWave(AdvisorResultType_enum type, uint8_t flags, const std::vector<double>& grid,
                  const std::vector<double>& x, const std::vector<double>& y);

  std::vector<double>& getSignal(const std::string& name);
  const DoubleColumns& signalMap() const { return signals_; }

  uint64_t timestamp = 0;
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;

 private:
  DoubleColumns signals_;
};

/// A spectrum with one row per bin.
class CoreSpectrumWave : public CoreWaveBase {
 public:
  enum SpectrumResultType_enum : uint8_t { FFT = 1 };

  CoreSpectrumWave() = default;
  CoreSpectrumWave(SpectrumResultType_enum type, uint64_t samplecount);

  std::vector<double>& getSignal(const std::string& name);
  /// Sets `samplecount` and gives every column n entries (new doubles NaN, new integers 0).
  void resize(uint64_t n);
  const DoubleColumns& doubleColumnMap() const { return doubleColumns_; }

  uint64_t timestamp = 0;
  uint64_t samplecount = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;
  uint8_t spectrummode = 0;
  uint8_t window = 0;
  double bandwidth = 0.0;
  double rate = 0.0;
  double center = 0.0;
  double resolution = 0.0;
  double aliasingreject = 0.0;
  double nenbw = 0.0;
  double overlap = 0.0;

 private:
  DoubleColumns doubleColumns_;
  IntegerColumns integerColumns_;
};

/// A sweep with one row per sweep point and averaged statistics of the measured signals.
class CoreSweeperWave : public CoreWaveBase {
 public:
  enum ResultType : uint8_t { Value = 0, Demod = 1, Impedance = 2 };

  /// The header fields as one group.
  struct Header {
    uint64_t samplecount = 0;
    uint8_t flags = 0;
    uint8_t sampleformat = 0;
    uint8_t sweepmode = 0;
    uint8_t bandwidthmode = 0;
  };

  CoreSweeperWave() = default;
  CoreSweeperWave(ResultType type, uint64_t samplecount, uint8_t flags, uint8_t sweepmode, uint8_t bandwidthmode);

  std::vector<double>& getDoubleSignal(const std::string& name);
  std::vector<uint64_t>& getIntegerSignal(const std::string& name);
  void setDouble(const std::string& name, double value, uint64_t index);
  void setInteger(const std::string& name, uint64_t value, uint64_t index);

  void setValuePoint(uint64_t timestamp, double grid, double bandwidth, const ColumnAccumulator& value, uint64_t index);
  void setDemodPoint(uint64_t timestamp, double grid, double bandwidth, const std::vector<ColumnAccumulator>& signals,
                     double tc, double tcmeas, double settling, uint64_t settimestamp, uint64_t nexttimestamp,
                     uint64_t index);
  void setImpedancePoint(uint64_t timestamp, double grid, double bandwidth,
                         const std::vector<ColumnAccumulator>& signals, double tc, double tcmeas, double settling,
                         uint64_t settimestamp, uint64_t nexttimestamp, uint64_t index);
  void unwrapPhase(const std::string& name);

  uint64_t timestamp() const { return timestamp_; }
  void setTimestamp(uint64_t timestamp) { timestamp_ = timestamp; }
  uint64_t samplecount() const { return header_.samplecount; }
  const Header& header() const { return header_; }
  const DoubleColumns& doubleColumnMap() const { return doubleColumns_; }
  const IntegerColumns& integerColumnMap() const { return integerColumns_; }

 private:
  void setPointHead(uint64_t timestamp, double grid, double bandwidth, uint64_t index);
  void setStatistics(const std::string& prefix, const ColumnAccumulator& signal, uint64_t index);
  void setSweepPoint(const std::vector<std::pair<const char*, std::size_t>>& groups, uint64_t timestamp, double grid,
                     double bandwidth, const std::vector<ColumnAccumulator>& signals, double tc, double tcmeas,
                     double settling, uint64_t settimestamp, uint64_t nexttimestamp, uint64_t index);

  Header header_;
  uint64_t timestamp_ = 0;
  DoubleColumns doubleColumns_;
  IntegerColumns integerColumns_;
};

}  // namespace vexal
