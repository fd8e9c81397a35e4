// Vector values into numpy arrays and vector sample records.
#include "python/VectorToPython.h"

#include <cstring>

#include "foundation/utilities/VectorElementType.h"
#include "nodes/records/FenwyVectorData.h"
#include "python/NumpyApi.h"
#include "python/RecordShape.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

namespace {

/// Makes the Python value of one element type: the empty array to copy into, or the finished str.
struct VectorToPythonDispatcher {
  const uint8_t* data;
  std::size_t size;
  // Written only for array types; a str leaves the caller's 0 in place, which tells it that there
  // is nothing to copy.
  std::size_t* bytesToCopy;

  template <class T>
  py::object operator()() const {
    if constexpr (std::is_same_v<T, char>) {
      return asciizToStr();
    } else {
      // Integer division drops a partial element: 10 bytes of a 4-byte type give 2 elements and 8
      // bytes to copy.
      const std::size_t count = size / sizeof(T);
      *bytesToCopy = count * sizeof(T);
      return newArray<T>(static_cast<npy_intp>(count));
    }
  }

  py::object asciizToStr() const { return decodeUtf8(asciizText(data, size)); }
};

template <class Vector, class VectorValue>
py::dict vectorRecord(const Vector& vector, const ChunkHeader* header, bool debug, VectorValue vectorValue) {
  RecordShape shape(1);
  // Runs before the other keys are set, so that an optional "header" comes first in the
  // dictionary.
  attachChunkHeader(shape, header);
  py::dict& d = shape.dict;
  // The base class's time stamp: a demodulator vector's extra header has a field of the same name.
  d["timestamp"] = py::int_(static_cast<const CoreVectorData&>(vector).timestamp);
  d["flags"] = py::int_(vector.flags);
  d["vector"] = vectorValue(vector);
  if (debug) {
    // The extra header is read only with `debug`; its bytes are shown as an array of 32-bit words,
    // whatever the element type of the vector itself.
    const auto& extra = *vector.extraHeader();
    d["rawheader"] = vectorBytesToPython(extra.data(), extra.size(), QV_VECTOR_ELEMENT_TYPE_UINT32);
    d["rawheaderversion"] = py::int_(vector.extraHeaderVersion().toPackedByte());
  }
  return d;
}

}  // namespace

std::string_view asciizText(const uint8_t* data, std::size_t size) {
  // One trailing zero ends the text; zeros inside it are kept with everything after them.
  if (size == 0 || data[0] == 0) return {};
  // The bytes 'a', 'b', 0 give the length 2, while 'a', 0, 'b' keep all 3. The view refers to the
  // caller's bytes and must not outlive them.
  const std::size_t length = data[size - 1] == 0 ? size - 1 : size;
  return {reinterpret_cast<const char*>(data), length};
}

py::object vectorBytesToPython(const uint8_t* data, std::size_t size, uint32_t elementType) {
  std::size_t bytesToCopy = 0;
  py::object value = dispatchElementType(static_cast<QVVectorElementType_enum>(elementType),
                                         VectorToPythonDispatcher{data, size, &bytesToCopy});
  // The dispatcher only allocates; the copy happens here, bytewise, for all array types alike. A
  // str arrives finished with a count of 0 and must not be treated as an array.
  if (bytesToCopy != 0) std::memcpy(arrayData<uint8_t>(value), data, bytesToCopy);
  return value;
}

py::dict vectorSampleToDict(const CoreVectorData& vector, const ChunkHeader* header, bool debug) {
  return vectorRecord(vector, header, debug, [](const CoreVectorData& v) {
    const auto& bytes = *v.data();
    return vectorBytesToPython(bytes.data(), bytes.size(), v.elementType);
  });
}

py::dict demodVectorSampleToDict(const FenwyDemodulatorVectorData& vector, const ChunkHeader* header, bool debug) {
  // The generic lambda parameter of `vectorRecord` replaces just the "vector" entry; the other
  // keys are built as for a plain vector.
  return vectorRecord(vector, header, debug, [](const FenwyDemodulatorVectorData& v) { return demodVectorToXY(v); });
}

py::dict demodVectorToXY(const FenwyDemodulatorVectorData& vector) {
  const auto& bytes = *vector.data();
  // Each element is two 8-byte integers, so 40 bytes give n = 2 and the last 8 bytes are ignored.
  const std::size_t n = bytes.size() / 16;
  py::object x = newArray<double>(static_cast<npy_intp>(n));
  py::object y = newArray<double>(static_cast<npy_intp>(n));
  double* xs = arrayData<double>(x);
  double* ys = arrayData<double>(y);
  for (std::size_t i = 0; i < n; ++i) {
    int64_t pair[2];
    // Copying into a local pair avoids any demand on the alignment of the byte buffer. With a
    // scaling of 0.5 the pair (4, -6) becomes x = 2.0 and y = -3.0.
    std::memcpy(pair, bytes.data() + 16 * i, sizeof pair);
    xs[i] = static_cast<double>(pair[0]) * vector.scaling;
    ys[i] = static_cast<double>(pair[1]) * vector.scaling;
  }
  py::dict d;
  d["x"] = x;
  d["y"] = y;
  return d;
}

}  // namespace vexal::python
