// Test helper: tables of text edits, an input and the text expected from it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vexal::testing {

/// One row of a text table: the input and the text expected from it.
struct TextCase {
  std::string input;
  std::string expected;
};

/// Runs the in-place `edit` on a copy of every case's input and expects the case's text.
template <std::size_t N, class Edit>
void expectEdits(const TextCase (&cases)[N], Edit edit) {
  for (const auto& c : cases) {
    std::string text = c.input;
    edit(text);
    EXPECT_EQ(text, c.expected) << c.input;
  }
}

}  // namespace vexal::testing
