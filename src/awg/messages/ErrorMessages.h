// The numbered catalogue of every compiler error, warning and information text.
#pragma once

#include <boost/format.hpp>

#include <cstddef>
#include <string>
#include <string_view>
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

/// The characters of program text (a literal, a name) that a message quotes:
/// its first ones, and for a longer text how long it is. A message stays short
/// whatever the program holds.
constexpr std::size_t quotedTextCharacters = 100;

/// The text as a message quotes it: whole up to `quotedTextCharacters`,
/// otherwise its first ones (never part of a UTF-8 character) followed by
/// "... (<n> characters)".
std::string quotedProgramText(std::string_view text);

}  // namespace vexal::awg
