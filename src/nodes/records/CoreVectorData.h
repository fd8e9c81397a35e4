// One complete vector value: element bytes of one element type, an optional extra header and its version.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "nodes/records/RecordTypes.h"
#include "nodes/records/SemVer.h"
#include "nodes/records/VectorTransfer.h"

namespace vexal {

struct VectorBlock;

/// A vector node's value; copies share the byte buffers, which are never written once handed out.
class CoreVectorData {
 public:
  using Bytes = std::vector<uint8_t>;
  using SharedBytes = std::shared_ptr<const Bytes>;

  CoreVectorData();
  CoreVectorData(const CoreVectorData& other);
  explicit CoreVectorData(const std::vector<uint8_t>& bytes);
  explicit CoreVectorData(const std::vector<double>& values);
  /// Shares the other value's buffers, keeps this value's transfer and re-reads the extra header.
  CoreVectorData& operator=(const CoreVectorData& other);
  virtual ~CoreVectorData() = default;

  bool assign(const CoreVectorData& other);

  uint64_t elementCount() const;
  bool isValid() const { return timestamp != 0 && (flags & 0x2) == 0; }

  /// Ends a transfer whose blocks have begun and not finished (its last block will not come: another
  /// vector begins, or its request was answered) as a failed value: flags 2, no elements. False when no
  /// transfer was open.
  bool abandonOpenTransfer();
  /// Blocks of a value have come and its last has not.
  bool transferOpen() const { return transfer_.open(); }
  /// The bytes the open transfer holds (its buffers' capacities); 0 when none is open.
  uint64_t openTransferBytes() const { return transfer_.open() ? transfer_.heldBytes() : 0; }
  /// Hands one block to the transfer; true when a complete or failed result has just been taken over.
  bool feedTransfer(const VectorBlock& block);

  const SharedBytes& data() const { return data_; }
  const SharedBytes& extraHeader() const { return extraHeader_; }
  const SemVer& extraHeaderVersion() const { return extraHeaderVersion_; }

  std::vector<int32_t> toIntVector() const;
  std::vector<std::complex<double>> toComplexVector() const;
  /// The bytes seen as complex doubles, whatever the element type says.
  std::pair<const std::complex<double>*, std::size_t> complexDoubleSpan() const;
  void setComplexData(const std::vector<std::complex<double>>& values);
  /// Puts a new buffer holding `values` in place of the data and sets the element type to double.
  void setDoubleData(const std::vector<double>& values);

  /// Reads named fields out of the extra header; nothing in a plain vector value.
  virtual void decodeExtraHeader() {}

  uint64_t timestamp = 0;
  uint8_t flags = 0;
  uint32_t elementType = 0;
  uint8_t extraHeaderInfoHigh = 0;

 private:
  SharedBytes data_;
  SharedBytes extraHeader_;
  SemVer extraHeaderVersion_;
  VectorTransfer transfer_;
};

/// Bytes per element of a vector element type number; 0 for a number that names no type.
std::size_t vectorElementSize(uint32_t elementType);

/// One complex double per pair of integers, each part multiplied by `scale`; a last unpaired integer is dropped.
std::vector<std::complex<double>> makeScaledComplexPairs(const std::vector<int32_t>& values, double scale);

}  // namespace vexal
