/*
 * Sizes and writes a tree of elements: updateSize goes from the leaves up and stores byte counts
 * in the tags, and serializeHead writes a tag followed by its children. updateSize has to run
 * after the last change to the tree and before writing, since the tag is written as it stands.
 * Sizing and writing raise on an empty child position, while clearing names skips it.
 */
#include "fileformats/mat/MATBase.h"

#include <algorithm>
#include <ostream>

#include "fileformats/mat/MATSubElements.h"
#include "fileformats/mat/MATTypes.h"
#include "foundation/Exceptions.h"

namespace vexal {

MATBase::~MATBase() = default;

void MATBase::serializeElement(std::ostream& out) const { serialize(out); }

void MATBase::updateName(const std::string&) {}

uint64_t MATBase::serializedSize() const {
  uint64_t content = dataSize();
  for (const auto& child : children) content += existingChild(child).serializedSize();
  return 8 + content + matPadding(content);
}

uint64_t MATBase::updateSize() {
  // Each child reports its own byte count, so the whole tree is sized in one pass from the leaves up.
  uint64_t content = dataSize();
  for (const auto& child : children) {
    // The returned reference is const, so this call serves only to raise on an empty position
    // before the pointer is used.
    existingChild(child);
    const uint64_t childBytes = child->updateSize();
    content += 8 + childBytes + matPadding(childBytes);
  }
  if (!tag.compressed) {
    if (content > kMATMaxBytes)
      VEXAL_THROW(QVException("A MAT element of " + std::to_string(content) +
                              " bytes exceeds the file format's limit of 4294967295 bytes."));
    tag.bytes = static_cast<uint32_t>(content);
  }
  return content;
}

void MATBase::clearNestedNames(uint64_t depth) {
  for (const auto& child : children)
    if (child) child->clearNestedNames(depth + 1);
  // With the root at 0, a variable sits at 1 and its name element at 2, which keeps its text; the
  // name element of an array inside it sits at 3 and is emptied.
  if (depth > 2) updateName(std::string());
}

void MATBase::serializeHead(std::ostream& out) const {
  tag.write(out);
  for (const auto& child : children) existingChild(child).serialize(out);
}

const MATBase& MATBase::existingChild(const std::shared_ptr<MATBase>& child) {
  if (!child) VEXAL_THROW(QVException("A MAT element holds an empty sub-element and cannot be written."));
  return *child;
}

void MATBase::renameNameChild(const std::string& name) {
  auto* nameElement = dynamic_cast<MATName*>(children.at(2).get());
  if (!nameElement) VEXAL_THROW(QVAPIException("Element is not of type MATName."));
  nameElement->updateName(name);
}

void writeMATZeros(std::ostream& out, uint64_t count) {
  static const char zeros[4096] = {};
  while (count > 0) {
    // 10000 bytes go out as 4096, 4096 and 1808.
    const uint64_t step = std::min<uint64_t>(count, sizeof zeros);
    out.write(zeros, static_cast<std::streamsize>(step));
    count -= step;
  }
}

}  // namespace vexal
