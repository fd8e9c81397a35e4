// Node listings as one text.
#include "capi/ListingText.h"

namespace vexal::capi {

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (&line != &lines.front()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace vexal::capi
