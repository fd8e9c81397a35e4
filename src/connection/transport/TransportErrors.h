// Translation of transfer errors into the exceptions the connection layers see.
#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

namespace vexal::detail {

/// Linux value of "connection reset by peer"; the end-of-stream value is the networking library's 2.
constexpr int64_t connectionResetError = 104;
constexpr int64_t endOfStreamError = 2;
/// Linux value of a send to a connection the peer has closed.
constexpr int64_t brokenPipeError = 32;

/// Name of an error value in exception texts: the two known ones by name, others as digits.
std::string transferErrorName(int64_t error);

/// Throws `QVIOConnectionResetException` for end of stream or reset, else `QVIOInternalException`.
/// `direction` is "Read" or "Write".
[[noreturn]] void handleError(int64_t error, const std::string& direction);

/// The text of a host name that the resolver could not turn into an address: the name and the reason in
/// words (the resolver's own text ends with the networking library's error category and source position).
std::string unresolvedHostText(const std::string& host, const boost::system::error_code& error);

}  // namespace vexal::detail
