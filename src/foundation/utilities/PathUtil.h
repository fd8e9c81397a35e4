// Text operations on node paths: splitting path lists, wildcard and device-id tests, normal forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexal {

/// The non-empty, trimmed pieces of a comma- or newline-separated list of paths, in text order.
std::vector<std::string> splitNodeList(std::string_view text);

/// The text contains "*".
bool hasWildcard(std::string_view text);

/// The text is exactly "*" or exactly "/*".
bool isAllNodesWildcard(std::string_view text);

/// The text is "*" or "/*", or begins with "/" and its first "*" is followed by a "/" before any
/// further "*": a wildcard that stands for a whole branch level.
bool hasBranchWildcard(std::string_view text);

/// The whole text is "dev" (any case) followed by one or more digits; nothing is trimmed.
bool isDeviceId(std::string_view text);

/// Every element, trimmed of white space, is a device id; an empty list gives true.
bool areDeviceIds(const std::vector<std::string>& ids);

/// An empty text, or a comma-separated list (empty pieces kept) of device ids.
bool isDeviceIdList(std::string_view text);

/// The path without a leading "/devN/" (any case); other paths come back unchanged.
std::string stripDevicePrefix(std::string_view path);

/// The text from the second character up to the next "/" or the end; the first character is skipped
/// whatever it is.
std::string firstPathLevel(std::string_view path);

/// Trimmed, with one leading "/", without one trailing "/", upper case; empty for an empty or
/// all-"/" path.
std::string normalizePathUpper(std::string_view path);

/// After trimming, only "/", ASCII letters and digits, "_" and "*"; an empty text is valid.
bool isValidPathText(std::string_view text);

/// The path contains "/demods/" in any case.
bool containsDemodsLevel(std::string_view path);

/// The text contains ",".
bool hasComma(std::string_view text);

/// The first path level of the form "dev" + digit..., in lower case; empty when there is none.
std::string extractDeviceFromPath(std::string_view path);

/// The number at a level of a path (0 the first non-empty level). Throws
/// QVAPIException when the level is missing or not all digits, and
/// boost::bad_lexical_cast when the number exceeds 64 bits.
std::uint64_t extractIndexFromPathLevel(std::string_view path, std::uint64_t level);

}  // namespace vexal
