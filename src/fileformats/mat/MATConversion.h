// Building blocks of the node-data conversions: grid shapes, column arrays, rows and record structs.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileformats/mat/MATArray.h"
#include "fileformats/mat/MATContainers.h"
#include "nodes/chunks/ChunkHeader.h"

namespace vexal::detail {

using MATElement = std::shared_ptr<MATBase>;

/// The rows and columns of the column arrays of one chunk.
struct GridShape {
  uint64_t rows = 0;
  uint64_t columns = 0;
};

/// The chunk's grid when its rows x columns equal the sample count, else one row of the samples
/// (0 x 0 without samples).
GridShape gridShape(const ChunkHeader& header, uint64_t samples);
/// One row of the samples, also when there are none (1 x 0).
inline GridShape rowShape(uint64_t samples) { return {1, samples}; }

/// A chunk's header, or a default one for a chunk that has none.
const ChunkHeader& headerOf(const std::shared_ptr<ChunkHeader>& header);

/// The empty placeholder matrix.
MATElement placeholder();

template <typename T>
MATElement makeArray(uint64_t rows, uint64_t columns, std::vector<T>&& values) {
  return std::make_shared<MATArray<T>>("", rows, columns, static_cast<MATArrayType_enum>(MATTypeOf<T>::arrayClass),
                                       std::move(values));
}

template <typename T>
MATElement makeComplexArray(uint64_t rows, uint64_t columns, std::vector<T>&& real, std::vector<T>&& imag) {
  return std::make_shared<MATArray<T>>("", rows, columns, static_cast<MATArrayType_enum>(MATTypeOf<T>::arrayClass),
                                       std::move(real), std::move(imag));
}

/// A 1 x m row of copies of the values.
template <typename Range>
MATElement makeRow(const Range& values) {
  using T = std::decay_t<decltype(*std::begin(values))>;
  std::vector<T> copy(std::begin(values), std::end(values));
  const uint64_t count = copy.size();
  return makeArray<T>(1, count, std::move(copy));
}

/// A 1 x 1 struct with the given fields in order.
MATElement recordStruct(const std::vector<std::string>& names, std::vector<MATElement>&& values);

/// A 1 x n struct array named `name`; `fill(k)` gives the field values of element k in field order.
template <typename Fill>
MATElement structArray(const std::string& name, const std::vector<std::string>& names, uint64_t count, Fill&& fill) {
  auto result = std::make_shared<MATStruct>(name, 1, count, names);
  for (uint64_t k = 0; k < count; ++k) {
    std::vector<MATElement> values = fill(k);
    for (uint64_t f = 0; f < values.size(); ++f) result->setField(0, k, f, std::move(values[f]));
  }
  return result;
}

/// Calls `visit` with the samples in the column-major order of the arrays of `shape`: sample j x columns
/// + i becomes element (j, i).
template <typename S, typename Visit>
void forEachGridSample(const std::vector<S>& samples, GridShape shape, Visit&& visit) {
  if (shape.rows <= 1) {
    for (const S& sample : samples) visit(sample);
    return;
  }
  for (uint64_t i = 0; i < shape.columns; ++i)
    for (uint64_t j = 0; j < shape.rows; ++j) visit(samples[j * shape.columns + i]);
}

/// A column of one sample field of type `V`, read by `get`.
template <typename V, typename Get>
struct Column {
  const char* name;
  Get get;
  std::vector<V> values;

  template <typename S>
  void add(const S& sample) {
    values.push_back(static_cast<V>(get(sample)));
  }
  MATElement finish(GridShape shape) { return makeArray<V>(shape.rows, shape.columns, std::move(values)); }
};

/// A column of one complex sample field; without samples the array is a plain, non-complex one.
template <typename Get>
struct ComplexColumn {
  const char* name;
  Get get;
  std::vector<double> real;
  std::vector<double> imag;

  template <typename S>
  void add(const S& sample) {
    const std::complex<double> value = get(sample);
    real.push_back(value.real());
    imag.push_back(value.imag());
  }
  MATElement finish(GridShape shape) {
    return makeComplexArray<double>(shape.rows, shape.columns, std::move(real), std::move(imag));
  }
};

template <typename V, typename Get>
Column<V, Get> column(const char* name, Get get) {
  return {name, get, {}};
}
template <typename Get>
ComplexColumn<Get> complexColumn(const char* name, Get get) {
  return {name, get, {}, {}};
}

template <typename C>
void reserveColumn(C& c, uint64_t count) {
  if constexpr (requires { c.values; })
    c.values.reserve(count);
  else {
    c.real.reserve(count);
    c.imag.reserve(count);
  }
}

/// Fills every column from the samples in one pass and appends each column's name and array.
template <typename S, typename... Columns>
void appendColumns(const std::vector<S>& samples, GridShape shape, std::vector<std::string>& names,
                   std::vector<MATElement>& values, Columns&&... columns) {
  (reserveColumn(columns, shape.rows * shape.columns), ...);
  forEachGridSample(samples, shape, [&](const S& sample) { (columns.add(sample), ...); });
  (names.emplace_back(columns.name), ...);
  (values.push_back(columns.finish(shape)), ...);
}

}  // namespace vexal::detail
