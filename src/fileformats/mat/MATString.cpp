/*
 * Converts text to MAT character arrays of 16-bit codes and logical scalars to uint8 arrays, and
 * reads both back. The flags, dimensions and name are kept as children and written ahead of the
 * data part. Serializing writes the stored tag, byte count and padding as they are, so these must
 * agree with the values beforehand. Reading restores that agreement at its end, whatever form the
 * input used. Both readers append dimensions and name to the children, so only the flags may be
 * there when they do.
 */
#include "fileformats/mat/MATString.h"

#include <memory>
#include <ostream>

#include "fileformats/mat/MATDataPart.h"
#include "fileformats/mat/MATSubElements.h"
#include "fileformats/mat/MATTypes.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

// Appends the UTF-16 code units of UTF-8 text; refuses what is not UTF-8.
void appendUtf16(const uint8_t* text, uint64_t size, std::vector<uint16_t>& out) {
  // The loop header has no step: i moves on by the length of the sequence just decoded.
  for (uint64_t i = 0; i < size;) {
    const uint8_t lead = text[i];
    // The leading bits give the sequence length. A stray continuation byte such as 0x80 matches no
    // pattern and gives 0, which is refused before it could stall the loop.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > size) throwMalformedMAT("character data that is not UTF-8");
    // The mask keeps the payload bits of the lead byte. For 0xC3 0xA9 the length is 2 and the mask
    // 0x1F, leaving 3; shifting by 6 and adding 0x29 gives 0xE9.
    uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) throwMalformedMAT("character data that is not UTF-8");
      codePoint = (codePoint << 6) | (text[i + k] & 0x3F);
    }
    // Four-byte sequences can encode values up to 0x1FFFFF, which is more than a surrogate pair
    // can hold.
    if (codePoint > 0x10FFFF) throwMalformedMAT("character data that is not UTF-8");
    if (codePoint >= 0x10000) {
      // Code points above 16 bits become two codes: 0x1F600 less 0x10000 is 0xF600, which splits
      // into 0xD83D and 0xDE00.
      codePoint -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 | (codePoint >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 | (codePoint & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(codePoint));
    }
    i += length;
  }
}

}  // namespace

MATString::MATString() : dataTag(miUINT16, 0) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(mxCHAR_CLASS)};
}

MATString::MATString(const std::string& name, const std::string& text) : data(text.size()) {
  tag = MATTag(miMATRIX, 0);
  // Each byte keeps its unsigned value: a char is signed here, so widen through uint8_t.
  for (uint64_t i = 0; i < text.size(); ++i) data[i] = static_cast<uint8_t>(text[i]);
  children = {std::make_shared<MATFlags>(mxCHAR_CLASS), std::make_shared<MATDimension>(1, text.size()),
              std::make_shared<MATName>(name)};
  setDataTag();
}

void MATString::setDataTag() {
  bytes = 2 * data.size();
  // The limit is tested on the 64-bit count, before the cast to the tag's 32 bits could cut it
  // short.
  if (bytes > kMATMaxBytes)
    VEXAL_THROW(QVException("A character array of " + std::to_string(data.size()) +
                            " characters exceeds the MAT file format's limit of 4294967295 bytes."));
  dataTag = MATTag(miUINT16, static_cast<uint32_t>(bytes));
  padding = matPadding(bytes);
}

void MATString::serialize(std::ostream& out) const {
  serializeHead(out);
  dataTag.write(out);
  if (bytes != 0) out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(bytes));
  writeMATZeros(out, padding);
}

void MATString::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATString.";
  const uint64_t count = readDimensionsAndName(*this, in)->count();
  MATTag stored;
  readTag(in, stored);
  if (stored.type == miUTF8) {
    // For the small form this points into `stored`, so that tag must stay alive and unchanged
    // until the text is decoded.
    const uint8_t* text = smallElementBytes(stored);
    if (!stored.compressed) {
      in.skip(stored.bytes);  // checks that the bytes are there before they are read
      text = in.position() - stored.bytes;
    }
    data.clear();
    appendUtf16(text, stored.bytes, data);
    // The dimensions count 16-bit codes, not UTF-8 bytes, so a four-byte character counts as two.
    if (data.size() != count)
      throwMalformedMAT(std::to_string(data.size()) + " characters in a character array of " + std::to_string(count));
    if (!stored.compressed) in.skipPadding(stored.bytes);
  } else {
    // Both types hold 16-bit codes, so one reading path serves them.
    if (stored.type == miUTF16) stored.type = miUINT16;
    if (stored.type != miUINT16 && stored.type != miUINT8 && stored.type != miINT8)
      throwMalformedMAT("character data of type " + std::string(matDataTypeName(stored.type)));
    detail::readDataValues(in, count, stored, data);
  }
  setDataTag();
}

void MATString::updateName(const std::string& name) { renameNameChild(name); }

// The value lies inside the small tag itself, so `data` stays empty and `bytes` zero, and dataSize
// gives 8.
template <typename T>
MATLogicArray<T>::MATLogicArray(const std::string& name, uint8_t value) : dataTag(MATTag::small(miUINT8, 1, value)) {
  tag = MATTag(miMATRIX, 0);
  children = {std::make_shared<MATFlags>(mxUINT8_CLASS | kMATLogicalFlag), std::make_shared<MATDimension>(1, 1),
              std::make_shared<MATName>(name)};
}

template <typename T>
void MATLogicArray<T>::serialize(std::ostream& out) const {
  serializeHead(out);
  dataTag.write(out);
  if (!dataTag.compressed && bytes != 0)
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(bytes));
  writeMATZeros(out, padding);
}

template <typename T>
void MATLogicArray<T>::deserialize(MATInput& in) {
  VEXAL_LOG(status) << "Deserializing MATLogicArray.";
  // Drops the dimensions and name set by the constructor, which would otherwise stay beside the
  // ones read next.
  children.resize(1);
  const uint64_t count = readDimensionsAndName(*this, in)->count();
  detail::readDataPart(in, count, {miUINT8}, dataTag, data, [](uint32_t type) {
    throwMalformedMAT("logical data of type " + std::string(matDataTypeName(type)));
  });
  bytes = data.size();
  // The values now lie in `data`, so the tag takes the normal form even if the input was small.
  // One value then needs 8 + 1 + 7 = 16 bytes.
  dataTag = MATTag(miUINT8, static_cast<uint32_t>(bytes));
  padding = matPadding(bytes);
}

template <typename T>
void MATLogicArray<T>::updateName(const std::string& name) {
  renameNameChild(name);
}

// The header declares this instantiation extern, so the member code is generated here.
template class MATLogicArray<bool>;

}  // namespace vexal
