// The stream through which the saver writes a MAT file, with the data of record-field arrays filled last.
#pragma once

#include <cstdint>
#include <vector>

#include "fileformats/mat/MATArray.h"

namespace vexal {

class ReplacingFile;

/// Writes a MAT file front to back, except for the data of arrays that read their values from records:
/// their bytes are skipped when the array is written and filled afterwards, in one pass over each array
/// of records for all its fields, so that the records are read once and never copied whole.
class MATFileStream final : public MATDeferringStream {
 public:
  explicit MATFileStream(ReplacingFile& file);

  void defer(const MATRecordField& field) override;
  /// Writes the values of every field left so far.
  void fillDeferred();

 private:
  struct Region {
    uint64_t offset;
    MATRecordField field;
  };

  /// Fills the regions of `fields` fields that share their records, in one pass over the records, in rounds: from
  /// the second round on, a thread of its own gathers the next round while this one writes.
  void fillFromRecords(const Region* regions, std::size_t fields);

  ReplacingFile& file_;
  std::vector<Region> regions_;
};

}  // namespace vexal
