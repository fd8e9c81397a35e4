#include "connection/binmsg/AskedPaths.h"

#include <algorithm>

namespace vexal {

namespace {
/// Decisions kept; beyond, they are forgotten and made again.
constexpr size_t maxDecided = 1024;
/// Longer paths than any node's are decided each time instead of kept: the server chooses their length,
/// up to 64 KiB each, and a thousand of them would hold 64 MiB.
constexpr size_t maxDecidedPath = 256;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string normalised(std::string_view pattern) {
  const auto first = pattern.find_first_not_of(" \t\r\n");
  const auto last = pattern.find_last_not_of(" \t\r\n");
  std::string text =
      first == std::string_view::npos ? std::string() : std::string(pattern.substr(first, last - first + 1));
  std::transform(text.begin(), text.end(), text.begin(), lower);
  if (!text.empty() && text.front() != '/') text.insert(text.begin(), '/');
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

void AskedPaths::add(std::string_view pattern) {
  std::string text = normalised(pattern);
  if (text.empty() || text == "/") everything_ = true;
  if (everything_) return;
  if (!named_.insert(text).second) return;
  patterns_.push_back(std::move(text));
  // A path refused before may be covered now.
  decided_.clear();
  lastValid_ = false;
}

void AskedPaths::clear() {
  patterns_.clear();
  named_.clear();
  everything_ = false;
  decided_.clear();
  lastValid_ = false;
}

bool AskedPaths::decide(std::string_view path) const {
  const std::string text = normalised(path);
  return std::any_of(patterns_.begin(), patterns_.end(), [&text](const std::string& p) { return matches(p, text); });
}

bool AskedPaths::covers(std::string_view path) {
  if (everything_) return true;
  // A stream's blocks come one path after another: the last decision is asked for most.
  if (lastValid_ && path == lastPath_) return lastCovered_;
  if (path.size() > maxDecidedPath) return decide(path);
  std::string key(path);
  bool covered = false;
  if (const auto found = decided_.find(key); found != decided_.end()) {
    covered = found->second;
  } else {
    covered = decide(path);
    if (decided_.size() >= maxDecided) decided_.clear();
    decided_.emplace(key, covered);
  }
  lastPath_ = std::move(key);
  lastCovered_ = covered;
  lastValid_ = true;
  return covered;
}

bool AskedPaths::patternCovers(std::string_view pattern, std::string_view path) {
  const std::string text = normalised(pattern);
  return text.empty() || text == "/" || matches(text, normalised(path));
}

bool AskedPaths::matches(std::string_view pattern, std::string_view path) {
  // A match of the whole pattern against the path or a prefix of it that ends before a "/": the node
  // itself or any node below it. "*" matches any run of characters; backtracking to the last "*" seen
  // keeps this linear in practice.
  size_t p = 0;
  size_t t = 0;
  size_t starP = std::string_view::npos;
  size_t starT = 0;
  for (;;) {
    if (p == pattern.size() && (t == path.size() || path[t] == '/')) return true;
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
      continue;
    }
    if (p < pattern.size() && t < path.size() && pattern[p] == path[t]) {
      ++p;
      ++t;
      continue;
    }
    if (starP == std::string_view::npos || starT >= path.size()) return false;
    p = starP + 1;
    t = ++starT;
  }
}

}  // namespace vexal
