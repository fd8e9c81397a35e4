// Save templates: a text split into a header written once per file and a line written per data point.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace vexal {

/// `header`: every line of the template but the last, each followed by "\n"; `row`: the last line and
/// "\n". A carriage return before a line feed stays part of its line.
struct SaveTemplate {
  std::string header;
  std::string row;
};

/// Splits the lines read from `input`; a last line without "\n" counts, no line gives two empty texts.
SaveTemplate parseSaveTemplate(std::istream& input);

/// The template of a text held in memory (the SXM writer's built-in one).
SaveTemplate makeSaveTemplate(const std::string& text);

/// The most bytes a template file may have: a template holds a header and one line, a few kilobytes.
inline constexpr std::uintmax_t kMaxSaveTemplateBytes = std::uintmax_t{1} << 20;

/// The template of the file `path`, which is first created with `defaultText` when it does not exist.
/// Anything but a regular file is refused without waiting for it, a file larger than
/// `kMaxSaveTemplateBytes` by its size, and a file that cannot be opened or holds nothing but white space
/// (no line to lay out a data point by): `QVException` "Could not read save template " + path + ": " and
/// the reason ("it is empty", the system's reason of the failed open).
SaveTemplate loadSaveTemplate(const std::string& defaultText, const std::string& path, bool binary);

/// Writes `text` unchanged to `path`, creating its folder; the file appears complete or not at all, so a
/// second writer never reads half of it. Throws `QVException` "Could not create default save template "
/// + path when it cannot.
void createDefaultSaveTemplate(const std::string& text, const std::string& path, bool binary);

/// The suite's settings folder of the "WebServer" application, where the user's templates live.
std::string defaultSaveTemplateDirectory();

}  // namespace vexal
