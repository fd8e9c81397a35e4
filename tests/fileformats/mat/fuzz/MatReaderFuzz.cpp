// Fuzz entry point over the MAT reader: the input is a stream of data elements (no file header).
//
// Every element read is sized and written back, so that a tree the reader accepts is also one the
// writer can handle. Refusals with the library's exceptions are the expected outcome for bad input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "fileformats/mat/MATInput.h"
#include "fileformats/mat/MATReader.h"
#include "foundation/Exceptions.h"

namespace {

void writeBack(const std::shared_ptr<vexal::MATBase>& element) {
  if (!element) return;
  element->updateSize();
  std::ostringstream out;
  element->serialize(out);
  if (out.str().size() != element->serializedSize()) __builtin_trap();
}

void readFromStream(const uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    while (in.peek() != std::char_traits<char>::eof()) writeBack(vexal::readElement(in));
  } catch (const vexal::QVException&) {
    // refused: the reader's answer to malformed input
  }
}

void readFromMemory(const uint8_t* data, std::size_t size) {
  // An allocation of exactly the input's size, so that any read past it is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  vexal::MATInput in(copy.get(), size);
  try {
    while (in.remaining() > 0) writeBack(vexal::readElement(in));
  } catch (const vexal::QVException&) {
    // refused: the reader's answer to malformed input
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  readFromStream(data, size);
  readFromMemory(data, size);
  return 0;
}
