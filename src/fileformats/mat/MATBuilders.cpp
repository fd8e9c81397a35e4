// The builders that every node-data conversion shares: scalars, the "header" and "time" structs.
#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATInterface.h"
#include "fileformats/mat/MATString.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/CharacterReferences.h"
#include "nodes/chunks/ContinuousTime.h"

namespace vexal {

namespace detail {

// The product must match the samples exactly: a 3 x 4 grid with 12 samples gives {3, 4}, while
// with 10 samples it falls back to {1, 10}. A grid with just one zero side, such as 0 x 5, is kept
// when there are no samples.
GridShape gridShape(const ChunkHeader& header, uint64_t samples) {
  const uint64_t rows = header.grid_rows;
  const uint64_t columns = header.grid_columns;
  if ((rows != 0 || columns != 0) && rows * columns == samples) return {rows, columns};
  return {samples != 0 ? 1u : 0u, samples};
}

// The static default lives until the program ends, so its reference stays valid; a reference to a
// real header lasts only as long as that header object.
const ChunkHeader& headerOf(const std::shared_ptr<ChunkHeader>& header) {
  static const ChunkHeader empty;
  return header ? *header : empty;
}

// Each call makes a new element; positions share one only when the same pointer is copied to them.
MATElement placeholder() { return std::make_shared<MATArray<uint8_t>>(); }

// Values pair with names by position, and setField gives each value its field name, so the
// builders can pass unnamed elements. Fewer values than names leave the remaining fields as
// placeholders, and more raise std::out_of_range. No value may be null, because setField renames
// it through the pointer.
MATElement recordStruct(const std::vector<std::string>& names, std::vector<MATElement>&& values) {
  auto result = std::make_shared<MATStruct>("", 1, 1, names);
  for (uint64_t f = 0; f < values.size(); ++f) result->setField(0, 0, f, std::move(values[f]));
  return result;
}

}  // namespace detail

using detail::MATElement;

// The C++ type of the argument picks the overload and with it the type of the stored array, so
// changing the type of a header field also changes what the file holds.
MATElement MATInterface::makeScalar(uint8_t value) { return std::make_shared<MATArray<uint8_t>>("", value); }
MATElement MATInterface::makeScalar(uint32_t value) { return std::make_shared<MATArray<uint32_t>>("", value); }
// The braces make a vector with one element, the value itself, and not a vector of that many
// zeros, as the 1 x 1 shape requires.
MATElement MATInterface::makeScalar(uint64_t value) { return detail::makeArray<uint64_t>(1, 1, {value}); }
MATElement MATInterface::makeScalar(double value) { return detail::makeArray<double>(1, 1, {value}); }
MATElement MATInterface::makeLogical(bool value) { return std::make_shared<MATLogicArray<bool>>("", value ? 1 : 0); }
MATElement MATInterface::makeString(const std::string& text) { return std::make_shared<MATString>("", text); }

MATElement MATInterface::headerStruct(const ChunkHeader& header) {
  // The order must match the value list below entry by entry: "name" is at index 6, and so is
  // makeString(name). A value left out there shifts the later ones under wrong names without an
  // error, while one too many raises.
  static const std::vector<std::string> names{
      "systemtime",   "createdtimestamp", "changedtimestamp", "flags",         "moduleFlags",   "chunksizebytes",
      "name",         "status",           "groupindex",       "color",         "activerow",     "triggernumber",
      "gridrows",     "gridcols",         "gridmode",         "gridoperation", "griddirection", "gridrepetitions",
      "gridcoldelta", "gridcoloffset",    "gridrowdelta",     "gridrowoffset", "bandwidth",     "center",
      "nenbw"};
  // The header is const and decoding works on the string it is given, so a copy is decoded.
  std::string name = header.history_name;
  decodeNumericCharRefs(name);
  return detail::recordStruct(names, {makeScalar(header.system_time),
                                      makeScalar(header.created_timestamp),
                                      makeScalar(header.changed_timestamp),
                                      makeScalar(header.flags),
                                      makeScalar(header.module_flags),
                                      makeScalar(header.chunk_size_bytes),
                                      makeString(name),
                                      makeScalar(header.history_status),
                                      makeScalar(header.history_group_index),
                                      makeScalar(header.history_color),
                                      makeScalar(header.history_active_row),
                                      makeScalar(header.trigger_number),
                                      makeScalar(header.grid_rows),
                                      makeScalar(header.grid_columns),
                                      makeScalar(header.grid_mode),
                                      makeScalar(header.grid_operation),
                                      makeScalar(header.grid_direction),
                                      makeScalar(header.grid_repetitions),
                                      makeScalar(header.grid_col_delta),
                                      makeScalar(header.grid_col_offset),
                                      makeScalar(header.grid_row_delta),
                                      makeScalar(header.grid_row_offset),
                                      makeScalar(header.grid_bandwidth),
                                      makeScalar(header.grid_center),
                                      makeScalar(header.grid_nenbw)});
}

MATElement MATInterface::timeStruct(const ContinuousTime& chunk) {
  static const std::vector<std::string> names{"trigger",    "dataloss",         "blockloss",
                                              "ratechange", "invalidtimestamp", "mindelta"};
  // The flags become logical values, and "invalidtimestamp" takes its value from invalidDelta().
  MATElement result = detail::recordStruct(names, {makeScalar(chunk.trigger()), makeLogical(chunk.dataLoss()),
                                                   makeLogical(chunk.blockLoss()), makeLogical(chunk.rateChange()),
                                                   makeLogical(chunk.invalidDelta()), makeScalar(chunk.minDelta())});
  // The warnings only report: the struct is already complete and is returned either way. Block
  // loss and rate change are recorded in the struct without a log entry.
  if (chunk.dataLoss()) {
    VEXAL_LOG(warning) << "Data loss detected. Check data loss indicators.";
  }
  if (chunk.invalidDelta()) {
    VEXAL_LOG(warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  }
  return result;
}

}  // namespace vexal
