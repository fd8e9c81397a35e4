// How a save is to be written: file format, CSV options, target directory and save mode.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// The settings of one save. `format` 0 MAT, 1 CSV, 2 ZView, 3 SXM, 4 HDF5. `mode` 0 single save, 1 single
/// save of the selected chunks, 2 continue a streaming series, 3 start a streaming series. A non-zero
/// `passFileCounter` lets the HDF5 writer number its files from the series' running count.
struct FileFormatProperties {
  enum Format : int32_t { kMat = 0, kCsv = 1, kZView = 2, kSxm = 3, kHdf5 = 4 };
  enum Mode : int32_t { kSingle = 0, kSelected = 1, kContinueSeries = 2, kStartSeries = 3 };

  FileFormatProperties() = default;
  FileFormatProperties(int32_t format, std::string csvSeparator, std::string csvLocale, std::string directory)
      : format(format),
        csvSeparator(std::move(csvSeparator)),
        csvLocale(std::move(csvLocale)),
        directory(std::move(directory)) {}

  /// Modes 2 and 3 form a streaming series in one save directory.
  bool streamingSeries() const { return mode == kContinueSeries || mode == kStartSeries; }

  int32_t format = kMat;
  std::string csvSeparator;
  std::string csvLocale;
  /// The parameter that gave `csvLocale` ("sweep/save/csvlocale"), named by a save that finds no locale of
  /// that name; empty for none.
  std::string csvLocaleParameter;
  std::string directory;
  int32_t mode = kSingle;
  int32_t passFileCounter = 0;
};

}  // namespace vexal
