/*
 * Joins a staged file, a counting buffer and a stream on top of it. Records go through the stream,
 * while `skip` leaves a gap that `writeAt` fills later. `commit` must come last, since it closes
 * the descriptor.
 */
#include "fileformats/common/ReplacingFile.h"

#include "fileformats/common/FdStreamBuffer.h"
#include "foundation/utilities/FileError.h"

#include <cerrno>

namespace vexal {

namespace {

// Small writes collect in 4,096 bytes; large ones go straight through.
constexpr std::size_t kBufferSize = 4096;

}  // namespace

ReplacingFile::ReplacingFile(std::string path)
    : staged_(std::move(path)),
      buffer_(std::make_unique<FdStreamBuffer>(staged_.takeDescriptor(), kBufferSize)),
      stream_(std::make_unique<std::ostream>(buffer_.get())) {}

ReplacingFile::~ReplacingFile() = default;

std::ostream& ReplacingFile::stream() { return *stream_; }

uint64_t ReplacingFile::position() const { return buffer_->position(); }

void ReplacingFile::skip(uint64_t count) {
  if (!buffer_->skip(count)) throwFileError("write", staged_.path(), buffer_->error());
}

void ReplacingFile::writeAt(uint64_t offset, const void* data, uint64_t count) {
  if (!buffer_->writeAt(offset, static_cast<const char*>(data), count))
    throwFileError("write", staged_.path(), buffer_->error());
}

uint64_t ReplacingFile::commit() {
  const bool flushed = buffer_->flushAll() && !stream_->fail();
  // Closed even when the flush failed, so the descriptor is released before the error is raised.
  const bool closed = buffer_->close();
  // The stream can fail without a system error in the buffer; `EIO` then stands in, as 0 would
  // read as success.
  if (!flushed || !closed) throwFileError("write", staged_.path(), buffer_->error() != 0 ? buffer_->error() : EIO);
  staged_.commit();
  return buffer_->position();
}

}  // namespace vexal
