// Storage for the identifier and literal texts of one syntax tree.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace vexal::awg {

/// Keeps copies of texts for as long as the arena lives, in large blocks, so
/// that the scanner's tokens cost no allocation of their own. A returned view
/// stays valid until the arena is destroyed.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  std::string_view store(std::string_view text);

 private:
  static constexpr size_t blockSize = 16384;

  std::vector<std::unique_ptr<char[]>> blocks_;
  /// Whether the text lies in the block most recently written (or the last large one).
  bool holdsRecent(std::string_view text) const;

  size_t usedInBlock_ = blockSize;
  std::vector<std::unique_ptr<char[]>> large_;
  size_t largeSize_ = 0;
};

}  // namespace vexal::awg
