#include "awg/tree/TextArena.h"

#include <algorithm>

namespace vexal::awg {

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (memory_.holdsRecent(text.data(), text.size()))  // the scanner stored it a moment ago; the maker keeps it
    return text;
  char* out = static_cast<char*>(memory_.allocate(text.size(), 1));
  std::copy(text.begin(), text.end(), out);
  return {out, text.size()};
}

}  // namespace vexal::awg
