// Filling one array per sample field from a chunk's samples in one sweep (private to the record builders).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "foundation/logging/Logging.h"
#include "nodes/chunks/SampleStorage.h"
#include "python/BigArrays.h"
#include "python/NumpyApi.h"
#include "python/RecordShape.h"

namespace vexal::python {

/// One field of a sample record: its key and how to read its value of type `Out` from a sample.
template <typename Out, typename Get>
struct Field {
  using Value = Out;
  const char* key;
  Get get;
};

template <typename Out, typename Get>
constexpr Field<Out, Get> field(const char* key, Get get) {
  return {key, get};
}

/// A field that is a data member, published with the member's own type.
template <typename Sample, typename Member>
constexpr auto field(const char* key, Member Sample::*member) {
  auto get = [member](const Sample& s) { return s.*member; };
  return Field<Member, decltype(get)>{key, get};
}

namespace detail {

// Samples are taken in blocks that stay in cache while each field's array is written in turn,
// so every array is written as one sequential stream.
inline constexpr std::size_t kFillBlock = 1024;

// Writes the field of samples [first, last) into its array `out` of `elements` values. A big array's
// values are collected in a block in the first-level cache and copied past the caches: the array's fresh
// memory is then written without being read first.
template <typename T, typename F>
void fillRange(const T* samples, std::size_t first, std::size_t last, void* out, std::size_t elements, const F& f) {
  using Value = typename F::Value;
  auto* to = static_cast<Value*>(out);
  if (elements * sizeof(Value) < kBigArrayBytes) {
    for (std::size_t k = first; k < last; ++k) to[k] = static_cast<Value>(f.get(samples[k]));
    return;
  }
  alignas(64) Value block[kFillBlock];
  for (std::size_t k = first; k < last; ++k) block[k - first] = static_cast<Value>(f.get(samples[k]));
  copyPastCaches(to + first, block, (last - first) * sizeof(Value));
}

}  // namespace detail

/// New arrays of the record's shape, one per field, element k holding the field of sample k.
///
/// The shape may come from a grid that does not match the sample count: samples beyond the grid are
/// left out (and logged), grid cells without a sample hold the fields of a default sample, so no
/// array is ever written past its end or left with unwritten elements.
template <typename T, typename... F>
std::array<py::object, sizeof...(F)> fieldArrays(const SampleVector<T>& samples, const RecordShape& shape,
                                                 const F&... fields) {
  std::array<py::object, sizeof...(F)> arrays{shape.newArray(numpyType<typename F::Value>())...};
  std::array<void*, sizeof...(F)> out;
  for (std::size_t i = 0; i < arrays.size(); ++i)
    out[i] = PyArray_DATA(reinterpret_cast<PyArrayObject*>(arrays[i].ptr()));

  const std::size_t elements = shape.elementCount();
  const std::size_t filled = std::min(samples.size(), elements);
  if (filled < samples.size()) {
    VEXAL_LOG(warning) << "Grid of " << shape.dims[0] << " x " << shape.dims[1] << " holds only " << elements
                       << " of the chunk's " << samples.size() << " samples; the others are left out.";
  }
  for (std::size_t first = 0; first < filled; first += detail::kFillBlock) {
    const std::size_t last = std::min(filled, first + detail::kFillBlock);
    std::size_t i = 0;
    (detail::fillRange(samples.data(), first, last, out[i++], elements, fields), ...);
  }
  finishCopies();
  if (filled < elements) {
    const T empty{};
    std::size_t i = 0;
    ((std::fill_n(static_cast<typename F::Value*>(out[i++]) + filled, elements - filled,
                  static_cast<typename F::Value>(fields.get(empty)))),
     ...);
  }
  return arrays;
}

/// Inserts the arrays under their fields' keys, in field order.
template <typename... F>
void insertFields(py::dict& record, const std::array<py::object, sizeof...(F)>& arrays, const F&... fields) {
  std::size_t i = 0;
  ((record[fields.key] = arrays[i++]), ...);
}

}  // namespace vexal::python
