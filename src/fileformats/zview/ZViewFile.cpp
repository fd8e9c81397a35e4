/*
 * Writes impedance samples and sweep points as text lines whose layout comes from a template. The
 * constructor loads the template and checks its line for data points; `writeHeader` fills the
 * header part from a chunk header, and the two line writers fill the row part, formatting only the
 * fields it uses. They share the scratch vector `values_` and end in `writeLine`, which keeps the
 * row counts up to date. `rotateIfNeeded` compares those counts and the file size with the limits
 * and moves on to another file, without writing a header itself.
 */
#include "fileformats/zview/ZViewFile.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "fileformats/common/GridNames.h"
#include "fileformats/common/HeaderTime.h"
#include "fileformats/common/PrintfText.h"
#include "fileformats/zview/ZViewTemplate.h"
#include "foundation/Exceptions.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

namespace {

enum HeaderField {
  kFilename,
  // From here to `kSeconds` the order is that of the date and time texts, which `writeHeader`
  // copies in as one block.
  kYear,
  kMonth,
  kDay,
  kHours,
  kMinutes,
  kSeconds,
  kGridColumns,
  kGridRows,
  kGridMode,
  kGridOperation,
  kGridDirection,
  kGridRepetitions,
  kGridColDelta,
  kGridColOffset,
  kGridRowDelta,
  kGridRowOffset,
  kFftBandwidth,
  kFftCenter,
  kFftNenbw,
  kMonthStr,
  kNumPoints,
  // Must stay last, as it sizes the value vectors.
  kHeaderFieldCount
};

// The name lists are never destroyed: a saver that did not stop in time is left writing, and may still
// read them while the process ends.
const std::vector<std::string>& headerNames() {
  // Entry n names the placeholder of `HeaderField` n, so both lists have to change together.
  static const auto* names = new std::vector<std::string>{"filename",
                                                          "year",
                                                          "month",
                                                          "day",
                                                          "hours",
                                                          "minutes",
                                                          "seconds",
                                                          "grid_columns",
                                                          "grid_rows",
                                                          "grid_mode",
                                                          "grid_operation",
                                                          "grid_direction",
                                                          "grid_repetitions",
                                                          "grid_col_delta",
                                                          "grid_col_offset",
                                                          "grid_row_delta",
                                                          "grid_row_offset",
                                                          "fft_bandwidth",
                                                          "fft_center",
                                                          "fft_nenbw",
                                                          "month_str",
                                                          "numpoints"};
  return *names;
}

// The fields of one data line. `kReal` and `kImag` are second names for the values of `kRealZ` and
// `kImagZ`, so a template may use either spelling.
enum LineField {
  kFrequency,
  kPhase,
  kRealZ,
  kImagZ,
  kAbsZ,
  kPhaseZ,
  kFlags,
  kParam0,
  kParam1,
  kDrive,
  kBias,
  kTimestamp,
  kCounter,
  kTimeSec,
  kReal,
  kImag,
  kLineFieldCount
};

const std::vector<std::string>& lineNames() {
  // Same order as `LineField`: the position in this list is the number that `row_.uses` is asked
  // for.
  static const auto* names =
      new std::vector<std::string>{"frequency", "phase", "realz", "imagz",     "absz",    "phasez",   "flags", "param0",
                                   "param1",    "drive", "bias",  "timestamp", "counter", "time_sec", "real",  "imag"};
  return *names;
}

// Indexed by `tm_mon`, which counts from 0 for January. The fixed table keeps the names English
// whatever the locale.
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Six decimals in scientific notation: 1234.5 becomes "1.234500e+03".
std::string e(double value) { return printfText("%e", value); }

// The value at `index` of a column, or the value a missing entry stands for.
template <typename Column>
typename Column::value_type at(const Column& column, uint64_t index, typename Column::value_type missing) {
  // Columns of one wave may differ in length or be absent, so every read is checked: index 3 of a
  // column with 3 values gives `missing`.
  return index < column.size() ? column[index] : missing;
}

}  // namespace

// `values_` gets the size of the longer field list (22 against 16), so every `LineField` is a
// valid index. Finding one used field is the successful way out of the constructor; leaving the
// loop normally means there is none, and construction fails.
ZViewFile::ZViewFile(std::string nodePath, std::string directory, std::string baseName,
                     const std::string& templateDirectory)
    : SaveFileBase(std::move(nodePath), std::move(directory), std::move(baseName), "txt"),
      template_(loadSaveTemplate(kZViewDefaultTemplate,
                                 (std::filesystem::path(templateDirectory) / kZViewTemplateFileName).string(), false)),
      header_(template_.header, headerNames()),
      row_(template_.row, lineNames()),
      values_(std::max<std::size_t>(kHeaderFieldCount, kLineFieldCount)) {
  // A line of a data point that names none of its fields would write the same text for every point: a
  // file without a measured value, reported saved.
  for (std::size_t field = 0; field < kLineFieldCount; ++field)
    if (row_.uses(field)) return;
  VEXAL_THROW(QVException("Could not read save template " +
                          (std::filesystem::path(templateDirectory) / kZViewTemplateFileName).string() +
                          ": its last line, the line of a data point, names none of its fields (${frequency}, "
                          "${realz}, ...)"));
}

// Date and time are those of the chunk, not of the moment of writing. `points` only fills the
// "numpoints" placeholder; it is not compared with the lines that follow.
void ZViewFile::writeHeader(const ChunkHeader& header, uint64_t points) {
  // The chunk header's system time counts microseconds since 1970 (UTC).
  const std::tm local = localTime(static_cast<std::time_t>(header.system_time / 1000000));
  std::vector<std::string> values(kHeaderFieldCount);
  values[kFilename] = filePath("");
  const auto dateTime = dateTimeTexts(local);
  std::copy(dateTime.begin(), dateTime.end(), values.begin() + kYear);
  values[kGridColumns] = printfText("%u", header.grid_columns);
  values[kGridRows] = printfText("%u", header.grid_rows);
  values[kGridMode] = gridModeName(static_cast<int32_t>(header.grid_mode));
  values[kGridOperation] = gridOperationName(static_cast<int32_t>(header.grid_operation));
  values[kGridDirection] = gridDirectionName(static_cast<int32_t>(header.grid_direction));
  values[kGridRepetitions] = printfText("%u", header.grid_repetitions);
  values[kGridColDelta] = e(header.grid_col_delta);
  values[kGridColOffset] = e(header.grid_col_offset);
  values[kGridRowDelta] = e(header.grid_row_delta);
  values[kGridRowOffset] = e(header.grid_row_offset);
  values[kFftBandwidth] = e(header.grid_bandwidth);
  values[kFftCenter] = e(header.grid_center);
  values[kFftNenbw] = e(header.grid_nenbw);
  values[kMonthStr] = kMonthNames[local.tm_mon];
  values[kNumPoints] = printfText("%llu", static_cast<unsigned long long>(points));
  const std::string text = header_.fill(values);
  output().write(text);
  // Header lines count towards the row limit of `rotateIfNeeded`. Line feeds are counted because
  // the template decides how many lines there are.
  rowsInFile() += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// `rowCounter_` is raised after the text is built, so the first sample line of a file shows the
// counter 0.
void ZViewFile::writeLine(std::vector<std::string>& values) {
  std::string text;
  row_.appendTo(text, values);
  output().write(text);
  ++rowsInFile();
  ++rowCounter_;
}

// Time is measured from the first sample. The unsigned difference is turned into a signed one
// before scaling, so an earlier timestamp gives a negative time: with a first timestamp of 1000
// and a `timeBase_` of 0.001, 1600 gives 0.6 and 400 gives -0.6.
void ZViewFile::writeSampleLine(const CoreImpedanceSample& s) {
  // Zero means that no reference is set yet. Once set it stays, so the time column runs on across
  // the lines that follow.
  if (firstTimestamp_ == 0) firstTimestamp_ = s.timestamp;
  std::vector<std::string>& v = values_;
  // Only the placeholders the template uses are formatted: a user's template may name few of them.
  const auto set = [&](LineField field, auto make) {
    // Skipped fields keep the text of an earlier line in `values_`, which does no harm because the
    // row template does not name them.
    if (row_.uses(field)) v[field] = make();
  };
  set(kFrequency, [&] { return e(s.frequency); });
  set(kPhase, [&] { return e(s.phase); });
  set(kRealZ, [&] { return e(s.realz); });
  set(kImagZ, [&] { return e(s.imagz); });
  set(kAbsZ, [&] { return e(s.absZ()); });
  set(kPhaseZ, [&] { return e(s.phaseZ()); });
  set(kFlags, [&] { return printfText("%u", s.flags); });
  set(kParam0, [&] { return e(s.param0); });
  set(kParam1, [&] { return e(s.param1); });
  set(kDrive, [&] { return e(s.drive); });
  set(kBias, [&] { return e(s.bias); });
  set(kTimestamp, [&] { return printfText("%llu", static_cast<unsigned long long>(s.timestamp)); });
  set(kCounter, [&] { return printfText("%llu", static_cast<unsigned long long>(rowCounter_)); });
  set(kTimeSec,
      [&] { return e(static_cast<double>(static_cast<int64_t>(s.timestamp - firstTimestamp_)) * timeBase_); });
  set(kReal, [&] { return e(s.realz); });
  set(kImag, [&] { return e(s.imagz); });
  writeLine(v);
}

// Writes point `i` of a sweep, whose data lie in named columns instead of records. A
// floating-point column that is absent or too short yields NaN, an integer column 0, so the line
// keeps all its fields.
void ZViewFile::writeSweepLine(const CoreSweeperWave& wave, uint64_t i) {
  const auto& doubles = wave.doubleColumnMap();
  const auto& integers = wave.integerColumnMap();
  // Static because the lookups below return references, which must still be valid after the lambda
  // has returned.
  static const std::vector<double> noDoubles;
  static const std::vector<uint64_t> noIntegers;
  // The spelled-out reference return type matters: a deduced one would copy the whole column for
  // every value.
  const auto column = [&](const char* name) -> const std::vector<double>& {
    const auto found = doubles.find(name);
    return found != doubles.end() ? found->second : noDoubles;
  };
  const auto integerColumn = [&](const char* name) -> const std::vector<uint64_t>& {
    const auto found = integers.find(name);
    return found != integers.end() ? found->second : noIntegers;
  };
  const double nan = std::nan("");
  std::vector<std::string>& v = values_;
  const auto set = [&](LineField field, auto make) {
    if (row_.uses(field)) v[field] = make();
  };
  // The usual six decimals. Frequency is formatted separately with twelve, since neighbouring
  // sweep points can be close: 1000000.25 would otherwise read "1.000000e+06", not
  // "1.000000250000e+06".
  const auto columnValue = [&](const char* name) { return e(at(column(name), i, nan)); };
  set(kFrequency, [&] { return printfText("%0.12e", at(column("frequency"), i, nan)); });
  set(kPhase, [&] { return columnValue("phase"); });
  set(kRealZ, [&] { return columnValue("realz"); });
  set(kImagZ, [&] { return columnValue("imagz"); });
  set(kAbsZ, [&] { return columnValue("absz"); });
  set(kPhaseZ, [&] { return columnValue("phasez"); });
  set(kFlags, [&] { return printfText("%llu", static_cast<unsigned long long>(at(integerColumn("flags"), i, 0))); });
  set(kParam0, [&] { return columnValue("param0"); });
  set(kParam1, [&] { return columnValue("param1"); });
  set(kDrive, [&] { return columnValue("drive"); });
  set(kBias, [&] { return columnValue("bias"); });
  // Fetched once, outside the setters, because both the timestamp and the time field read it. The
  // counter field, in contrast to sample lines, shows `i` and not `rowCounter_`.
  const std::vector<uint64_t>& next = integerColumn("nexttimestamp");
  set(kTimestamp, [&] { return printfText("%llu", static_cast<unsigned long long>(at(next, i, 0))); });
  set(kCounter, [&] { return printfText("%llu", static_cast<unsigned long long>(i)); });
  set(kTimeSec, [&] {
    // Ticks since the first point of this wave, not since `firstTimestamp_`: timestamps 5000 and
    // 5600 give 600 for the second point. Without the column both reads give 0, and so does the
    // time.
    const int64_t ticks = static_cast<int64_t>(at(next, i, 0) - at(next, 0, 0));
    return e(static_cast<double>(ticks) * timeBase_);
  });
  set(kReal, [&] { return columnValue("realz"); });
  set(kImag, [&] { return columnValue("imagz"); });
  writeLine(v);
}

void ZViewFile::rotateIfNeeded() {
  // The limits differ at the edge: with `maxRows_` at 1000 a file of 999 rows stays open and one
  // of 1000 is closed, while a size of exactly `maxFileBytes_` is still accepted.
  if (rowsInFile() < maxRows_ && fileBytes() <= maxFileBytes_) return;
  closeFile();
  openFile(false);
  // Sample lines count from 0 again in the new file. `firstTimestamp_` is not reset here, so their
  // time column continues from the previous file.
  rowCounter_ = 0;
}

}  // namespace vexal
