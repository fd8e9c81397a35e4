// The one-record compound datasets of a node group: "chunkheader" of module results and "sweeperheader".
#pragma once

#include <memory>
#include <string>

namespace vexal {

class ContinuousTime;
class CoreSweeperWave;
class HDF5File;
class HDF5FileCreator;
struct ChunkHeader;

/// Stores the chunk's header, with the chunk's loss and rate-change flags, minimum time-stamp delta and
/// trigger, as the 200-byte compound record "chunkheader" below `groupPath`; a group that has one keeps it.
void writeChunkHeader(HDF5FileCreator& creator, std::shared_ptr<ChunkHeader> header, const ContinuousTime& chunk,
                      const std::string& groupPath);

/// Stores the wave's sample count and mode bytes as the 16-byte compound record "sweeperheader" below
/// `groupPath`, which must exist; a group that has one keeps it.
void writeSweeperHeader(HDF5File& file, const CoreSweeperWave& wave, const std::string& groupPath);

}  // namespace vexal
