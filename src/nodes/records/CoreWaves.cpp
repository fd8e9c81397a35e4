/*
 * Stores advisor, spectrum and sweeper results as named columns with one entry per grid point.
 * Constructors create the columns a result type needs, filled with NaN or 0, and the sweeper
 * setters then fill one index at a time from running statistics. An unknown column name is logged
 * and tolerated: getters hand out a spare column, setters skip the write. An index past the end of
 * a column throws instead.
 */
#include "nodes/records/CoreWaves.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

using NameList = std::vector<std::string>;

// Kept in two lists because counts, timestamps and flags need exact 64-bit integers, which a
// double can't hold above 2^53.
struct ColumnNames {
  NameList doubles;
  NameList integers;
};

// The column lists per result type, built once.
const ColumnNames& sweeperColumns(uint8_t type) {
  static const ColumnNames value{{"grid", "bandwidth", "value", "stddev", "pwr"}, {"count"}};
  static const ColumnNames demod = [] {
    ColumnNames names{{"grid", "bandwidth", "tc", "tcmeas", "settling"}, {"count", "settimestamp", "nexttimestamp"}};
    // Seven signals with three suffixes each add 21 columns to the 5 above, for example "x",
    // "xstddev" and "xpwr". setStatistics() builds the same names, so a suffix changed here must
    // change there too.
    for (const char* s : {"x", "y", "r", "phase", "frequency", "auxin0", "auxin1"})
      for (const char* suffix : {"", "stddev", "pwr"}) names.doubles.push_back(std::string(s) + suffix);
    return names;
  }();
  static const ColumnNames impedance = [] {
    ColumnNames names{{"grid", "bandwidth", "tc", "tcmeas", "settling"},
                      {"count", "settimestamp", "nexttimestamp", "flags"}};
    // Nine signals give 27 columns here, 32 doubles in total.
    for (const char* s : {"realz", "imagz", "absz", "phasez", "frequency", "param0", "param1", "drive", "bias"})
      for (const char* suffix : {"", "stddev", "pwr"}) names.doubles.push_back(std::string(s) + suffix);
    return names;
  }();
  // Any type above 1 gets the impedance columns, so the caller has to reject unknown types
  // beforehand.
  return type == 0 ? value : (type == 1 ? demod : impedance);
}

const NameList& spectrumColumns() {
  static const NameList names{"grid", "filter", "x", "y", "r"};
  return names;
}

void logMissingColumn(const std::string& name) { VEXAL_LOG(error) << "Signal '" << name << "' not found."; }

// Returns null for an unknown name after logging it, unlike operator[], which would quietly add a
// column. Being a template, it serves both the double and the integer map.
template <typename Map>
typename Map::mapped_type* findColumn(Map& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end()) {
    logMissingColumn(name);
    return nullptr;
  }
  return &it->second;
}

// A null column means the name was missing and already logged, so the write is skipped before the
// index is looked at.
template <typename Column, typename Value>
void setEntry(Column* column, Value value, uint64_t index) {
  if (!column) return;
  if (index >= column->size()) throw std::out_of_range("invalid vector subscript");
  (*column)[index] = value;
}

const ColumnAccumulator& accumulatorAt(const std::vector<ColumnAccumulator>& signals, std::size_t index) {
  if (index >= signals.size()) throw std::out_of_range("invalid vector subscript");
  return signals[index];
}

}  // namespace

// NaN separates "no samples" from a true mean of 0.
double ColumnAccumulator::value() const { return count != 0 ? mean : kNaN; }
// The sample standard deviation divides by count - 1, hence at least two samples: m2 = 8 with
// count 3 gives sqrt(8 / 2) = 2.
double ColumnAccumulator::stddev() const { return count >= 2 ? std::sqrt(m2 / static_cast<double>(count - 1)) : kNaN; }
// Mean of the squares, not the square of the mean: samples 1 and 7 give (1 + 49) / 2 = 25, while
// their mean squared is 16.
double ColumnAccumulator::power() const { return count != 0 ? sumOfSquares / static_cast<double>(count) : kNaN; }

// One spare column serves all missing names of a wave, so two failed lookups return the same
// vector. resize() fills new entries with NaN but keeps existing ones, so values written through
// an earlier reference remain.
std::vector<double>& CoreWaveBase::fallbackDoubleColumn(const std::string& name, uint64_t samplecount) {
  logMissingColumn(name);
  fallbackDoubles_.resize(samplecount, kNaN);
  return fallbackDoubles_;
}

// Integers have no NaN, so missing entries read as 0.
std::vector<uint64_t>& CoreWaveBase::fallbackIntegerColumn(const std::string& name, uint64_t samplecount) {
  logMissingColumn(name);
  fallbackIntegers_.resize(samplecount, 0);
  return fallbackIntegers_;
}

// Creates the three names with empty columns, so getSignal() finds them even before there is data.
CoreAdvisorWave::CoreAdvisorWave() : signals_{{"grid", {}}, {"x", {}}, {"y", {}}} {}

// The grid's length sets the sample count, and x and y must match it. The check runs before the
// columns are copied, so a wave with uneven columns can't come into being here.
CoreAdvisorWave::CoreAdvisorWave(AdvisorResultType_enum type, uint8_t flags, const std::vector<double>& grid,
                                 const std::vector<double>& x, const std::vector<double>& y)
    : samplecount(grid.size()),
      flags(flags),
      sampleformat(type) {
  if (x.size() != grid.size() || y.size() != grid.size())
    VEXAL_THROW(QVAPIException("Illegal size of vectors in CoreAdvisorWave."));
  signals_ = {{"grid", grid}, {"x", x}, {"y", y}};
}

// The reference is writable, but changing the vector's length through it leaves samplecount as it
// was.
std::vector<double>& CoreAdvisorWave::getSignal(const std::string& name) {
  auto it = signals_.find(name);
  return it != signals_.end() ? it->second : fallbackDoubleColumn(name, samplecount);
}

CoreSpectrumWave::CoreSpectrumWave(SpectrumResultType_enum type, uint64_t samplecount)
    : samplecount(samplecount),
      sampleformat(type) {
  // Rejected before any column is allocated; FFT is the one type with a column list here.
  if (type != FFT) VEXAL_THROW(QVAPIException("Unknown type for spectrum wave."));
  for (const std::string& name : spectrumColumns())
    doubleColumns_.emplace(name, std::vector<double>(samplecount, kNaN));
}

std::vector<double>& CoreSpectrumWave::getSignal(const std::string& name) {
  auto it = doubleColumns_.find(name);
  return it != doubleColumns_.end() ? it->second : fallbackDoubleColumn(name, samplecount);
}

// Entries below the new size keep their values: going from 2 to 4 points appends two NaN to each
// double column and two zeros to each integer column. Growth may move the storage, so pointers to
// elements taken earlier can dangle.
void CoreSpectrumWave::resize(uint64_t n) {
  samplecount = n;
  for (auto& [name, column] : doubleColumns_) column.resize(n, kNaN);
  for (auto& [name, column] : integerColumns_) column.resize(n, 0);
}

CoreSweeperWave::CoreSweeperWave(ResultType type, uint64_t samplecount, uint8_t flags, uint8_t sweepmode,
                                 uint8_t bandwidthmode)
    : header_{samplecount, flags, type, sweepmode, bandwidthmode} {
  // Without this check an unknown type would silently get impedance columns from sweeperColumns().
  if (type > Impedance) VEXAL_THROW(QVAPIException("Unknown type for sweeper wave."));
  const ColumnNames& names = sweeperColumns(type);
  for (const std::string& name : names.doubles) doubleColumns_.emplace(name, std::vector<double>(samplecount, kNaN));
  for (const std::string& name : names.integers) integerColumns_.emplace(name, std::vector<uint64_t>(samplecount, 0));
}

std::vector<double>& CoreSweeperWave::getDoubleSignal(const std::string& name) {
  auto it = doubleColumns_.find(name);
  return it != doubleColumns_.end() ? it->second : fallbackDoubleColumn(name, header_.samplecount);
}

std::vector<uint64_t>& CoreSweeperWave::getIntegerSignal(const std::string& name) {
  auto it = integerColumns_.find(name);
  return it != integerColumns_.end() ? it->second : fallbackIntegerColumn(name, header_.samplecount);
}

// An unknown name is logged and ignored, while a bad index throws, so a misspelt name shows up as
// entries that stay NaN.
void CoreSweeperWave::setDouble(const std::string& name, double value, uint64_t index) {
  setEntry(findColumn(doubleColumns_, name), value, index);
}

void CoreSweeperWave::setInteger(const std::string& name, uint64_t value, uint64_t index) {
  setEntry(findColumn(integerColumns_, name), value, index);
}

// The wave has one timestamp for all its points, so the point written last determines it.
void CoreSweeperWave::setPointHead(uint64_t timestamp, double grid, double bandwidth, uint64_t index) {
  timestamp_ = timestamp;
  setDouble("grid", grid, index);
  setDouble("bandwidth", bandwidth, index);
}

// With prefix "r" this writes "r", "rstddev" and "rpwr".
void CoreSweeperWave::setStatistics(const std::string& prefix, const ColumnAccumulator& signal, uint64_t index) {
  setDouble(prefix, signal.value(), index);
  setDouble(prefix + "stddev", signal.stddev(), index);
  setDouble(prefix + "pwr", signal.power(), index);
}

// The value type names its statistics plain "stddev" and "pwr", without a prefix, so
// setStatistics("value", ...) would miss those columns.
void CoreSweeperWave::setValuePoint(uint64_t timestamp, double grid, double bandwidth, const ColumnAccumulator& value,
                                    uint64_t index) {
  setPointHead(timestamp, grid, bandwidth, index);
  setDouble("value", value.value(), index);
  setDouble("stddev", value.stddev(), index);
  setDouble("pwr", value.power(), index);
}

// Shared by the demodulator and impedance setters; `groups` maps each column prefix to its
// position in `signals`. Nothing is rolled back: if an accumulator is missing, the exception
// leaves the fields before it written.
void CoreSweeperWave::setSweepPoint(const std::vector<std::pair<const char*, std::size_t>>& groups, uint64_t timestamp,
                                    double grid, double bandwidth, const std::vector<ColumnAccumulator>& signals,
                                    double tc, double tcmeas, double settling, uint64_t settimestamp,
                                    uint64_t nexttimestamp, uint64_t index) {
  setPointHead(timestamp, grid, bandwidth, index);
  // Accumulator 0 supplies the sample count for the whole point.
  setInteger("count", accumulatorAt(signals, 0).count, index);
  setDouble("tc", tc, index);
  setDouble("tcmeas", tcmeas, index);
  setDouble("settling", settling, index);
  setInteger("settimestamp", settimestamp, index);
  setInteger("nexttimestamp", nexttimestamp, index);
  for (const auto& [prefix, accumulator] : groups) setStatistics(prefix, accumulatorAt(signals, accumulator), index);
}

void CoreSweeperWave::setDemodPoint(uint64_t timestamp, double grid, double bandwidth,
                                    const std::vector<ColumnAccumulator>& signals, double tc, double tcmeas,
                                    double settling, uint64_t settimestamp, uint64_t nexttimestamp, uint64_t index) {
  // The numbers are positions in `signals`, not column order, so they must follow the order in
  // which the caller fills it. The highest is 7, so at least 8 accumulators are needed.
  static const std::vector<std::pair<const char*, std::size_t>> groups{
      {"x", 0}, {"y", 1}, {"r", 4}, {"phase", 5}, {"frequency", 2}, {"auxin0", 6}, {"auxin1", 7}};
  setSweepPoint(groups, timestamp, grid, bandwidth, signals, tc, tcmeas, settling, settimestamp, nexttimestamp, index);
}

void CoreSweeperWave::setImpedancePoint(uint64_t timestamp, double grid, double bandwidth,
                                        const std::vector<ColumnAccumulator>& signals, double tc, double tcmeas,
                                        double settling, uint64_t settimestamp, uint64_t nexttimestamp,
                                        uint64_t index) {
  // The first eight entries use the same positions as the demodulator table without its gap at 3;
  // drive and bias follow at 8 and 9.
  static const std::vector<std::pair<const char*, std::size_t>> groups{{"realz", 0},  {"imagz", 1},     {"absz", 4},
                                                                       {"phasez", 5}, {"frequency", 2}, {"param0", 6},
                                                                       {"param1", 7}, {"drive", 8},     {"bias", 9}};
  setSweepPoint(groups, timestamp, grid, bandwidth, signals, tc, tcmeas, settling, settimestamp, nexttimestamp, index);
  // The flags travel in the integer `count` field of accumulator 10, so an impedance point needs
  // at least 11 accumulators.
  setInteger("flags", accumulatorAt(signals, 10).count, index);
}

// Removes jumps of a full turn from a phase column in radians, in place. For 3.0, -3.0 the step of
// -6.0 is below -pi, so 2 pi is added from there on and the second value becomes about 3.283. The
// comparison starts from 0, so a first value of 4.0 is itself shifted to about -2.283.
void CoreSweeperWave::unwrapPhase(const std::string& name) {
  std::vector<double>* column = findColumn(doubleColumns_, name);
  if (!column) return;
  double correction = 0.0;
  double previous = 0.0;
  for (double& v : *column) {
    // Unfilled points stay NaN and don't touch `previous`, so the next number is compared with the
    // last real one.
    if (std::isnan(v)) continue;
    if (v - previous < -kPi) correction += kTwoPi;
    if (v - previous > kPi) correction -= kTwoPi;
    const double raw = v;
    v = raw + correction;
    // Keeps the uncorrected value, since the next entry is uncorrected as well; comparing with the
    // shifted one would apply the same turn again.
    previous = raw;
  }
}

}  // namespace vexal
