#include "awg/tree/TextArena.h"

#include <algorithm>

namespace vexal::awg {

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (holdsRecent(text))  // the scanner stored it a moment ago; the maker keeps it
    return text;
  char* out;
  if (text.size() > blockSize / 4) {  // long literals get a block of their own
    large_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    largeSize_ = text.size();
    out = large_.back().get();
  } else {
    if (usedInBlock_ + text.size() > blockSize) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
      usedInBlock_ = 0;
    }
    out = blocks_.back().get() + usedInBlock_;
    usedInBlock_ += text.size();
  }
  std::copy(text.begin(), text.end(), out);
  return {out, text.size()};
}

bool TextArena::holdsRecent(std::string_view text) const {
  auto within = [&text](const char* first, size_t size) {
    return text.data() >= first && text.data() + text.size() <= first + size;
  };
  return (!blocks_.empty() && within(blocks_.back().get(), usedInBlock_)) ||
         (!large_.empty() && within(large_.back().get(), largeSize_));
}

}  // namespace vexal::awg
