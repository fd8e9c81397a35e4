// The numbered catalogue of every compiler error, warning and information text.
#pragma once

#include <boost/format.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace vexal::awg {

/// Read-only catalogue of the compiler's message texts in boost::format syntax,
/// addressed by message id; shared by every compilation without locking.
class ErrorMessages {
 public:
  ErrorMessages() = delete;

  /// The stored text of a message with its placeholders unfilled.
  /// Throws std::out_of_range "invalid map<K, T> key" for an unknown id.
  static const std::string& get(int id);

  /// The highest placeholder number of a message: how many values it takes.
  static std::size_t placeholderCount(int id);

  /// Number of messages in the catalogue (ids 0 .. count - 1).
  static std::size_t count();

  /// The text of a message with the values filled in placeholder order. A wrong
  /// number of values raises boost::io::too_many_args or too_few_args.
  template <typename... Args>
  static std::string format(int id, Args&&... args) {
    boost::format f(get(id));
    ((void)(f % std::forward<Args>(args)), ...);
    return f.str();
  }
};

}  // namespace vexal::awg
