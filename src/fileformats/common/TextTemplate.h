// Texts with "${name}" placeholders, split once and filled in one pass.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexal {

/// A template text whose known placeholders are filled by position. The text is split into literal pieces
/// and placeholders once; filling copies the pieces and the values, and never searches a value again, so
/// a value that itself reads like a placeholder (a file path, say) stays as it is. A "${...}" whose name
/// is not known stays in the text unchanged.
class TextTemplate {
 public:
  TextTemplate() = default;
  /// `names` are the placeholder names without "${" and "}"; the value of names[i] is values[i].
  TextTemplate(std::string_view text, const std::vector<std::string>& names);

  /// Appends the filled text to `out`; `values` holds one text per name.
  void appendTo(std::string& out, const std::vector<std::string>& values) const;
  std::string fill(const std::vector<std::string>& values) const;
  /// Whether the placeholder `index` occurs, so that a writer can skip computing values nobody reads.
  bool uses(std::size_t index) const;

 private:
  struct Piece {
    std::string literal;
    // The placeholder after the literal; -1 for none.
    int placeholder = -1;
  };
  std::vector<Piece> pieces_;
  std::vector<bool> used_;
};

}  // namespace vexal
