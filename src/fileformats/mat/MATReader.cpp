/*
 * Turns MAT bytes into element objects. The stream entry point reads one top-level element whole
 * into a buffer and hands it to the path that also serves nested input: a tag is unpacked, and its
 * type leads to inflation, to a matrix body whose flags pick the class, or to a bare numeric
 * array. Inflated bytes go through `readElement` again, with `MATInput` carrying the depth and the
 * compressed state along. A small element gives a null pointer, which callers must expect.
 */
#include "fileformats/mat/MATReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>

#include "fileformats/mat/MATArray.h"
#include "fileformats/mat/MATContainers.h"
#include "fileformats/mat/MATInput.h"
#include "fileformats/mat/MATString.h"
#include "fileformats/mat/MATSubElements.h"
#include "fileformats/mat/MATTypes.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

constexpr uint64_t kInflateStep = 32768;

// The upper half of the first word tells the two tag forms apart. A first word of 0x00040006 is a
// small element of type 6 with 4 bytes, held in the second word; a first word of 14 is a plain
// type, and the second word is its byte count.
void unpackTag(uint32_t first, uint32_t second, MATTag& tag) {
  if (first > 0xFFFF) {
    tag.compressed = true;
    tag.data = second;
    tag.bytes = first >> 16;
    tag.type = first & 0xFFFF;
    // The inline word has room for four bytes; a larger count would read past it.
    if (tag.bytes > 4) throwMalformedMAT("a small data element of " + std::to_string(tag.bytes) + " bytes");
  } else {
    tag.compressed = false;
    tag.type = first;
    tag.bytes = second;
  }
  VEXAL_LOG(status) << "Deserialized MATTag: Type: " << matDataTypeName(tag.type) << ", bytes: " << tag.bytes
                    << ", compressed: " << (tag.compressed ? 1 : 0)
                    << ", zipped: " << (tag.type == miCOMPRESSED ? 1 : 0) << ".";
}

// Appends to `out` in steps of kInflateStep and trims each step to what zlib produced: 40,000
// bytes arrive as 32,768 and then 7,232. Only Z_STREAM_END counts as success, so input that stops
// early ends the loop with another code and raises.
void inflateBytes(const uint8_t* in, uint64_t size, std::vector<char>& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) VEXAL_THROW(QVAPIException("InflateInit failed while decompressing."));
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(size);
  int result = Z_OK;
  do {
    const uint64_t before = out.size();
    out.resize(before + kInflateStep);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(kInflateStep);
    result = inflate(&stream, Z_NO_FLUSH);
    out.resize(before + kInflateStep - stream.avail_out);
  } while (result == Z_OK);
  const std::string message = stream.msg ? stream.msg : "";
  inflateEnd(&stream);
  if (result != Z_STREAM_END)
    VEXAL_THROW(QVAPIException("Error during zlib decompression: (" + std::to_string(result) + ") " + message));
}

// Writers do not pad compressed elements; padding that one did write is zero, and no tag starts with a
// zero byte, so skipping zero bytes up to the padding length is unambiguous.
template <typename Peek, typename Take>
void skipZeroPadding(uint64_t bytes, Peek&& peek, Take&& take) {
  for (uint64_t i = 0; i < matPadding(bytes) && peek() == 0; ++i) take();
}

std::shared_ptr<MATBase> readCompressed(const MATTag& tag, MATInput& in) {
  // `inflated` does not raise the depth, so kMaxDepth would not stop compressed elements nested
  // directly in each other; this check does.
  if (in.insideCompressed()) throwMalformedMAT("a compressed element inside a compressed element");
  MATInput packed = in.window(tag.bytes);
  // At the end of the input the peek yields 1, which is not zero and so ends the skipping.
  skipZeroPadding(
      tag.bytes, [&] { return in.remaining() > 0 ? *in.position() : 1; }, [&] { in.skip(1); });
  std::vector<char> inflated;
  inflateBytes(packed.position(), packed.remaining(), inflated);
  VEXAL_LOG(status) << "Decompressed data from size " << tag.bytes << " to " << inflated.size();
  // `content` only points into `inflated`, so the vector has to stay alive and unchanged while
  // elements are read.
  MATInput content = in.inflated(reinterpret_cast<const uint8_t*>(inflated.data()), inflated.size());
  // If the inflated bytes hold several elements, the last one is returned; if they hold none, the
  // result is null.
  std::shared_ptr<MATBase> element;
  while (content.remaining() > 0) element = readElement(content);
  return element;
}

std::shared_ptr<MATBase> readMatrix(const MATTag& tag, MATInput& in) {
  // Taking the window moves `in` past the whole body at once, so the next element is found
  // correctly even if `deserialize` leaves bytes of this one unread.
  MATInput body = in.window(tag.bytes);
  in.skipPadding(tag.bytes);
  // An empty matrix may be written as a bare tag; it reads as the empty placeholder.
  if (tag.bytes == 0) return std::make_shared<MATArray<uint8_t>>();
  MATFlags flags;
  flags.deserialize(body);
  std::shared_ptr<MATBase> element = createElement(flags);
  element->deserialize(body);
  return element;
}

// Reads the element whose tag `tag` was just read from `in`.
std::shared_ptr<MATBase> readElementAfterTag(const MATTag& tag, MATInput& in) {
  // The eight bytes of the tag already held the whole small element, so nothing is left to skip.
  if (tag.compressed) return nullptr;
  if (tag.type == miCOMPRESSED) return readCompressed(tag, in);
  if (tag.type == miMATRIX) return readMatrix(tag, in);
  std::shared_ptr<MATBase> element = createElement(tag);
  in.unread(8);  // a numeric element reads its own tag
  element->deserialize(in);
  return element;
}

// Bytes left in the stream, or the largest count when the stream cannot tell.
uint64_t streamRemaining(std::istream& in) {
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1)) return std::numeric_limits<uint64_t>::max();
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  // With the largest count the caller's size check passes, and a shortage shows up in
  // `readStreamBytes` instead.
  if (end == std::istream::pos_type(-1) || end < here) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(end - here);
}

// Appends `count` bytes of the stream, growing the buffer only as bytes actually arrive.
void readStreamBytes(std::istream& in, uint64_t count, std::vector<uint8_t>& buffer) {
  // Steps of 16 MiB bound the cost of a false size: a tag that claims 4 GB in a short stream fails
  // after one step, not after an allocation of 4 GB.
  constexpr uint64_t kStep = 16 << 20;
  uint64_t done = 0;
  while (done < count) {
    const uint64_t step = std::min(count - done, kStep);
    const uint64_t before = buffer.size();
    buffer.resize(before + step);
    in.read(reinterpret_cast<char*>(buffer.data() + before), static_cast<std::streamsize>(step));
    const uint64_t got = static_cast<uint64_t>(in.gcount());
    done += got;
    if (got < step)
      throwMalformedMAT("an element of " + std::to_string(count) + " bytes where only " + std::to_string(done) +
                        " remain");
  }
}

template <typename T>
std::shared_ptr<MATBase> makeArray(const MATFlags& flags) {
  return std::make_shared<MATArray<T>>(flags);
}

template <typename T>
std::shared_ptr<MATBase> makeNumeric() {
  return std::make_shared<MATNumeric<T>>();
}

[[noreturn]] void throwNotImplemented() { VEXAL_THROW(QVException("Not yet implemented.")); }

}  // namespace

// The pointer leads into `tag` itself, so it is valid only as long as that tag lives, and for at
// most four bytes.
const uint8_t* smallElementBytes(const MATTag& tag) { return reinterpret_cast<const uint8_t*>(&tag.data); }

void readTag(MATInput& in, MATTag& tag) {
  const uint32_t first = in.readWord();
  const uint32_t second = in.readWord();
  unpackTag(first, second, tag);
}

void readTag(std::istream& in, MATTag& tag) {
  uint32_t words[2];
  in.read(reinterpret_cast<char*>(words), sizeof words);
  if (in.gcount() != sizeof words)
    throwMalformedMAT("a tag of 8 bytes where only " + std::to_string(in.gcount()) + " remain");
  unpackTag(words[0], words[1], tag);
}

std::shared_ptr<MATBase> readElement(MATInput& in) {
  MATTag tag;
  readTag(in, tag);
  return readElementAfterTag(tag, in);
}

std::shared_ptr<MATBase> readElement(std::istream& in) {
  // Measured before the tag is read, hence the 8 taken off below: with 108 bytes left, an element
  // may claim up to 100. The `min` there keeps the subtraction from wrapping below zero.
  const uint64_t remaining = streamRemaining(in);
  MATTag tag;
  readTag(in, tag);
  if (tag.compressed) return nullptr;
  if (tag.bytes > remaining - std::min<uint64_t>(remaining, 8))
    throwMalformedMAT("an element of " + std::to_string(tag.bytes) + " bytes where only " +
                      std::to_string(remaining - std::min<uint64_t>(remaining, 8)) + " remain");
  // The tag is put back in front of the data because a numeric element steps back 8 bytes to read
  // its own tag.
  std::vector<uint8_t> buffer(8);
  const uint32_t words[2] = {tag.type, tag.bytes};
  std::memcpy(buffer.data(), words, sizeof words);
  readStreamBytes(in, tag.bytes, buffer);
  if (tag.type == miCOMPRESSED) {
    skipZeroPadding(
        tag.bytes, [&] { return in.peek(); }, [&] { in.get(); });
  } else {
    // Other elements lose their padding whatever its value; a stream that ends early is accepted
    // here.
    for (uint64_t i = 0; i < matPadding(tag.bytes) && in.peek() != std::char_traits<char>::eof(); ++i) in.get();
  }
  // Peeking at the end of the stream sets eofbit, which would make later calls on it fail. A
  // badbit is left standing.
  if (in.eof()) in.clear(in.rdstate() & ~(std::ios::eofbit | std::ios::failbit));
  MATInput input(buffer.data(), buffer.size());
  input.skip(8);
  return readElementAfterTag(tag, input);
}

// Picks the class of a matrix from its flags, before dimensions or data are read. A string is
// built without the flags, and classes not listed raise.
std::shared_ptr<MATBase> createElement(const MATFlags& flags) {
  switch (flags.arrayClass()) {
  case mxCELL_CLASS: return std::make_shared<MATCell>(flags);
  case mxSTRUCT_CLASS: return std::make_shared<MATStruct>(flags);
  case mxCHAR_CLASS: return std::make_shared<MATString>();
  case mxDOUBLE_CLASS: return makeArray<double>(flags);
  case mxSINGLE_CLASS: return makeArray<float>(flags);
  case mxINT8_CLASS: return makeArray<int8_t>(flags);
  case mxUINT8_CLASS: return makeArray<uint8_t>(flags);
  case mxINT16_CLASS: return makeArray<int16_t>(flags);
  case mxUINT16_CLASS: return makeArray<uint16_t>(flags);
  case mxINT32_CLASS: return makeArray<int32_t>(flags);
  case mxUINT32_CLASS: return makeArray<uint32_t>(flags);
  case mxINT64_CLASS: return makeArray<int64_t>(flags);
  case mxUINT64_CLASS: return makeArray<uint64_t>(flags);
  default: throwNotImplemented();
  }
}

// Serves data elements that stand outside a matrix; `readElementAfterTag` has already taken out
// the matrix and compressed types, and types not listed raise.
std::shared_ptr<MATBase> createElement(const MATTag& tag) {
  switch (tag.type) {
  case miINT8: return makeNumeric<int8_t>();
  case miUINT8: return makeNumeric<uint8_t>();
  case miINT16: return makeNumeric<int16_t>();
  case miUINT16: return makeNumeric<uint16_t>();
  case miINT32: return makeNumeric<int32_t>();
  case miUINT32: return makeNumeric<uint32_t>();
  case miSINGLE: return makeNumeric<float>();
  case miDOUBLE: return makeNumeric<double>();
  case miINT64: return makeNumeric<int64_t>();
  case miUINT64: return makeNumeric<uint64_t>();
  default: throwNotImplemented();
  }
}

// Bytes already in `out` are kept, and the inflated ones follow them.
void decompressVector(const std::vector<char>& in, std::vector<char>& out) {
  inflateBytes(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
}

}  // namespace vexal
