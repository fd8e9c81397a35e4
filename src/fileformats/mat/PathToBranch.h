// Splitting a node path into the steps of a branch of a `mattree`.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

#include "fileformats/mat/Mattree.h"

namespace vexal {

/// The steps of `path`: every non-empty element between "/" is a field name (with "." made "_" when
/// `replaceDots`) whose cell index is the number element just before it, or 0. With `parseIndices`,
/// elements of decimal digits are such numbers (at most 4294967295, else std::out_of_range "stoul
/// argument out of range") and a trailing number becomes the step ("value", number); without it
/// every element is a field name with index 0.
template <typename T>
std::deque<typename mattree<T>::keyind> pathToBranch(const std::string& path, bool parseIndices, bool replaceDots) {
  std::deque<typename mattree<T>::keyind> steps;
  uint64_t index = 0;
  bool numberSeen = false;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::string element = path.substr(begin, end - begin);
    begin = end + 1;
    if (element.empty()) continue;
    if (parseIndices && element.find_first_not_of("0123456789") == std::string::npos) {
      uint64_t number = 0;
      for (char digit : element) {
        number = number * 10 + static_cast<uint64_t>(digit - '0');
        if (number > 4294967295u) throw std::out_of_range("stoul argument out of range");
      }
      index = number;
      numberSeen = true;
      continue;
    }
    if (replaceDots)
      for (char& c : element)
        if (c == '.') c = '_';
    steps.push_back({std::move(element), index});
    index = 0;
    numberSeen = false;
  }
  if (numberSeen) steps.push_back({"value", index});
  return steps;
}

}  // namespace vexal
