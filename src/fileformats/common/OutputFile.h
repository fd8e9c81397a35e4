// An output file of a numbered save series: opened truncating or appending, its size always known.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vexal {

class FdStreamBuffer;
class StagedFile;

/// One open output file. Its position is counted, not asked of the system, so a writer can test its size
/// after every record. Opening, writing and closing check the system's answer: a failure raises
/// `QVAPIException` with the path and the reason, so no record is lost without an error. A file that is
/// made new (or that replaces the file of its name) is written under a temporary name and appears under
/// its own name only when it is closed without a failure (`StagedFile`); a file that is appended to is
/// written in place, so the records it held stay where readers find them.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Opens `path` for writing: a new file when there is none, or one that replaces an existing file when
  /// `truncate` is set; else the existing file to append to. What is not a file (a device) is written in
  /// place, emptied when `truncate` is set.
  void open(const std::string& path, bool truncate);
  bool isOpen() const { return buffer_ != nullptr; }

  /// The open file's stream; only while `isOpen`.
  std::ostream& stream() { return *stream_; }
  void write(std::string_view text) { stream_->write(text.data(), static_cast<std::streamsize>(text.size())); }
  /// The file's size once everything written so far is on disk.
  uint64_t position() const;
  /// Raises the error of a write that failed since the file was opened.
  void check() const;
  /// Hands what is buffered to the system and raises a failure.
  void flush();
  /// Flushes and closes the file, and gives a new file its name; raises a failure after the file is closed
  /// (a new file is then removed). The file's size.
  uint64_t close();
  /// Closes the file without reporting a failure, removing a new file: for the way out of an error that is
  /// already reported.
  void abandon();

 private:
  std::string path_;
  // Set while a new file is written; declared before the buffer, whose descriptor is closed first.
  std::unique_ptr<StagedFile> staged_;
  std::unique_ptr<FdStreamBuffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace vexal
