/*
 * Splits a template once into literal pieces, each followed by at most one placeholder index, and
 * fills it by copying pieces and values in order. The constructor builds the pieces and marks in
 * used_ which placeholders occur; fill goes through appendTo, and both only read that state, so
 * one template can be filled many times.
 */
#include "fileformats/common/TextTemplate.h"

#include <algorithm>

namespace vexal {

TextTemplate::TextTemplate(std::string_view text, const std::vector<std::string>& names) : used_(names.size(), false) {
  Piece piece;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t open = text.find("${", position);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const auto known = std::find(names.begin(), names.end(), name);
    if (known == names.end()) {
      // Not a placeholder of ours: keep the "$" and look again right after it, so "${x${y}" still finds y.
      piece.literal.append(text.substr(position, open + 1 - position));
      position = open + 1;
      continue;
    }
    piece.literal.append(text.substr(position, open - position));
    piece.placeholder = static_cast<int>(known - names.begin());
    used_[static_cast<std::size_t>(piece.placeholder)] = true;
    pieces_.push_back(std::move(piece));
    piece = Piece();
    position = close + 1;
  }
  // Takes the rest of the text, an unclosed "${" included, after anything an unknown name left in
  // piece. "a${x}b" with names {x} gives {"a", 0} and {"b", -1}.
  piece.literal.append(text.substr(std::min(position, text.size())));
  pieces_.push_back(std::move(piece));
}

void TextTemplate::appendTo(std::string& out, const std::vector<std::string>& values) const {
  for (const Piece& piece : pieces_) {
    out += piece.literal;
    // The index is not checked, so values needs an entry for every placeholder that occurs.
    if (piece.placeholder >= 0) out += values[static_cast<std::size_t>(piece.placeholder)];
  }
}

std::string TextTemplate::fill(const std::vector<std::string>& values) const {
  std::string out;
  appendTo(out, values);
  return out;
}

bool TextTemplate::uses(std::size_t index) const { return index < used_.size() && used_[index]; }

}  // namespace vexal
