#include "foundation/utilities/PlaceholderMap.h"

#include <string_view>

namespace vexal {

PlaceholderMap::PlaceholderMap(const std::string& name, std::string value) { set(name, std::move(value)); }

void PlaceholderMap::set(const std::string& name, std::string value) {
  std::string key = "$" + name + "$";
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const std::string* PlaceholderMap::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) {
      return &entry.second;
    }
  }
  return nullptr;
}

std::string PlaceholderMap::expand(const std::string& templateText) const {
  // A span is a "$", at least one character and the nearest "$" after it. When
  // the first "$" has no partner two or more places on, no later "$" has one
  // either, so the scan can stop there.
  std::string result;
  result.reserve(templateText.size());
  std::size_t copied = 0;
  std::size_t open = templateText.find('$');
  while (open != std::string::npos) {
    const std::size_t close = templateText.find('$', open + 2);
    if (close == std::string::npos) {
      break;
    }
    const std::string_view span(templateText.data() + open, close - open + 1);
    result.append(templateText, copied, open - copied);
    if (const std::string* value = find(span)) {
      result += *value;
    } else {
      result += span;
    }
    copied = close + 1;
    open = templateText.find('$', copied);
  }
  result.append(templateText, copied, std::string::npos);
  return result;
}

}  // namespace vexal
