/*
 * Holds a vector value in shared, immutable byte buffers and converts it to and from typed
 * elements. Blocks go through feedTransfer() into a private transfer, and the visible value
 * changes when that transfer completes, fails or is abandoned. Setters and finished transfers
 * install new buffers rather than writing into old ones, which is what lets copies share them. The
 * element type number decides how the bytes are read, so it has to change together with the data.
 */
#include "nodes/records/CoreVectorData.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/utilities/VectorElementType.h"
#include "nodes/records/ByteLoad.h"

namespace vexal {

namespace {

// An empty buffer instead of a null pointer, so that a value without data can still be
// dereferenced through data() and extraHeader().
std::shared_ptr<const CoreVectorData::Bytes> emptyBytes() { return std::make_shared<const CoreVectorData::Bytes>(); }

// Truncation toward zero to 64 bits, then the low 32 bits; values int64 cannot hold saturate
// instead of being undefined.
int32_t truncateToInt32(double v) {
  // NaN fails both range comparisons below and would otherwise reach the undefined cast.
  if (std::isnan(v)) return 0;
  int64_t wide;
  if (v >= 9.2233720368547758e18)
    wide = std::numeric_limits<int64_t>::max();
  else if (v < -9.2233720368547758e18)
    wide = std::numeric_limits<int64_t>::min();
  else
    wide = static_cast<int64_t>(v);
  // Large values wrap rather than clamp to 32 bits: 3e9 becomes -1294967296. A value saturated at
  // the int64 maximum ends as -1, one saturated at the minimum as 0.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

// Bytes behind the last whole element are ignored: 10 bytes read as uint32_t give 2 elements.
template <typename Element, typename Convert>
void expand(const CoreVectorData::Bytes& bytes, std::vector<int32_t>& out, Convert convert) {
  const std::size_t n = bytes.size() / sizeof(Element);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(convert(detail::loadField<Element>(bytes.data(), i * sizeof(Element))));
}

}  // namespace

CoreVectorData::CoreVectorData() : data_(emptyBytes()), extraHeader_(emptyBytes()) {}

// The transfer is left out on purpose of the list, so a copy taken between two blocks starts with
// a fresh one and can't finish the source's value. A virtual call made here would not reach a
// derived class, so the extra header is not decoded.
CoreVectorData::CoreVectorData(const CoreVectorData& other)
    : timestamp(other.timestamp),
      flags(other.flags),
      elementType(other.elementType),
      extraHeaderInfoHigh(other.extraHeaderInfoHigh),
      data_(other.data_),
      extraHeader_(other.extraHeader_),
      extraHeaderVersion_(other.extraHeaderVersion_) {}

// The element type stays 0, which toIntVector() reads as one unsigned byte per element.
CoreVectorData::CoreVectorData(const std::vector<uint8_t>& bytes)
    : data_(std::make_shared<const Bytes>(bytes)),
      extraHeader_(emptyBytes()) {}

CoreVectorData::CoreVectorData(const std::vector<double>& values) : extraHeader_(emptyBytes()) {
  setDoubleData(values);
}

CoreVectorData& CoreVectorData::operator=(const CoreVectorData& other) {
  timestamp = other.timestamp;
  flags = other.flags;
  elementType = other.elementType;
  extraHeaderInfoHigh = other.extraHeaderInfoHigh;
  extraHeaderVersion_ = other.extraHeaderVersion_;
  data_ = other.data_;
  extraHeader_ = other.extraHeader_;
  // Comes last because an override has to see the new header bytes and version, not the old ones.
  decodeExtraHeader();
  return *this;
}

bool CoreVectorData::assign(const CoreVectorData& other) {
  *this = other;
  return true;
}

std::size_t vectorElementSize(uint32_t elementType) {
  // Numbers from the data server become an enumeration value only inside its range.
  if (elementType > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) return 0;
  return elementTypeSize(static_cast<QVVectorElementType_enum>(elementType));
}

// An unknown type has size 0 and yields 0 elements instead of a division by zero. A partial last
// element is not counted: 20 bytes of doubles give 2.
uint64_t CoreVectorData::elementCount() const {
  const std::size_t size = vectorElementSize(elementType);
  return data_ && size != 0 ? data_->size() / size : 0;
}

bool CoreVectorData::abandonOpenTransfer() {
  if (!transfer_.open()) return false;
  transfer_.ok = false;
  transfer_.complete = false;
  // Assigning new vectors gives the partial blocks' memory back, which clear() would not do.
  transfer_.data = Bytes();
  transfer_.extraHeader = Bytes();
  data_ = emptyBytes();
  extraHeader_ = emptyBytes();
  // Bit 1 makes isValid() false. The time and type below come from the transfer, so the failure is
  // reported for the vector that was cut off.
  flags = 2;
  timestamp = transfer_.timestamp;
  elementType = transfer_.elementType;
  return true;
}

bool CoreVectorData::feedTransfer(const VectorBlock& block) {
  transfer_.addBlock(block);
  // Until the last block arrives, the previous value stays visible and unchanged.
  if (!transfer_.complete) return false;
  if (transfer_.ok) {
    extraHeaderInfoHigh = transfer_.extraHeaderInfoHigh;
    extraHeaderVersion_ = transfer_.extraHeaderVersion;
    // Fresh buffers rather than an exchange with the current ones: those may be shared with values
    // already delivered, which must never change.
    data_ = std::make_shared<const Bytes>(std::move(transfer_.data));
    // Must precede decodeExtraHeader(), which works on the installed header.
    extraHeader_ = std::make_shared<const Bytes>(std::move(transfer_.extraHeader));
    transfer_.data = Bytes();
    transfer_.extraHeader = Bytes();
    transfer_.complete = false;
    transfer_.ok = false;
    flags = 0;
    decodeExtraHeader();
  } else {
    // No new buffers are installed on failure, so check isValid() before using the data.
    flags = 2;
    transfer_.complete = false;
  }
  timestamp = transfer_.timestamp;
  elementType = transfer_.elementType;
  return true;
}

// Unsigned 32-bit values keep their bits, so 4294967295 becomes -1; 64-bit ones keep the low half,
// so 2^32 + 5 becomes 5. Complex and unknown types give an empty vector.
std::vector<int32_t> CoreVectorData::toIntVector() const {
  std::vector<int32_t> out;
  if (!data_) return out;
  const Bytes& b = *data_;
  switch (elementType) {
  case 0: expand<uint8_t>(b, out, [](uint8_t v) { return int32_t{v}; }); break;
  case 1: expand<uint16_t>(b, out, [](uint16_t v) { return int32_t{v}; }); break;
  case 2: expand<uint32_t>(b, out, [](uint32_t v) { return static_cast<int32_t>(v); }); break;
  case 3: expand<uint64_t>(b, out, [](uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }); break;
  case 4: expand<float>(b, out, [](float v) { return truncateToInt32(v); }); break;
  case 5: expand<double>(b, out, [](double v) { return truncateToInt32(v); }); break;
  case 6: expand<int8_t>(b, out, [](int8_t v) { return int32_t{v}; }); break;
  default: break;
  }
  return out;
}

// Each element is a real part followed by an imaginary part, as two floats (type 7) or two doubles
// (type 8). Real types are not widened; they give an empty result.
std::vector<std::complex<double>> CoreVectorData::toComplexVector() const {
  std::vector<std::complex<double>> out;
  if (!data_) return out;
  const Bytes& b = *data_;
  if (elementType == 7) {
    const std::size_t n = b.size() / 8;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      out.emplace_back(detail::loadField<float>(b.data(), 8 * i), detail::loadField<float>(b.data(), 8 * i + 4));
  } else if (elementType == 8) {
    const std::size_t n = b.size() / 16;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      out.emplace_back(detail::loadField<double>(b.data(), 16 * i), detail::loadField<double>(b.data(), 16 * i + 8));
  }
  return out;
}

// Copies nothing: the pointer lives as long as the buffer, so hold a copy of data() if this value
// may be reassigned meanwhile. The count rounds down, so 24 bytes give 1.
std::pair<const std::complex<double>*, std::size_t> CoreVectorData::complexDoubleSpan() const {
  if (!data_) return {nullptr, 0};
  return {reinterpret_cast<const std::complex<double>*>(data_->data()), data_->size() / 16};
}

void CoreVectorData::setComplexData(const std::vector<std::complex<double>>& values) {
  Bytes bytes(values.size() * sizeof(std::complex<double>));
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  data_ = std::make_shared<const Bytes>(std::move(bytes));
  elementType = 8;
}

void CoreVectorData::setDoubleData(const std::vector<double>& values) {
  Bytes bytes(values.size() * sizeof(double));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  data_ = std::make_shared<const Bytes>(std::move(bytes));
  elementType = 5;
}

// For example {1, 2, 3} with scale 0.5 gives the single value (0.5, 1.0). Testing `i + 1` against
// the size avoids the unsigned underflow that `size() - 1` would have on empty input.
std::vector<std::complex<double>> makeScaledComplexPairs(const std::vector<int32_t>& values, double scale) {
  std::vector<std::complex<double>> out;
  out.reserve(values.size() / 2);
  for (std::size_t i = 0; i + 1 < values.size(); i += 2)
    out.emplace_back(static_cast<double>(values[i]) * scale, static_cast<double>(values[i + 1]) * scale);
  return out;
}

}  // namespace vexal
