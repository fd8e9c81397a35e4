// The chunk header and chunk status dictionaries.
#include "python/ChunkHeaderToPython.h"

#include "foundation/logging/Logging.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/chunks/ContinuousTime.h"
#include "python/NumpyApi.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

// Keys are spelled out rather than derived from the field names, because the two differ:
// underscores go, and some prefixes go too, so `history_status` becomes "status" and `grid_rows`
// becomes "gridrows". Scripts look entries up by these strings, so renaming a field must leave its
// key alone.
py::dict chunkHeaderToDict(const ChunkHeader& h) {
  py::dict d;
  d["systemtime"] = oneElementArray(h.system_time);
  d["createdtimestamp"] = oneElementArray(h.created_timestamp);
  d["changedtimestamp"] = oneElementArray(h.changed_timestamp);
  d["flags"] = oneElementArray(h.flags);
  d["moduleflags"] = oneElementArray(h.module_flags);
  d["chunksizebytes"] = oneElementArray(h.chunk_size_bytes);
  // The one text entry: it becomes a str, while the other fields keep an array form that is
  // indexed with [0].
  d["name"] = decodeUtf8(h.history_name);
  d["status"] = oneElementArray(h.history_status);
  d["groupindex"] = oneElementArray(h.history_group_index);
  d["color"] = oneElementArray(h.history_color);
  d["activerow"] = oneElementArray(h.history_active_row);
  d["triggernumber"] = oneElementArray(h.trigger_number);
  d["gridrows"] = oneElementArray(h.grid_rows);
  d["gridcols"] = oneElementArray(h.grid_columns);
  d["gridmode"] = oneElementArray(h.grid_mode);
  d["gridoperation"] = oneElementArray(h.grid_operation);
  d["griddirection"] = oneElementArray(h.grid_direction);
  d["gridrepetitions"] = oneElementArray(h.grid_repetitions);
  d["gridcoldelta"] = oneElementArray(h.grid_col_delta);
  d["gridcoloffset"] = oneElementArray(h.grid_col_offset);
  d["gridrowdelta"] = oneElementArray(h.grid_row_delta);
  d["gridrowoffset"] = oneElementArray(h.grid_row_offset);
  // From here on the keys drop the "grid" prefix, although the fields are still those of the grid.
  d["bandwidth"] = oneElementArray(h.grid_bandwidth);
  d["center"] = oneElementArray(h.grid_center);
  d["nenbw"] = oneElementArray(h.grid_nenbw);
  return d;
}

// Builds Python objects throughout, so the caller must hold the interpreter lock.
py::dict chunkStatusToDict(const ContinuousTime& status) {
  py::dict d;
  d["trigger"] = py::int_(status.trigger());
  d["dataloss"] = py::bool_(status.dataLoss());
  d["blockloss"] = py::bool_(status.blockLoss());
  d["ratechange"] = py::bool_(status.rateChange());
  // Key and source differ in wording: the flag says that the time step is invalid.
  d["invalidtimestamp"] = py::bool_(status.invalidDelta());
  d["mindelta"] = py::int_(status.minDelta());
  // The warnings only repeat flags already in the dictionary and change nothing in it. Block loss
  // and rate change are reported through their entries alone, without a log line.
  if (status.dataLoss()) {
    VEXAL_LOG(warning) << "Data loss detected. Check data loss indicators.";
  }
  if (status.invalidDelta()) {
    VEXAL_LOG(warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  }
  return d;
}

}  // namespace vexal::python
