// An output file that replaces its target only once it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "foundation/utilities/StagedFile.h"

namespace vexal {

class FdStreamBuffer;

/// Writes to a new temporary file beside `path` (a `StagedFile`), through a 4,096-byte buffer, and renames
/// it to `path` in `commit`; until then an earlier file of that name stays untouched, and a file that is
/// never committed is removed. Every failure to open, write, close or rename raises `QVAPIException` with the
/// path and the system's reason.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  std::ostream& stream();
  /// The offset at which the stream writes next.
  uint64_t position() const;
  /// Moves the stream `count` bytes on, leaving them to `writeAt`.
  void skip(uint64_t count);
  /// Writes `count` bytes at `offset`, outside the stream's sequence (into bytes skipped before).
  void writeAt(uint64_t offset, const void* data, uint64_t count);
  /// Flushes and closes the temporary file and renames it to the target path; the file's size.
  uint64_t commit();

 private:
  // Declared first, so the descriptor is closed before an uncommitted file is removed.
  StagedFile staged_;
  std::unique_ptr<FdStreamBuffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace vexal
