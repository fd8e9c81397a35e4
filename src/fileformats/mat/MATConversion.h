// Building blocks of the node-data conversions: grid shapes, column arrays, rows and record structs.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileformats/mat/MATArray.h"
#include "fileformats/mat/MATContainers.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/qvData.h"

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
void forEachGridSample(const SampleVector<S>& samples, GridShape shape, Visit&& visit) {
  if (shape.rows <= 1) {
    for (const S& sample : samples) visit(sample);
    return;
  }
  for (uint64_t i = 0; i < shape.columns; ++i)
    for (uint64_t j = 0; j < shape.rows; ++j) visit(samples[j * shape.columns + i]);
}

/// The byte offset of a member within its record.
template <typename S, typename V>
uint64_t memberOffset(V S::*member) {
  const S probe{};
  return static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(&(probe.*member)) -
                               reinterpret_cast<const uint8_t*>(&probe));
}

/// The field at `offset` of every sample, read where the samples lie.
template <typename S, typename V>
MATRecordField recordField(const SampleVector<S>& samples, uint64_t offset, const std::shared_ptr<const void>& owner) {
  return {owner, reinterpret_cast<const uint8_t*>(samples.data()), sizeof(S), offset, samples.size(), sizeof(V)};
}

/// A column of one sample field of type `V`.
template <typename S, typename V>
struct Column {
  const char* name;
  V S::*member;
  std::vector<V> values;

  void add(const S& sample) { values.push_back(sample.*member); }
  MATElement finish(GridShape shape) { return makeArray<V>(shape.rows, shape.columns, std::move(values)); }
  MATElement reference(GridShape shape, const SampleVector<S>& samples, const std::shared_ptr<const void>& owner) {
    return std::make_shared<MATArray<V>>("", shape.rows, shape.columns,
                                         static_cast<MATArrayType_enum>(MATTypeOf<V>::arrayClass),
                                         recordField<S, V>(samples, memberOffset(member), owner));
  }
};

/// A column of a complex value held as two double fields (the real part first); without samples the
/// array is a plain, non-complex one.
template <typename S>
struct ComplexColumn {
  const char* name;
  uint64_t realOffset;
  uint64_t imagOffset;
  std::vector<double> real;
  std::vector<double> imag;

  void add(const S& sample) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sample);
    double part;
    std::memcpy(&part, bytes + realOffset, sizeof part);
    real.push_back(part);
    std::memcpy(&part, bytes + imagOffset, sizeof part);
    imag.push_back(part);
  }
  MATElement finish(GridShape shape) {
    return makeComplexArray<double>(shape.rows, shape.columns, std::move(real), std::move(imag));
  }
  MATElement reference(GridShape shape, const SampleVector<S>& samples, const std::shared_ptr<const void>& owner) {
    return std::make_shared<MATArray<double>>("", shape.rows, shape.columns, mxDOUBLE_CLASS,
                                              recordField<S, double>(samples, realOffset, owner),
                                              recordField<S, double>(samples, imagOffset, owner));
  }
};

template <typename S, typename V>
Column<S, V> column(const char* name, V S::*member) {
  return {name, member, {}};
}
/// The complex member's two parts.
template <typename S>
ComplexColumn<S> complexColumn(const char* name, std::complex<double> S::*member) {
  const uint64_t offset = memberOffset(member);
  return {name, offset, offset + sizeof(double), {}, {}};
}
/// Two double members as the real and imaginary part.
template <typename S>
ComplexColumn<S> complexColumn(const char* name, double S::*realMember, double S::*imagMember) {
  return {name, memberOffset(realMember), memberOffset(imagMember), {}, {}};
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

/// Appends each column's name and array. With an `owner` of the samples, one-row columns read their
/// values from the samples when they are written; otherwise every column is filled from the samples in
/// one pass, in the order of the shape.
template <typename S, typename... Columns>
void appendColumns(const SampleVector<S>& samples, GridShape shape, const std::shared_ptr<const void>& owner,
                   std::vector<std::string>& names, std::vector<MATElement>& values, Columns&&... columns) {
  (names.emplace_back(columns.name), ...);
  if (owner && shape.rows == 1 && !samples.empty()) {
    (values.push_back(columns.reference(shape, samples, owner)), ...);
    return;
  }
  (reserveColumn(columns, shape.rows * shape.columns), ...);
  forEachGridSample(samples, shape, [&](const S& sample) { (columns.add(sample), ...); });
  (values.push_back(columns.finish(shape)), ...);
}

/// The struct of column arrays of a sample chunk; with an `owner` of the chunk, one-row columns read
/// their values from the chunk when written instead of holding copies.
MATElement sampleColumns(const qvDataChunk<CoreDemodSample>& chunk, const std::shared_ptr<const void>& owner);
MATElement sampleColumns(const qvDataChunk<CoreAuxInSample>& chunk, const std::shared_ptr<const void>& owner);
MATElement sampleColumns(const qvDataChunk<CoreComplex>& chunk, const std::shared_ptr<const void>& owner);
MATElement sampleColumns(const qvDataChunk<CoreCounterSample>& chunk, const std::shared_ptr<const void>& owner);
MATElement sampleColumns(const qvDataChunk<CoreDioSample>& chunk, const std::shared_ptr<const void>& owner);
MATElement sampleColumns(const qvDataChunk<CoreDouble>& chunk, const std::shared_ptr<const void>& owner);
MATElement sampleColumns(const qvDataChunk<CoreImpedanceSample>& chunk, const std::shared_ptr<const void>& owner);
MATElement sampleColumns(const qvDataChunk<CoreInteger>& chunk, const std::shared_ptr<const void>& owner);
MATElement sampleColumns(const qvDataChunk<CoreTriggerSample>& chunk, const std::shared_ptr<const void>& owner);

}  // namespace vexal::detail
