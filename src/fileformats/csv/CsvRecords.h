// The column-name line and the records of every node data type in CSV data files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "fileformats/csv/CsvLine.h"
#include "nodes/qvData.h"
#include "nodes/records/RecordFields.h"

namespace vexal {

/// Lines that the column-name line of a type counts towards the file's line limit: the two text types
/// count theirs twice.
template <typename T>
constexpr uint64_t kColumnLineWeight = std::is_same_v<T, std::string> || std::is_same_v<T, CoreString> ? 2 : 1;

// For each written type: the column-name line, which may depend on the record that follows it
// (`streaming` chooses the scope form), and the record of one sample, which returns the lines it counts.
#define VEXAL_CSV_RECORD(T)                                                                                            \
  void writeColumnNames(CsvLine& line, const T& next, bool streaming);                                                 \
  uint64_t writeRecord(CsvLine& line, uint64_t chunk, const T& value, bool streaming);
VEXAL_CSV_RECORD(CoreVectorData)
VEXAL_CSV_RECORD(CoreAsyncReply)
VEXAL_CSV_RECORD(CoreAdvisorWave)
VEXAL_CSV_RECORD(CoreSpectrumWave)
VEXAL_CSV_RECORD(CoreSweeperWave)
VEXAL_CSV_RECORD(CoreTreeChange)
VEXAL_CSV_RECORD(CoreScopeWave)
VEXAL_CSV_RECORD(CorePwaWave)
VEXAL_CSV_RECORD(CoreComplex)
VEXAL_CSV_RECORD(uint64_t)
VEXAL_CSV_RECORD(std::string)
VEXAL_CSV_RECORD(CoreString)
#undef VEXAL_CSV_RECORD

namespace detail {

// Floating-point values with the column's digits, integers as they are.
template <typename V>
void csvFieldValue(CsvLine& line, V value, int digits) {
  if constexpr (std::is_floating_point_v<V>) {
    line.f(value, digits);
  } else if constexpr (std::is_signed_v<V>) {
    line.i(value);
  } else {
    line.u(value);
  }
}

}  // namespace detail

// The sample records with a field table: its CSV columns, in table order.
template <TabledRecord T>
void writeColumnNames(CsvLine& line, const T&, bool) {
  line.names(std::apply(
      [](const auto&... f) {
        return std::array{"chunk", f.csv.title...};
      },
      RecordLayout<T>::kFields));
}

template <TabledRecord T>
uint64_t writeRecord(CsvLine& line, uint64_t chunk, const T& value, bool) {
  line.first(chunk);
  std::apply([&](const auto&... f) { (detail::csvFieldValue(line, value.*f.member, f.csv.digits), ...); },
             RecordLayout<T>::kFields);
  line.end();
  return 1;
}

}  // namespace vexal
