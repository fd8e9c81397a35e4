// Reading MAT version 5 data elements back into the element model, with zlib for compressed elements.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "fileformats/mat/MATBase.h"

namespace vexal {

class MATFlags;
class MATInput;

/// Reads one 8-byte tag, unpacking the small form, and logs it.
void readTag(std::istream& in, MATTag& tag);
void readTag(MATInput& in, MATTag& tag);

/// Reads one complete element from the stream's position (the file header is the caller's); an element
/// in the small form gives an empty pointer. The stream is left after the element and its padding.
std::shared_ptr<MATBase> readElement(std::istream& in);
std::shared_ptr<MATBase> readElement(MATInput& in);

/// The empty array, cell or struct for the class code of `flags`; "Not yet implemented." for others.
std::shared_ptr<MATBase> createElement(const MATFlags& flags);
/// The empty numeric element for a numeric data type; "Not yet implemented." for others.
std::shared_ptr<MATBase> createElement(const MATTag& tag);

/// Inflates a zlib stream.
void decompressVector(const std::vector<char>& in, std::vector<char>& out);

/// The values of a small data element as they lie in its tag.
const uint8_t* smallElementBytes(const MATTag& tag);

}  // namespace vexal
