/*
 * Checks the conversions between numeric character references, XML entities and plain text, mostly
 * through tables of input and expected output. htmlEntitiesToPlainText returns its result, while
 * the escaping and decoding functions edit the string they are given. Loops over those functions
 * therefore work on a copy of each row and keep the original text for the failure message. Decoded
 * results also pass through a UTF-8 check, and charRefValue is tested alone for its number parsing
 * and upper limit.
 */
#include "foundation/utilities/CharacterReferences.h"

#include <gtest/gtest.h>

#include "TextCase.h"

namespace vexal {
namespace {

using testing::TextCase;

// Strict UTF-8 check, so decoding can be shown never to emit invalid sequences.
bool isValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xCE gives 2 and 0xF0 gives 4. A continuation byte
    // in lead position, such as 0x80, matches no pattern and gives 0.
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    // Rejecting a cut-off sequence here keeps the loop below from indexing past the end.
    if (length == 0 || i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// The second row shows the single pass: decoding &#38; forms a new &#60;, which is left as it is
// instead of becoming "<".
TEST(HtmlEntitiesTest, TableRowsApplyOnceInOrder) {
  const TextCase cases[] = {
      {"&#956;V/&#8730;Hz", "uV/&#8730;Hz"},
      {"&#38;#60;", "&#60;"},
      {"V&#178;/Hz", "V^2/Hz"},
      {"k&#8486;", "kOhm"},
      {"&#8722;1&#215;2&#43;3", "-1x2+3"},
      {"a&#8201;b&#179;&#60;&#62;", "a b^3<>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(htmlEntitiesToPlainText(c.input), c.expected) << c.input;
  }
}

// An ampersand is left alone only before amp, lt, gt, quot or a numeric reference with digits and,
// for hex, a lowercase x. So &apos;, &#X41; and &#; have theirs escaped.
TEST(EscapeXmlTest, EscapesOnlyWhatIsNotAlreadyAnEntity) {
  const TextCase cases[] = {
      {"a<b & c&amp;d &#38; &apos;", "a&lt;b &amp; c&amp;d &#38; &amp;apos;"},
      {"&#X41;", "&amp;#X41;"},
      {"&gt;&lt;&quot;&#x4a;", "&gt;&lt;&quot;&#x4a;"},
      {"\"quotes' stay\"", "\"quotes' stay\""},
      {"&", "&amp;"},
      {"&#;", "&amp;#;"},
  };
  for (auto c : cases) {
    const std::string original = c.input;
    escapeXml(c.input);
    EXPECT_EQ(c.input, c.expected) << original;
    // A second pass must change nothing, because the entities written by the first are recognised
    // as such.
    escapeXml(c.input);
    EXPECT_EQ(c.input, c.expected) << "escaping twice: " << original;
  }
}

// Adjacent surrogates combine: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
// four bytes in UTF-8. Values above 0xFFFF in a single reference are capped, so 70000 decodes as
// U+FFFF.
TEST(DecodeNumericCharRefsTest, Cases) {
  const TextCase cases[] = {
      {"&#956;V", "\xCE\xBCV"},
      {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"},
      {"&#xD83D;x", "&amp;#xD83D;x"},
      {"&#70000;", "\xEF\xBF\xBF"},
      {"&#65;&#x42;c", "ABc"},
      {"&#9;", "\t"},
      // A surrogate followed later by an ordinary reference: kept, then the other decoded.
      {"&#xD83D; &#65;", "&amp;#xD83D; A"},
      // Two surrogates apart: both kept (and escaped).
      {"&#xD83D;-&#xDE00;", "&amp;#xD83D;-&amp;#xDE00;"},
      // Halves in the wrong order or two high ones give nothing.
      {"a&#xDE00;&#xD83D;b", "ab"},
      {"a&#xD83D;&#xD83D;b", "ab"},
      {"no references", "no references"},
      {"&#;&#x;", "&#;&#x;"},
  };
  for (auto c : cases) {
    const std::string original = c.input;
    decodeNumericCharRefs(c.input);
    EXPECT_EQ(c.input, c.expected) << original;
    EXPECT_TRUE(isValidUtf8(c.input)) << original;
  }
}

TEST(DecodeNumericCharRefsTest, ZeroReferenceBecomesAZeroByte) {
  std::string text = "a&#0;b";
  decodeNumericCharRefs(text);
  // The explicit length is needed, as a string built from the bare literal would end at the zero
  // byte.
  EXPECT_EQ(text, std::string("a\0b", 3));
}

// The rows sit on the boundaries: 31 is escaped and 32 kept, 0xDFFF is the last surrogate and
// 0xE000 the first value after them.
TEST(EscapeInvalidCharRefsTest, SurrogatesAndControlCharacters) {
  const TextCase cases[] = {
      {"&#31;&#32;", "&amp;#31;&#32;"},
      {"&#xDFFF;&#xE000;", "&amp;#xDFFF;&#xE000;"},
      {"&#0;", "&amp;#0;"},
      {"plain", "plain"},
  };
  testing::expectEdits(cases, [](std::string& text) { escapeInvalidCharRefs(text); });
}

TEST(CharRefValueTest, DecimalHexAndSaturation) {
  EXPECT_EQ(charRefValue("&#956;"), 956);
  EXPECT_EQ(charRefValue("&#x3bc;"), 0x3BC);
  EXPECT_EQ(charRefValue("&#xFFFF;"), 0xFFFF);
  EXPECT_EQ(charRefValue("&#65535;"), 65535);
  // Values stop at 65535 instead of wrapping to 0, even for digits too many for 64 bits.
  EXPECT_EQ(charRefValue("&#65536;"), 65535);
  EXPECT_EQ(charRefValue("&#99999999999999999999;"), 65535);
}

}  // namespace
}  // namespace vexal
