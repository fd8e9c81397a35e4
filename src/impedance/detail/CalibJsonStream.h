// The values of a JSON text handed one by one to a reader as they are parsed (private to the reader).
#pragma once

#include <string>
#include <string_view>

namespace vexal::detail {

/// What a reader of a calibration text is told, value by value in document order. Keys are those of
/// object members as written; the elements of arrays and the root value have the empty key.
class CalibJsonSink {
 public:
  virtual ~CalibJsonSink() = default;
  /// A scalar: a string without its quotes, a number as written, "true", "false" or "null".
  virtual void scalar(std::string_view key, std::string_view text) = 0;
  /// An object or an array (`array`) begins; its members or elements follow, then `close`.
  virtual void open(std::string_view key, bool array) = 0;
  virtual void close() = 0;
};

/// Whether `json` is one JSON document (Boost.JSON's parser, nesting at most 32 levels, nothing but
/// white space after it); otherwise false with the cause in `error`, the offset of the byte where the
/// text stops being that document included (counted from 0).
bool checkCalibJson(std::string_view json, std::string& error);

/// Hands the values of a text that `checkCalibJson` accepts to `sink`; what the sink throws passes
/// through and ends the reading.
void readCalibJson(std::string_view json, CalibJsonSink& sink);

}  // namespace vexal::detail
