// Test helpers: reading elements back from bytes, and typed access to what was read.
#pragma once

#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileformats/mat/MATArray.h"
#include "fileformats/mat/MATContainers.h"
#include "fileformats/mat/MATFileHeader.h"
#include "fileformats/mat/MATReader.h"
#include "fileformats/mat/MATString.h"
#include "fileformats/mat/MATSubElements.h"
#include "fileformats/mat/support/MatBytes.h"

namespace vexal::test {

/// Every element of `bytes`, read one after the other from the start.
inline std::vector<std::shared_ptr<MATBase>> readElements(const Bytes& bytes, std::size_t offset = 0) {
  std::istringstream in(std::string(bytes.begin() + offset, bytes.end()));
  std::vector<std::shared_ptr<MATBase>> elements;
  while (in.peek() != std::char_traits<char>::eof()) elements.push_back(readElement(in));
  return elements;
}

/// The variables of a whole file: the elements after its 128-byte header.
inline std::vector<std::shared_ptr<MATBase>> readFileElements(const Bytes& file) {
  return readElements(file, kMATHeaderSize);
}

template <typename T>
T& as(const std::shared_ptr<MATBase>& element) {
  auto* typed = dynamic_cast<T*>(element.get());
  if (!typed) throw std::runtime_error("element of another class");
  return *typed;
}

inline const std::string& nameOf(const std::shared_ptr<MATBase>& element) {
  return as<MATName>(element->children.at(2)).name;
}

inline std::pair<int32_t, int32_t> dimsOf(const std::shared_ptr<MATBase>& element) {
  const auto& d = as<MATDimension>(element->children.at(1));
  return {d.rows, d.columns};
}

inline uint32_t flagsOf(const std::shared_ptr<MATBase>& element) { return as<MATFlags>(element->children.at(0)).flags; }

/// The field `name` of struct element `index` of a struct that was read or built.
inline std::shared_ptr<MATBase> field(const std::shared_ptr<MATBase>& structElement, const std::string& name,
                                      uint64_t index = 0) {
  const auto& s = as<MATStruct>(structElement);
  const auto& names = as<MATFieldNames>(s.children.at(4)).names;
  for (uint64_t f = 0; f < names.size(); ++f)
    if (names[f] == name) return s.children.at(s.headerCount + index * names.size() + f);
  throw std::runtime_error("no field " + name);
}

inline std::vector<std::string> fieldNamesOf(const std::shared_ptr<MATBase>& structElement) {
  return as<MATFieldNames>(structElement->children.at(4)).names;
}

/// The text of a character array.
inline std::string textOf(const std::shared_ptr<MATBase>& element) {
  const auto& s = as<MATString>(element);
  return std::string(s.data.begin(), s.data.end());
}

}  // namespace vexal::test
