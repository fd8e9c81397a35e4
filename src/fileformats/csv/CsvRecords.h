// The column-name line and the records of every node data type in CSV data files.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/qvData.h"

namespace vexal {

class CsvLine;

/// Lines that the column-name line of a type counts towards the file's line limit: the two text types
/// count theirs twice.
template <typename T>
constexpr uint64_t kColumnLineWeight = std::is_same_v<T, std::string> || std::is_same_v<T, CoreString> ? 2 : 1;

// For each written type: the column-name line, which may depend on the record that follows it
// (`streaming` chooses the scope form), and the record of one sample, which returns the lines it counts.
#define VEXAL_CSV_RECORD(T)                                                                                            \
  void writeColumnNames(CsvLine& line, const T& next, bool streaming);                                                 \
  uint64_t writeRecord(CsvLine& line, uint64_t chunk, const T& value, bool streaming);
VEXAL_CSV_RECORD(CoreTriggerSample)
VEXAL_CSV_RECORD(CoreCounterSample)
VEXAL_CSV_RECORD(CoreImpedanceSample)
VEXAL_CSV_RECORD(CoreVectorData)
VEXAL_CSV_RECORD(CoreAsyncReply)
VEXAL_CSV_RECORD(CoreAdvisorWave)
VEXAL_CSV_RECORD(CoreSpectrumWave)
VEXAL_CSV_RECORD(CoreSweeperWave)
VEXAL_CSV_RECORD(CoreTreeChange)
VEXAL_CSV_RECORD(CoreScopeWave)
VEXAL_CSV_RECORD(CorePwaWave)
VEXAL_CSV_RECORD(CoreComplex)
VEXAL_CSV_RECORD(CoreDouble)
VEXAL_CSV_RECORD(CoreDioSample)
VEXAL_CSV_RECORD(CoreAuxInSample)
VEXAL_CSV_RECORD(CoreDemodSample)
VEXAL_CSV_RECORD(uint64_t)
VEXAL_CSV_RECORD(CoreInteger)
VEXAL_CSV_RECORD(std::string)
VEXAL_CSV_RECORD(CoreString)
#undef VEXAL_CSV_RECORD

}  // namespace vexal
