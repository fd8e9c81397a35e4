// Node path text operations, matched by hand: they run for every listed node.
#include "foundation/utilities/PathUtil.h"

#include <algorithm>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "foundation/Exceptions.h"
#include "foundation/utilities/TextUtil.h"

namespace vexal {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The result is a view into the caller's characters and must not outlive them.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a "dev" + digits run at the start of the text, or 0 when there is none.
size_t deviceIdLength(std::string_view text) {
  if (!startsWithIgnoringCase(text, "dev")) {
    return 0;
  }
  // Counting starts behind "dev", so "dev12/x" gives 5, while "dev" without a digit ends at 3 and
  // gives 0.
  size_t end = 3;
  while (end < text.size() && isAsciiDigit(text[end])) {
    ++end;
  }
  return end > 3 ? end : 0;
}

// The levels of a path between its "/" separators, empty ones left out.
std::vector<std::string_view> nonEmptyLevels(std::string_view path) {
  std::vector<std::string_view> levels;
  size_t start = 0;
  while (start < path.size()) {
    // With no further "/", find returns npos and the minimum turns it into the text size; start
    // then moves past the end and the loop stops. "/dev1//demods/" yields "dev1" and "demods".
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      levels.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return levels;
}

}  // namespace

std::vector<std::string> splitNodeList(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Start may equal the size after a trailing separator; substr allows that and the empty piece is
  // dropped.
  while (start <= text.size()) {
    const size_t end = std::min(text.find_first_of(",\n", start), text.size());
    if (const std::string_view piece = trim(text.substr(start, end - start)); !piece.empty()) {
      pieces.emplace_back(piece);
    }
    start = end + 1;
  }
  return pieces;
}

bool hasWildcard(std::string_view text) { return text.find('*') != std::string_view::npos; }

bool isAllNodesWildcard(std::string_view text) { return text == "*" || text == "/*"; }

bool hasBranchWildcard(std::string_view text) {
  // Neither of these two forms would pass the test below, as no "/" follows their "*".
  if (isAllNodesWildcard(text)) {
    return true;
  }
  if (text.empty() || text.front() != '/') {
    return false;
  }
  const size_t star = text.find('*');
  if (star == std::string_view::npos) {
    return false;
  }
  const size_t slash = text.find('/', star + 1);
  const size_t nextStar = text.find('*', star + 1);
  return slash != std::string_view::npos && slash < nextStar;
}

// The empty text needs its own test, since its run length 0 would equal its size.
bool isDeviceId(std::string_view text) { return !text.empty() && deviceIdLength(text) == text.size(); }

bool areDeviceIds(const std::vector<std::string>& ids) {
  return std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return isDeviceId(trim(id)); });
}

bool isDeviceIdList(std::string_view text) {
  if (text.empty()) {
    return true;
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Empty pieces are kept on purpose: they are no device ids, so "dev1,,dev2" and "dev1," are
    // refused, while "dev1, DEV2" passes because pieces are trimmed later.
    pieces.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return areDeviceIds(pieces);
}

std::string stripDevicePrefix(std::string_view path) {
  if (!path.empty() && path.front() == '/') {
    const size_t idLength = deviceIdLength(path.substr(1));
    // The id length is counted from behind the leading "/", so the separator sits at idLength + 1.
    // For "/dev12/demods/0" the length is 5, the "/" is at 6 and "demods/0" is returned, without a
    // leading "/"; "/dev12" has no separator and stays whole.
    if (idLength > 0 && idLength + 1 < path.size() && path[idLength + 1] == '/') {
      return std::string(path.substr(idLength + 2));
    }
  }
  return std::string(path);
}

std::string firstPathLevel(std::string_view path) {
  if (path.empty()) {
    return {};
  }
  // Searching from 1 skips a leading "/". In "/dev1/demods" the next one is at 5, so 4 characters
  // are taken.
  const size_t end = path.find('/', 1);
  return std::string(path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
}

std::string normalizePathUpper(std::string_view path) {
  const std::string_view trimmed = trim(path);
  // This also catches text that is empty after trimming, so front() and back() below have a
  // character to read.
  if (trimmed.find_first_not_of('/') == std::string_view::npos) {
    return {};
  }
  std::string result;
  result.reserve(trimmed.size() + 1);
  if (trimmed.front() != '/') {
    result += '/';
  }
  result += trimmed;
  // One "/" is removed, not a run: "dev1/demods/" becomes "/DEV1/DEMODS", but "/a//" becomes
  // "/A/".
  if (result.back() == '/') {
    result.pop_back();
  }
  return upperCase(std::move(result));
}

bool isValidPathText(std::string_view text) {
  // White space is tolerated at the ends only; a blank inside the path makes it invalid.
  const std::string_view trimmed = trim(text);
  return std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return c == '/' || c == '_' || c == '*' || isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

bool containsDemodsLevel(std::string_view path) {
  static constexpr std::string_view level = "/demods/";
  if (path.size() < level.size()) {
    return false;
  }
  // Adding to i instead of subtracting from the size keeps the unsigned arithmetic from wrapping.
  // Both slashes must be present, so "/dev1/demods" does not match.
  for (size_t i = 0; i + level.size() <= path.size(); ++i) {
    if (startsWithIgnoringCase(path.substr(i), level)) {
      return true;
    }
  }
  return false;
}

bool hasComma(std::string_view text) { return text.find(',') != std::string_view::npos; }

std::string extractDeviceFromPath(std::string_view path) {
  for (const std::string_view level : nonEmptyLevels(path)) {
    // The level needs only to begin with "dev" and a digit, and is returned whole: "/DEV12/demods"
    // gives "dev12".
    if (deviceIdLength(level) > 0) {
      return lowerCase(std::string(level));
    }
  }
  return {};
}

std::uint64_t extractIndexFromPathLevel(std::string_view path, std::uint64_t level) {
  const std::vector<std::string_view> levels = nonEmptyLevels(path);
  // Empty levels are not counted, so in "/dev1/demods/3/sample" level 2 is "3" and level 4 throws.
  if (level >= levels.size()) {
    VEXAL_THROW(QVAPIException((boost::format("Index not found at level %d in path %s") % level % path).str()));
  }
  const std::string_view part = levels[level];
  // Levels are never empty here, so the test cannot pass for lack of characters. It also keeps
  // signs away from lexical_cast, which accepts "-1" for unsigned types.
  if (!std::all_of(part.begin(), part.end(), isAsciiDigit)) {
    VEXAL_THROW(QVAPIException((boost::format("Invalid index string at level %d in path %s") % level % path).str()));
  }
  return boost::lexical_cast<std::uint64_t>(part);
}

}  // namespace vexal
