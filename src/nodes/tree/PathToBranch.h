// Splitting a node path into the field and cell steps of a `mattree`.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

#include "nodes/tree/Mattree.h"

namespace vexal {

namespace detail {

inline bool isDecimalNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A path index must fit 32 bits; larger numbers fail as a string-to-unsigned conversion would.
inline uint64_t pathIndex(const std::string& digits) {
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) throw std::out_of_range("stoul argument out of range");
  }
  return value;
}

}  // namespace detail

/// The steps of `path`: every non-numeric element is a field name whose cell index is the number just
/// before it (0 when none); a trailing number gives a step named "value". With `parseIndices` false
/// every element is a field name; with `replaceDots` every '.' in a name becomes '_'.
template <typename T>
std::deque<typename mattree<T>::keyind> pathToBranch(const std::string& path, bool parseIndices, bool replaceDots) {
  std::deque<typename mattree<T>::keyind> steps;
  uint64_t index = 0;
  bool numberLast = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty()) continue;
    if (parseIndices && detail::isDecimalNumber(element)) {
      index = detail::pathIndex(element);
      numberLast = true;
      continue;
    }
    if (replaceDots)
      for (char& c : element)
        if (c == '.') c = '_';
    steps.push_back({std::move(element), index});
    index = 0;
    numberLast = false;
  }
  if (numberLast) steps.push_back({"value", index});
  return steps;
}

}  // namespace vexal
