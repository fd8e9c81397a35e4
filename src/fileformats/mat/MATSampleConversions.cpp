// Sample chunks into MAT structs of column arrays, and per-sample struct arrays for replies and tree changes.
#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATInterface.h"

#include <tuple>
#include <utility>

#include "nodes/records/RecordFields.h"

namespace vexal {

using detail::column;
using detail::complexColumn;
using detail::GridShape;
using detail::MATElement;

namespace {

// A struct of the chunk's header, the given column arrays and, when `withTime`, the chunk's "time".
template <typename S, typename... Columns>
MATElement columnStruct(const qvDataChunk<S>& chunk, const std::shared_ptr<const void>& owner, GridShape shape,
                        bool withTime, Columns&&... columns) {
  // Names and values grow side by side and are matched by position, so a push to one needs a push
  // to the other in the same place. The header comes first, then the columns, then "time" when it
  // is asked for.
  std::vector<std::string> names{"header"};
  std::vector<MATElement> values{MATInterface::headerStruct(detail::headerOf(chunk.header))};
  detail::appendColumns(chunk.samples, shape, owner, names, values, std::forward<Columns>(columns)...);
  if (withTime) {
    names.emplace_back("time");
    values.push_back(MATInterface::timeStruct(chunk));
  }
  return detail::recordStruct(names, std::move(values));
}

template <typename S>
GridShape gridOf(const qvDataChunk<S>& chunk) {
  // The sample count goes in beside the header because the shape has to cover the samples actually
  // held in the chunk.
  return detail::gridShape(detail::headerOf(chunk.header), chunk.samples.size());
}

// The MAT column of the field at position I of a tabled record, none where the field has no MAT column.
template <typename S, std::size_t I>
auto tableColumnAt() {
  constexpr const auto& f = fieldAt<S, I>;
  if constexpr (f.mat.name == nullptr) {
    return std::tuple<>();
  } else if constexpr (f.mat.imaginaryField == nullptr) {
    return std::tuple(column(f.mat.name, f.member));
  } else {
    // The table names the imaginary part as another field of the same record, and its index is
    // looked up at compile time. The two members become one complex column under the real field's
    // name. If the imaginary field had a MAT name of its own, it would also appear as a separate
    // column.
    return std::tuple(complexColumn(f.mat.name, f.member, fieldAt<S, fieldIndex<S>(f.mat.imaginaryField)>.member));
  }
}

template <typename S, std::size_t... I>
auto tableColumnsAt(std::index_sequence<I...>) {
  // Joining tuples of zero or one column keeps the order of I. With three fields of which the
  // second has no MAT name, the result holds two columns, from fields 0 and 2.
  return std::tuple_cat(tableColumnAt<S, I>()...);
}

// The struct of a tabled record's MAT columns, in table order.
template <typename S>
MATElement tableColumns(const qvDataChunk<S>& chunk, const std::shared_ptr<const void>& owner, GridShape shape,
                        bool withTime) {
  // The columns have different types, so they travel as a tuple and are unpacked here into the
  // argument pack of columnStruct. The index sequence runs from 0 to kFieldCount - 1, so a field
  // added to the table reaches the struct without a change here.
  return std::apply(
      [&](auto&&... columns) { return columnStruct(chunk, owner, shape, withTime, std::move(columns)...); },
      tableColumnsAt<S>(std::make_index_sequence<kFieldCount<S>>{}));
}

// A row of the bytes of a text, unchanged: no character conversion, no terminating NUL.
MATElement byteRow(const std::string& text) { return detail::makeRow(std::vector<uint8_t>(text.begin(), text.end())); }

}  // namespace

MATElement detail::sampleColumns(const qvDataChunk<CoreDemodSample>& chunk, const std::shared_ptr<const void>& owner) {
  // The overloads differ in just two choices: where the shape comes from, and whether a "time"
  // struct is added at the end.
  return tableColumns(chunk, owner, gridOf(chunk), true);
}

MATElement detail::sampleColumns(const qvDataChunk<CoreAuxInSample>& chunk, const std::shared_ptr<const void>& owner) {
  return tableColumns(chunk, owner, gridOf(chunk), true);
}

MATElement detail::sampleColumns(const qvDataChunk<CoreComplex>& chunk, const std::shared_ptr<const void>& owner) {
  using S = CoreComplex;
  // The columns are spelled out here instead of being taken from the field table. The value is one
  // member that already holds both parts, so complexColumn gets a single member pointer, where the
  // tabled records pass two.
  return columnStruct(chunk, owner, gridOf(chunk), false, column("timestamp", &S::timestamp),
                      complexColumn("value", &S::value));
}

MATElement detail::sampleColumns(const qvDataChunk<CoreCounterSample>& chunk,
                                 const std::shared_ptr<const void>& owner) {
  // The shape depends on the sample count alone, so grid settings in the chunk header have no
  // effect on counter samples.
  return tableColumns(chunk, owner, detail::rowShape(chunk.samples.size()), false);
}

MATElement detail::sampleColumns(const qvDataChunk<CoreDioSample>& chunk, const std::shared_ptr<const void>& owner) {
  return tableColumns(chunk, owner, gridOf(chunk), true);
}

MATElement detail::sampleColumns(const qvDataChunk<CoreDouble>& chunk, const std::shared_ptr<const void>& owner) {
  // Passing false leaves out the "time" struct, so the result holds the header and the table's
  // columns only.
  return tableColumns(chunk, owner, gridOf(chunk), false);
}

MATElement detail::sampleColumns(const qvDataChunk<CoreImpedanceSample>& chunk,
                                 const std::shared_ptr<const void>& owner) {
  return tableColumns(chunk, owner, gridOf(chunk), true);
}

MATElement detail::sampleColumns(const qvDataChunk<CoreInteger>& chunk, const std::shared_ptr<const void>& owner) {
  return tableColumns(chunk, owner, gridOf(chunk), false);
}

MATElement detail::sampleColumns(const qvDataChunk<CoreTriggerSample>& chunk,
                                 const std::shared_ptr<const void>& owner) {
  // As with counter samples, the shape follows from the number of samples and not from the header.
  return tableColumns(chunk, owner, detail::rowShape(chunk.samples.size()), false);
}

// These constructors pass a null owner, while direct callers of sampleColumns can hand one in. The
// unnamed bool has no effect on the result.
MATInterface::MATInterface(const qvDataChunk<CoreDemodSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreAuxInSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreComplex>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreCounterSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreDioSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreDouble>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreImpedanceSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreInteger>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}
MATInterface::MATInterface(const qvDataChunk<CoreTriggerSample>& chunk, bool)
    : element(detail::sampleColumns(chunk, nullptr)) {}

MATInterface::MATInterface(const qvDataChunk<CoreAsyncReply>& chunk, bool) {
  static const std::vector<std::string> names{"timestamp", "sampletimestamp", "command", "resultcode", "tag"};
  // The lambda is called with a sample index and returns that sample's values in the order of
  // `names`. The two lists are matched by position, so a new field has to go into both at the same
  // place.
  element = detail::structArray("asyncreply", names, chunk.samples.size(), [&](uint64_t k) {
    const CoreAsyncReply& s = chunk.samples[k];
    // The braces turn the command into a 32-bit unsigned value and refuse, at compile time, a
    // source type that might not fit.
    return std::vector<MATElement>{makeScalar(s.timestamp), makeScalar(s.sampletimestamp),
                                   makeScalar(uint32_t{s.command}), makeScalar(s.resultcode), makeScalar(s.tag)};
  });
}

MATInterface::MATInterface(const qvDataChunk<CoreTreeChange>& chunk, bool) {
  static const std::vector<std::string> names{"action", "name"};
  element = detail::structArray("treechange", names, chunk.samples.size(), [&](uint64_t k) {
    const CoreTreeChange& s = chunk.samples[k];
    // The name goes through makeString, unlike the string chunks below, whose text is stored as
    // rows of bytes.
    return std::vector<MATElement>{makeScalar(s.action), makeString(s.name)};
  });
}

MATInterface::MATInterface(const qvDataChunk<CoreString>& chunk, bool) {
  const uint64_t n = chunk.samples.size();
  // Texts differ in length, so they cannot share one rectangular array and go into cells instead.
  // Index k refers to the same sample in both cells, and an empty chunk gives two 1 x 0 cells.
  auto timestamps = std::make_shared<MATCell>("", 1, n);
  auto texts = std::make_shared<MATCell>("", 1, n);
  for (uint64_t k = 0; k < n; ++k) {
    timestamps->setCell(k, makeScalar(chunk.samples[k].timestamp));
    texts->setCell(k, byteRow(chunk.samples[k].value));
  }
  // This struct has just these two fields; unlike the column structs above, it carries no header.
  element = detail::recordStruct({"timestamp", "value"}, {timestamps, texts});
}

MATInterface::MATInterface(const qvDataChunk<std::string>& chunk, bool) {
  // Plain strings have no timestamps, so the element is the cell itself with no struct around it.
  auto texts = std::make_shared<MATCell>("", 1, chunk.samples.size());
  for (uint64_t k = 0; k < chunk.samples.size(); ++k) texts->setCell(k, byteRow(chunk.samples[k]));
  element = texts;
}

MATInterface::MATInterface(const qvDataChunk<uint64_t>& chunk, bool) {
  // The values are copied into a vector of their own, so the array can take it over while the
  // const chunk stays untouched.
  std::vector<uint64_t> values(chunk.samples.begin(), chunk.samples.end());
  element = detail::makeArray<uint64_t>(1, values.size(), std::move(values));
}

}  // namespace vexal
