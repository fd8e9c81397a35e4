// The text of a small user compensation for tests: two traces of two points whose header, first
// condition and second trace take the members a test gives.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace vexal::test {

/// The members of one object, in order: key and value as written.
using Members = std::vector<std::pair<std::string, std::string>>;

/// An object of the members of `base`, each replaced by the first member of `given` of its key
/// (ignoring case), followed by the other members of `given`: a key `given` holds twice is written twice.
inline std::string object(const Members& base, const Members& given) {
  auto same = [](const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
  };
  Members members = base;
  std::vector<bool> replaced(base.size(), false);
  for (const auto& member : given) {
    std::size_t k = 0;
    while (k < base.size() && (replaced[k] || !same(base[k].first, member.first))) ++k;
    if (k < base.size()) {
      members[k] = member;
      replaced[k] = true;
    } else {
      members.push_back(member);
    }
  }
  std::string text = "{";
  for (const auto& [key, value] : members) text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
  return text + "}";
}

/// A user compensation of two traces of two points whose header, first condition and second trace take
/// the given members.
inline std::string withMembers(const Members& header, const Members& condition, const Members& lists) {
  const Members ranges{{"VOLTAGERANGES", "[1]"}, {"CURRENTRANGES", "[0.01]"}};
  const Members grid{{"FREQUENCY", "[100, 200]"}, {"SHORT", "[[1, 2], [3, 4]]"}};
  const std::string first = R"({"CONDITION": )" + object(ranges, condition) + R"(, "TRACE": )" + object(grid, {}) + "}";
  const std::string second = R"({"CONDITION": )" + object(ranges, {}) + R"(, "TRACE": )" + object(grid, lists) + "}";
  return R"({"HEADER": )" + object({{"MODE", R"("SOL")"}, {"POINTS", "2"}}, header) + R"(, "TRACES": [)" + first + "," +
         second + "]}";
}

/// Where a member stands in the compensation of `withMembers`, and the place its messages name.
enum class Part { header, condition, lists };

inline const char* placeOf(Part part) {
  switch (part) {
  case Part::header: return "the header";
  case Part::condition: return "trace 1";
  case Part::lists: return "trace 2";
  }
  return "";
}

/// The compensation of `withMembers` with the member `"key": value` in its part.
inline std::string withMember(Part part, const std::string& key, const std::string& value) {
  const Members member{{key, value}};
  return withMembers(part == Part::header ? member : Members{}, part == Part::condition ? member : Members{},
                     part == Part::lists ? member : Members{});
}

/// `pattern` with each "@" replaced by `value`.
inline std::string filled(std::string pattern, const std::string& value) {
  for (std::size_t at = pattern.find('@'); at != std::string::npos; at = pattern.find('@', at + value.size()))
    pattern.replace(at, 1, value);
  return pattern;
}

/// A frequency-limit table of eight rows, the third of which is `row`.
inline std::string limitTable(const std::string& row) {
  return "[[0.01, 1e7], [0.001, 1e6], " + row + ", [1e-5, 1e3], [0, 0], [0, 0], [0, 0], [0, 0]]";
}

}  // namespace vexal::test
