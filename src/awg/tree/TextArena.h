// Storage for the identifier and literal texts of one syntax tree.
#pragma once

#include "awg/support/Arena.h"

#include <string_view>

namespace vexal::awg {

/// Keeps copies of texts in the memory of their tree, so that the scanner's
/// tokens cost no allocation of their own. A returned view stays valid until
/// the tree's arena is destroyed.
class TextArena {
 public:
  explicit TextArena(TreeArena& memory) : memory_(memory) {}
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  std::string_view store(std::string_view text);

 private:
  TreeArena& memory_;
};

}  // namespace vexal::awg
