// The root of the MAT element model: a tag, sub-elements and own content that size and write themselves.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "fileformats/mat/MATTag.h"

namespace vexal {

class MATInput;

/// One element of a MAT file held in memory: its tag, its sub-elements and, in the derived classes,
/// its own content.
///
/// Elements are held by `std::shared_ptr`: one element may sit at several positions (every unset cell or
/// struct position shares one empty placeholder), and a copy shares the children of the original.
class MATBase {
 public:
  MATBase() = default;
  MATBase(const MATBase&) = default;
  MATBase& operator=(const MATBase&) = delete;
  virtual ~MATBase();

  /// The bytes of own content written after the tag and the children.
  virtual uint64_t dataSize() const = 0;
  /// Writes the tag, the children and the own content; the stream's state is the caller's to check.
  virtual void serialize(std::ostream& out) const = 0;
  /// Reads the rest of the element (where it starts is given per class) from its bytes.
  virtual void deserialize(MATInput& in) = 0;
  /// Writes the element as a top-level entry of a file.
  virtual void serializeElement(std::ostream& out) const;
  /// Renames the element; elements without a name ignore it.
  virtual void updateName(const std::string& name);

  /// The bytes the element occupies in a file, tag and padding included.
  uint64_t serializedSize() const;
  /// Sets the byte count of every normal-form tag in the subtree; returns this element's byte count.
  /// Raises when a count does not fit the format's 32-bit field, before anything is written.
  uint64_t updateSize();
  /// Empties the names of everything nested inside the top-level variables (`depth` 0 at the root).
  void clearNestedNames(uint64_t depth);

  MATTag tag;
  std::vector<std::shared_ptr<MATBase>> children;

 protected:
  /// The tag followed by every child.
  void serializeHead(std::ostream& out) const;
  /// Passes `name` to child 2, which must be the element's `MATName`.
  void renameNameChild(const std::string& name);
  /// The child, which must exist: only a tree read from a file can hold an empty position.
  static const MATBase& existingChild(const std::shared_ptr<MATBase>& child);
};

/// Writes `count` zero bytes.
void writeMATZeros(std::ostream& out, uint64_t count);

}  // namespace vexal
