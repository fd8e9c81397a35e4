// Reading the data sub-element of an array: checked against the dimensions, converted to the held type.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fileformats/mat/MATInput.h"
#include "fileformats/mat/MATReader.h"
#include "fileformats/mat/MATTypes.h"

namespace vexal::detail {

template <typename Stored, typename Out>
void convertValues(const uint8_t* source, uint64_t count, Out* out) {
  if constexpr (std::is_same_v<Stored, Out>) {
    if (count != 0) std::memcpy(out, source, count * sizeof(Out));
  } else {
    for (uint64_t i = 0; i < count; ++i) {
      Stored value;
      std::memcpy(&value, source + i * sizeof(Stored), sizeof(Stored));
      out[i] = static_cast<Out>(value);
    }
  }
}

/// Converts `count` values stored as the data type `type` into `out`.
template <typename Out>
void convertStoredValues(uint32_t type, const uint8_t* source, uint64_t count, Out* out) {
  switch (type) {
  case miINT8: return convertValues<int8_t>(source, count, out);
  case miUINT8: return convertValues<uint8_t>(source, count, out);
  case miINT16: return convertValues<int16_t>(source, count, out);
  case miUINT16: return convertValues<uint16_t>(source, count, out);
  case miINT32: return convertValues<int32_t>(source, count, out);
  case miUINT32: return convertValues<uint32_t>(source, count, out);
  case miSINGLE: return convertValues<float>(source, count, out);
  case miDOUBLE: return convertValues<double>(source, count, out);
  case miINT64: return convertValues<int64_t>(source, count, out);
  case miUINT64: return convertValues<uint64_t>(source, count, out);
  default: throwMalformedMAT("array data of type " + std::string(matDataTypeName(type)));
  }
}

/// Reads the values of a data sub-element whose tag `tag` (of a type with a value size) was just read;
/// the element must hold exactly `count` values.
template <typename Out>
void readDataValues(MATInput& in, uint64_t count, const MATTag& tag, std::vector<Out>& values) {
  const uint64_t size = matValueSize(tag.type);
  if (size == 0 || count > kMATMaxBytes / size || count * size != tag.bytes)
    throwMalformedMAT(std::to_string(count) + " values of " + std::string(matDataTypeName(tag.type)) +
                      " in a data element of " + std::to_string(tag.bytes) + " bytes");
  const uint8_t* source = smallElementBytes(tag);
  if (!tag.compressed) {
    in.skip(tag.bytes);  // checks that the bytes are there before they are read
    source = in.position() - tag.bytes;
  }
  values.resize(count);
  convertStoredValues(tag.type, source, count, values.data());
  if (!tag.compressed) in.skipPadding(tag.bytes);
}

/// Reads a data sub-element that must hold exactly `count` values of one of the `accepted` types.
/// `refuse` raises for a type that is not accepted.
template <typename Out, typename Refuse>
void readDataPart(MATInput& in, uint64_t count, std::initializer_list<uint32_t> accepted, MATTag& tag,
                  std::vector<Out>& values, Refuse&& refuse) {
  readTag(in, tag);
  bool known = false;
  for (uint32_t type : accepted) known = known || type == tag.type;
  if (!known) refuse(tag.type);
  readDataValues(in, count, tag, values);
}

}  // namespace vexal::detail
