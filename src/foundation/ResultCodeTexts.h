// The transcribed table of result-code texts (generated data, see tools/gen/result_codes.tsv).
#pragma once

#include <cstdint>
#include <span>

namespace vexal::detail {

/// One entry of the result-code text table: a code and its text for callers.
struct ResultCodeText {
  int32_t code;
  const char* text;
};

/// Every code that has a text of its own, in ascending order of code.
extern const std::span<const ResultCodeText> resultCodeTextTable;

}  // namespace vexal::detail
