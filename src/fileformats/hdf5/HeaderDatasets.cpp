/*
 * Turns the header values of a chunk or a sweeper wave into a one-element compound dataset inside
 * a node group. Both writers take the same path: they fill a zeroed C++ struct, build an HDF5
 * compound type from a constant member table, and pass both to a shared routine that creates the
 * dataset unless the path already has a link. Struct and table must agree, because HDF5 finds the
 * values in the struct by the table's offsets.
 */
#include "fileformats/hdf5/HeaderDatasets.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fileformats/hdf5/H5Handle.h"
#include "fileformats/hdf5/HDF5Errors.h"
#include "fileformats/hdf5/HDF5File.h"
#include "fileformats/hdf5/HDF5FileCreator.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/chunks/ContinuousTime.h"
#include "nodes/records/CoreWaves.h"

namespace vexal {

using detail::H5Handle;
using detail::throwH5;

namespace {

// The chunk header as readers find it in the file. The members follow their names alphabetically; the
// holes (bytes 4-7, 16-23, 52-55, 65-67, 108-111, 148-151, 169-171) carry no value and are written as 0.
struct ChunkHeaderRecord {
  uint32_t activerow;
  double bandwidth;
  // Holds bytes 16 to 23 so that `center` starts at 24. It has no row in the member table, so the
  // HDF5 type does not name it.
  uint64_t unused16;
  double center;
  uint64_t changedtimestamp;
  uint64_t chunksizebytes;
  uint32_t color;
  uint64_t createdtimestamp;
  uint8_t dataloss;
  uint32_t flags;
  double gridcoldelta;
  double gridcoloffset;
  uint32_t gridcols;
  uint32_t griddirection;
  uint32_t gridmode;
  uint32_t gridoperation;
  uint32_t gridrepetitions;
  double gridrowdelta;
  double gridrowoffset;
  uint32_t gridrows;
  uint32_t groupindex;
  uint64_t mindelta;
  uint32_t moduleflags;
  // A pointer, not characters: HDF5 takes a variable-length string in memory as a `char*` and
  // follows it during H5Dwrite.
  const char* name;
  double nenbw;
  uint8_t ratechange;
  uint32_t status;
  uint64_t systemtime;
  uint64_t trigger;
  uint64_t triggernumber;
};
// Readers depend on these offsets, so a member added, removed or resized must stop the build
// rather than shift the rest. Without `unused16`, for example, `center` would start at 16 and the
// record would shrink to 192 bytes.
static_assert(sizeof(ChunkHeaderRecord) == 200);
static_assert(offsetof(ChunkHeaderRecord, center) == 24 && offsetof(ChunkHeaderRecord, dataloss) == 64 &&
              offsetof(ChunkHeaderRecord, flags) == 68 && offsetof(ChunkHeaderRecord, name) == 152 &&
              offsetof(ChunkHeaderRecord, ratechange) == 168 && offsetof(ChunkHeaderRecord, triggernumber) == 192);

// The sweeper wave's header as readers find it; bytes 12 to 15 are padding, written as 0.
struct SweeperHeaderRecord {
  uint64_t samplecount;
  uint8_t flags;
  uint8_t sampleformat;
  uint8_t sweepmode;
  uint8_t bandwidthmode;
  uint8_t padding[4];
};
static_assert(sizeof(SweeperHeaderRecord) == 16 && offsetof(SweeperHeaderRecord, bandwidthmode) == 11);

enum class MemberType { U8, U32, U64, F64, AsciiText };

// One row of a member table. `offset` locates the value in the struct and also in the stored
// record, as one HDF5 type serves for both.
struct CompoundMember {
  const char* name;
  std::size_t offset;
  MemberType type;
};

// Stringizes the field, so the C++ field name is also the member name in the file: renaming a
// struct field renames what readers look up.
#define VEXAL_MEMBER(record, field, type)                                                                              \
  CompoundMember { #field, offsetof(record, field), MemberType::type }
// A struct field without a row here is absent from the file's type, and its bytes count as a hole.
constexpr CompoundMember kChunkHeaderMembers[] = {
    VEXAL_MEMBER(ChunkHeaderRecord, activerow, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, bandwidth, F64),
    VEXAL_MEMBER(ChunkHeaderRecord, center, F64),
    VEXAL_MEMBER(ChunkHeaderRecord, changedtimestamp, U64),
    VEXAL_MEMBER(ChunkHeaderRecord, chunksizebytes, U64),
    VEXAL_MEMBER(ChunkHeaderRecord, color, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, createdtimestamp, U64),
    VEXAL_MEMBER(ChunkHeaderRecord, dataloss, U8),
    VEXAL_MEMBER(ChunkHeaderRecord, flags, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, gridcoldelta, F64),
    VEXAL_MEMBER(ChunkHeaderRecord, gridcoloffset, F64),
    VEXAL_MEMBER(ChunkHeaderRecord, gridcols, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, griddirection, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, gridmode, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, gridoperation, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, gridrepetitions, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, gridrowdelta, F64),
    VEXAL_MEMBER(ChunkHeaderRecord, gridrowoffset, F64),
    VEXAL_MEMBER(ChunkHeaderRecord, gridrows, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, groupindex, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, mindelta, U64),
    VEXAL_MEMBER(ChunkHeaderRecord, moduleflags, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, name, AsciiText),
    VEXAL_MEMBER(ChunkHeaderRecord, nenbw, F64),
    VEXAL_MEMBER(ChunkHeaderRecord, ratechange, U8),
    VEXAL_MEMBER(ChunkHeaderRecord, status, U32),
    VEXAL_MEMBER(ChunkHeaderRecord, systemtime, U64),
    VEXAL_MEMBER(ChunkHeaderRecord, trigger, U64),
    VEXAL_MEMBER(ChunkHeaderRecord, triggernumber, U64),
};
constexpr CompoundMember kSweeperHeaderMembers[] = {
    VEXAL_MEMBER(SweeperHeaderRecord, samplecount, U64),  VEXAL_MEMBER(SweeperHeaderRecord, flags, U8),
    VEXAL_MEMBER(SweeperHeaderRecord, sampleformat, U8),  VEXAL_MEMBER(SweeperHeaderRecord, sweepmode, U8),
    VEXAL_MEMBER(SweeperHeaderRecord, bandwidthmode, U8),
};
#undef VEXAL_MEMBER

// Returns a type the caller owns. Predefined types such as H5T_NATIVE_UINT32 cannot be closed, so
// the handle gets a copy that it may release.
H5Handle memberType(MemberType type) {
  hid_t native = H5T_NATIVE_UINT8;
  switch (type) {
  case MemberType::U8: native = H5T_NATIVE_UINT8; break;
  case MemberType::U32: native = H5T_NATIVE_UINT32; break;
  case MemberType::U64: native = H5T_NATIVE_UINT64; break;
  case MemberType::F64: native = H5T_NATIVE_DOUBLE; break;
  case MemberType::AsciiText: {
    // H5T_C_S1 is a one-character string type; the size H5T_VARIABLE makes it take a
    // null-terminated `char*` of any length.
    H5Handle text(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!text.valid() || H5Tset_size(text.get(), H5T_VARIABLE) < 0) {
      throwH5<HDF5DataTypeException>("Unable to define datatype size to variable");
    }
    return text;
  }
  }
  return H5Handle(H5Tcopy(native), H5Tclose);
}

// Built afresh for every record; the members go in in table order.
template <std::size_t N>
H5Handle makeCompoundType(std::size_t size, const CompoundMember (&members)[N]) {
  H5Handle compound(H5Tcreate(H5T_COMPOUND, size), H5Tclose);
  if (!compound.valid()) throwH5<HDF5DataTypeException>("Unable to create the compound datatype");
  for (const CompoundMember& member : members) {
    // H5Tinsert stores its own copy of the member type, so this handle may close at the end of
    // each turn.
    const H5Handle type = memberType(member.type);
    if (H5Tinsert(compound.get(), member.name, member.offset, type.get()) < 0) {
      throwH5<HDF5DataTypeException>(std::string("Unable to insert the compound member ") + member.name);
    }
  }
  return compound;
}

// Creates the one-element dataset at `path` and writes the record, unless a link is there already.
void writeRecordOnce(hid_t file, const std::string& path, hid_t type, const void* record) {
  // Checked first because H5Dcreate2 fails on a name in use; the older record stays and the new
  // one is dropped without an error.
  if (detail::linkExists(file, path)) return;
  detail::H5ErrorPrintingOff quiet;
  const H5Handle space = detail::makeSimpleSpace(1, false);
  // Default link properties create no missing groups, so the parent group of `path` must exist.
  // The stored type is the same one that describes the struct in memory.
  const H5Handle dataset(H5Dcreate2(file, path.c_str(), type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                         H5Dclose);
  if (!dataset.valid()) throwH5<HDF5DataSetException>(detail::quotedPath("Unable to create the dataset ", path));
  // H5S_ALL twice selects the whole dataset, here one element, so `record` must point to one full
  // struct matching `type`.
  if (H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, record) < 0) {
    throwH5<HDF5DataSetException>("Error during HDF5 Write: ");
  }
}

}  // namespace

// Merges two sources: loss, rate change, minimum delta and trigger are asked of `chunk`, the rest
// is copied from `header`, which must not be null.
void writeChunkHeader(HDF5FileCreator& creator, std::shared_ptr<ChunkHeader> header, const ContinuousTime& chunk,
                      const std::string& groupPath) {
  const ChunkHeader& h = *header;
  // Zeroed first, so that the holes between the members never carry stray memory into the file.
  ChunkHeaderRecord record;
  std::memset(&record, 0, sizeof record);
  record.activerow = h.history_active_row;
  record.bandwidth = h.grid_bandwidth;
  record.center = h.grid_center;
  record.changedtimestamp = h.changed_timestamp;
  record.chunksizebytes = h.chunk_size_bytes;
  record.color = h.history_color;
  record.createdtimestamp = h.created_timestamp;
  record.dataloss = chunk.dataLoss() ? 1 : 0;
  record.flags = h.flags;
  record.gridcoldelta = h.grid_col_delta;
  record.gridcoloffset = h.grid_col_offset;
  record.gridcols = h.grid_columns;
  record.griddirection = h.grid_direction;
  record.gridmode = h.grid_mode;
  record.gridoperation = h.grid_operation;
  record.gridrepetitions = h.grid_repetitions;
  record.gridrowdelta = h.grid_row_delta;
  record.gridrowoffset = h.grid_row_offset;
  record.gridrows = h.grid_rows;
  record.groupindex = h.history_group_index;
  record.mindelta = chunk.minDelta();
  record.moduleflags = h.module_flags;
  // Borrowed, not copied; the `header` parameter shares ownership, so the string is still there
  // during the write below.
  record.name = h.history_name.c_str();
  record.nenbw = h.grid_nenbw;
  record.ratechange = chunk.rateChange() ? 1 : 0;
  record.status = h.history_status;
  record.systemtime = h.system_time;
  record.trigger = chunk.trigger();
  record.triggernumber = h.trigger_number;
  const H5Handle type = makeCompoundType(sizeof(ChunkHeaderRecord), kChunkHeaderMembers);
  writeRecordOnce(creator.openedFile().id(), groupPath + "/chunkheader", type.get(), &record);
}

void writeSweeperHeader(HDF5File& file, const CoreSweeperWave& wave, const std::string& groupPath) {
  const CoreSweeperWave::Header& h = wave.header();
  SweeperHeaderRecord record;
  std::memset(&record, 0, sizeof record);
  // Copied member by member rather than as a block, so the stored layout does not depend on that
  // of `CoreSweeperWave::Header`.
  record.samplecount = h.samplecount;
  record.flags = h.flags;
  record.sampleformat = h.sampleformat;
  record.sweepmode = h.sweepmode;
  record.bandwidthmode = h.bandwidthmode;
  const H5Handle type = makeCompoundType(sizeof(SweeperHeaderRecord), kSweeperHeaderMembers);
  writeRecordOnce(file.id(), groupPath + "/sweeperheader", type.get(), &record);
}

}  // namespace vexal
