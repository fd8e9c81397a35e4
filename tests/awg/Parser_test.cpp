// Scanner and parser: token values, lexical reports, syntax-error texts and tree shapes.
#include "awg/parser/Parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace vexal::awg {
namespace {

struct Message {
  int line;
  std::string text;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& m) { return out << m.line << ": " << m.text; }

struct Parsed {
  ParseOutcome outcome;
  std::vector<Message> messages;
  std::string tree;
};

Parsed parse(const std::string& source) {
  Parsed p;
  p.outcome = parseProgram(source, [&p](int line, const std::string& text) { p.messages.push_back({line, text}); });
  std::ostringstream out;
  if (p.outcome.root()) printTree(out, p.outcome.root(), "");
  p.tree = out.str();
  return p;
}

// The first line of the tree print (the root node), without its line number.
std::string rootLine(const std::string& source) {
  Parsed p = parse(source);
  return p.tree.substr(0, p.tree.find("  (line:"));
}

TEST(ScannerTest, LiteralValues) {
  struct Case {
    const char* literal;
    double value;
  };
  const Case cases[] = {{"0x1F", 31.0},
                        {"0XfF", 255.0},
                        {"0b101", 5.0},
                        {"0B0", 0.0},
                        {"010", 10.0},
                        {"09", 9.0},
                        {"1e3", 1000.0},
                        {"1.e3", 1000.0},
                        {".5e1", 5.0},
                        {"5.", 5.0},
                        {"3000000000", 3e9},
                        {"0xFFFFFFFF", 4294967295.0},
                        {"999999999999999", 999999999999999.0},
                        {"9007199254740993", 9007199254740992.0},
                        {"000000000000000000012", 12.0},
                        {"0xFFFFFFFFFFFFFFFF", 18446744073709551615.0},
                        {"0x00000000000000000000aB", 171.0},
                        {"0b0000000000000000000000000000000000000000000000000000000000000000011", 3.0}};
  for (const auto& c : cases) {
    Parsed p = parse(std::string("x = ") + c.literal + ";");
    ASSERT_TRUE(p.outcome.root()) << c.literal;
    ASSERT_EQ(p.outcome.root()->children.size(), 2u);
    EXPECT_EQ(p.outcome.root()->children[1]->number, c.value) << c.literal;
    EXPECT_TRUE(p.messages.empty()) << c.literal;
  }
}

TEST(ScannerTest, LongestMatchSplitsOperators) {
  // x+++y: x, ++, +, y
  EXPECT_EQ(rootLine("x+++y;"), "eOPERATOR (+)");
  // 1..2 is 1.0 then 0.2: two constants in a row are a syntax error at the second
  Parsed p = parse("x = 1..2;");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].text, "syntax error, unexpected CONSTANT, expecting ';'");
  // === is == then =
  p = parse("a === b;");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].text, "syntax error, unexpected '='");
}

TEST(ScannerTest, LexicalReportsCarryTheirLine) {
  struct Case {
    const char* source;
    std::vector<Message> messages;
  };
  const Case cases[] = {
      {"x = 1;\ny = $;\nz = 2;", {{2, "Unexpected character"}, {2, "syntax error, unexpected ';'"}}},
      {"x = 1;\n$\nz = 2;", {{2, "Unexpected character"}}},
      {"x = 1; */", {{1, "unexpected token '*/'"}}},
      {"x = 1; // */ ok", {}},
      {"/* // */ x = 1;", {}},
      {"x = \xE9;", {{1, "Unexpected character"}, {1, "syntax error, unexpected ';'"}}},
      {"x = 'a\nb';", {{1, "Unexpected character"}, {2, "syntax error, unexpected IDENTIFIER, expecting ';'"}}},
      {"x = '';", {{1, "Unexpected character"}, {1, "Unexpected character"}, {1, "syntax error, unexpected ';'"}}},
      {"y = 0x;", {{1, "syntax error, unexpected IDENTIFIER, expecting ';'"}}},
      {"y = 0b2;", {{1, "syntax error, unexpected IDENTIFIER, expecting ';'"}}},
      {"y = 1.5f;", {{1, "syntax error, unexpected IDENTIFIER, expecting ';'"}}},
      {"y = 1e;", {{1, "syntax error, unexpected IDENTIFIER, expecting ';'"}}},
      {"a&&&b;", {{1, "syntax error, unexpected '&'"}}},
      {"/* x = $ */ y = 1;\n// $ too\nz = 2;", {}},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.source);
    EXPECT_EQ(p.messages, c.messages) << c.source;
    EXPECT_EQ(p.outcome.errorOccurred, !c.messages.empty()) << c.source;
    if (!c.messages.empty()) {
      EXPECT_FALSE(p.outcome.root()) << c.source;
    }
  }
}

TEST(ScannerTest, BinaryLiteralBeyond64BitsIsALexicalErrorAtItsLine) {
  Parsed p = parse("x = 1;\ny = 0b1" + std::string(64, '0') + ";");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].line, 2);
  EXPECT_EQ(p.messages[0].text, "value 0b1" + std::string(64, '0') + " is out of range for 64 bits");
  EXPECT_FALSE(p.outcome.root());
  // 64 digits still fit
  EXPECT_TRUE(parse("y = 0b1" + std::string(63, '0') + ";").messages.empty());
  p = parse("y = 0x1" + std::string(16, '0') + ";");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].text, "value 0x1" + std::string(16, '0') + " is out of range for 64 bits");
}

TEST(ScannerTest, CommentsAndQuotes) {
  // a quote inside a comment swallows the "*/" of the same line
  Parsed p = parse("/* it's */ x = 1; // '\ny = 2;");
  EXPECT_TRUE(p.messages.empty());
  EXPECT_FALSE(p.outcome.root()) << p.tree;  // everything up to the end is still comment
  // an unterminated block comment swallows the rest without a report
  p = parse("x = 1; /* y = 2;");
  EXPECT_TRUE(p.messages.empty());
  ASSERT_TRUE(p.outcome.root());
  // the next parse starts outside any comment
  EXPECT_TRUE(parse("x = 1;").outcome.root());
}

TEST(ScannerTest, StringLiteralsKeepTheirText) {
  Parsed p = parse("x = \"a\\\"b\";");
  ASSERT_TRUE(p.outcome.root());
  EXPECT_EQ(p.outcome.root()->children[1]->text, "\"a\\\"b\"");
  p = parse("x = 'ab';");
  ASSERT_TRUE(p.outcome.root());
  EXPECT_EQ(p.outcome.root()->children[1]->text, "'ab'");
  EXPECT_EQ(p.outcome.root()->children[1]->varType, varString);
}

TEST(ScannerTest, Utf8Identifiers) {
  Parsed p = parse("\xC3\xA9t\xC3\xA9 = 1;");
  ASSERT_TRUE(p.outcome.root());
  EXPECT_EQ(p.outcome.root()->children[0]->text, "\xC3\xA9t\xC3\xA9");
}

// A zero byte is a character of the text like any other: outside a comment or
// a literal it is reported at its line, and the text after it is still read.
TEST(ScannerTest, ZeroBytesAreUnexpectedCharacters) {
  using namespace std::string_literals;
  struct Case {
    std::string source;
    std::vector<Message> messages;
  };
  const Case cases[] = {
      {"x = 1;\0"s, {}},  // the terminator of a C caller's text
      {"x = 1;\0\0"s, {}},
      {"x = 1;\0 "s, {{1, "Unexpected character"}}},
      {"\0x = 1;"s, {{1, "Unexpected character"}}},
      {"x = 1;\ny = 2;\0\nz = 3;"s, {{2, "Unexpected character"}}},
      {"x = 1;\0y = $;"s,
       {{1, "Unexpected character"}, {1, "Unexpected character"}, {1, "syntax error, unexpected ';'"}}},
      {"x = 1;\0\nplayWave(w); not a program"s,
       {{1, "Unexpected character"}, {2, "syntax error, unexpected IDENTIFIER, expecting ';'"}}},
      {"x = 1; // a\0b\ny = 2;"s, {}},
      {"/* \0 */ x = 1;"s, {}},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.source);
    EXPECT_EQ(p.messages, c.messages) << c.source;
    EXPECT_EQ(p.outcome.errorOccurred, !c.messages.empty()) << c.source;
    EXPECT_EQ(p.outcome.root() == nullptr, !c.messages.empty()) << c.source;
  }
  // Inside a literal the byte is part of the literal's text.
  Parsed p = parse("x = 'a\0b';"s);
  ASSERT_TRUE(p.outcome.root());
  EXPECT_EQ(p.outcome.root()->children[1]->text, "'a\0b'"s);
}

// Texts longer than the scanner's read buffer: tokens that straddle two reads
// and a literal longer than a whole read keep their text, and lines still count.
TEST(ScannerTest, LongTextsScanWhole) {
  std::string source;
  const int lines = 3000;
  for (int i = 0; i < lines; ++i) source += "name_" + std::to_string(i) + " = 123456;\n";
  const std::string literal = "'" + std::string(40000, 'q') + "'";
  source += "s = " + literal + ";\nz = $;";
  Parsed p = parse(source);
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0], (Message{lines + 2, "Unexpected character"}));

  source.resize(source.size() - 7);  // without the faulty last line
  p = parse(source);
  ASSERT_TRUE(p.outcome.root());
  const auto& statements = p.outcome.root()->children;
  ASSERT_EQ(statements.size(), static_cast<size_t>(lines + 1));
  for (int i = 0; i < lines; ++i) {
    ASSERT_EQ(statements[i]->children[0]->text, "name_" + std::to_string(i));
    ASSERT_EQ(statements[i]->children[1]->number, 123456.0);
  }
  EXPECT_EQ(statements.back()->children[1]->text, literal);
}

// `n` characters of backslash-quote pairs.
std::string escapedQuotes(size_t n) {
  std::string s;
  for (size_t i = 0; i + 1 < n; i += 2) s += "\\'";
  return s;
}

// Single tokens longer than the scanner's first buffer (16 kB) and than
// several of its reads, starting at several places in the buffer: each keeps
// its whole text, the lines inside a comment count, and what follows is
// reported at its own line.
TEST(ScannerTest, LongTokensKeepTheirTextsAndLines) {
  struct Kind {
    const char* name;
    /// The text of a token of `n` characters, with what stands around it on its line.
    std::string (*statement)(size_t n);
    /// The text the tree keeps of the token (null for none): child `child` of the statement.
    std::string (*kept)(size_t n);
    size_t child;
    /// Whether the token is refused ("Unexpected character" on its line).
    bool refused;
  };
  const Kind kinds[] = {
      {"block comment", [](size_t n) { return "/*" + std::string(n, 'c') + "*/"; }, nullptr, 0, false},
      {"block comment of lines",
       [](size_t n) {
         std::string s = "/*";
         for (size_t i = 0; i < n; ++i) s += i % 1000 == 999 ? '\n' : '*';
         return s + "*/";
       },
       nullptr, 0, false},
      {"line comment", [](size_t n) { return "//" + std::string(n, '/'); }, nullptr, 0, false},
      {"blanks", [](size_t n) { return std::string(n, ' '); }, nullptr, 0, false},
      {"identifier", [](size_t n) { return std::string(n, 'v') + " = 1;"; },
       [](size_t n) { return std::string(n, 'v'); }, 0, false},
      {"text literal", [](size_t n) { return "s = \"" + std::string(n, 't') + "\";"; },
       [](size_t n) { return "\"" + std::string(n, 't') + "\""; }, 1, false},
      {"text literal of escaped quotes", [](size_t n) { return "s = '" + escapedQuotes(n) + "';"; },
       [](size_t n) { return "'" + escapedQuotes(n) + "'"; }, 1, false},
      // the open quote is refused, and the rest of its line is one name
      {"open text literal", [](size_t n) { return "s = \"" + std::string(n, 'o'); }, nullptr, 0, true},
  };
  for (const Kind& kind : kinds)
    for (size_t length : {16382u, 16384u, 16386u, 70000u})
      for (size_t offset : {0u, 1u, 9000u, 16380u}) {
        const std::string where =
            std::string(kind.name) + ", " + std::to_string(length) + " at " + std::to_string(offset);
        const std::string before = "x = 1;\n" + std::string(offset, ' ');
        const std::string token = kind.statement(length);
        const int tokenLine = 2;
        const int nextLine = tokenLine + static_cast<int>(std::count(token.begin(), token.end(), '\n')) + 1;
        Parsed p = parse(before + token + "\nz = $;\n");
        const std::vector<Message> expected =
            kind.refused
                ? std::vector<Message>{{tokenLine, "Unexpected character"},
                                       {nextLine, "syntax error, unexpected IDENTIFIER, expecting ';'"}}
                : std::vector<Message>{{nextLine, "Unexpected character"}, {nextLine, "syntax error, unexpected ';'"}};
        ASSERT_EQ(p.messages, expected) << where;
        if (!kind.kept) continue;
        p = parse(before + token + "\nz = 2;\n");
        ASSERT_TRUE(p.outcome.root()) << where;
        const auto& statements = p.outcome.root()->children;
        ASSERT_EQ(statements.size(), 3u) << where;
        EXPECT_EQ(statements[1]->children[kind.child]->text, kind.kept(length)) << where;
        EXPECT_EQ(statements[2]->line, nextLine) << where;
      }
  // A long token that ends the text: an open block comment swallows it
  // without a report; a name there is one token, and the end follows it.
  for (size_t length : {16383u, 70000u}) {
    Parsed p = parse("x = 1;\n/*" + std::string(length, 'c'));
    EXPECT_TRUE(p.messages.empty()) << length;
    EXPECT_EQ(p.tree, parse("x = 1;").tree) << length;
    p = parse("x = 1;\ny = " + std::string(length, 'v'));
    EXPECT_EQ(p.messages, (std::vector<Message>{{2, "syntax error, unexpected $end, expecting ';'"}})) << length;
  }
}

TEST(ScannerTest, CarriageReturnsCountNoLine) {
  Parsed p = parse("x = 1;\r\ny = $;");
  ASSERT_FALSE(p.messages.empty());
  EXPECT_EQ(p.messages[0].line, 2);
  p = parse("x = 1;\ry = $;");
  ASSERT_FALSE(p.messages.empty());
  EXPECT_EQ(p.messages[0].line, 1);
}

TEST(ParserTest, SyntaxErrorTexts) {
  struct Case {
    const char* source;
    int line;
    const char* text;
  };
  const Case cases[] = {
      {"x = 1", 1, "syntax error, unexpected $end, expecting ';'"},
      {"var ;", 1, "syntax error, unexpected ';', expecting IDENTIFIER"},
      {"if x", 1, "syntax error, unexpected IDENTIFIER, expecting '('"},
      {"void f() ;", 1, "syntax error, unexpected ';', expecting '{'"},
      {"else", 1, "syntax error, unexpected KW_ELSE, expecting $end"},
      {"a.b;", 1, "syntax error, unexpected $undefined, expecting ';'"},
      {"f(1;", 1, "syntax error, unexpected ';', expecting ')' or ','"},
      {"var x = 1", 1, "syntax error, unexpected $end, expecting ',' or ';'"},
      {"{ x = 1;", 1, "syntax error, unexpected $end"},
      {"{\n void f() {}\n}", 2, "syntax error, unexpected '(', expecting ',' or ';'"},
      {"var f();", 1, "syntax error, unexpected ';', expecting '{'"},
      {"switch (x) y;", 1, "syntax error, unexpected IDENTIFIER, expecting '{'"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.source);
    ASSERT_EQ(p.messages.size(), 1u) << c.source;
    EXPECT_EQ(p.messages[0], (Message{c.line, c.text})) << c.source;
    EXPECT_FALSE(p.outcome.root());
    EXPECT_EQ(p.outcome.result, ParseResult::syntaxError) << c.source;
  }
}

TEST(ParserTest, OnlyTheFirstSyntaxErrorIsReported) {
  Parsed p = parse("x = ;\ny = ;\n");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].line, 1);
}

TEST(ParserTest, StackLimitReportsMemoryExhaustedAndWhatToChange) {
  Parsed p = parse("x = " + std::string(12000, '(') + "1" + std::string(12000, ')') + ";");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].text.rfind("memory exhausted: the program nests deeper than the parser's 10000 levels", 0),
            0u)
      << p.messages[0].text;
  EXPECT_NE(p.messages[0].text.find("; nest less"), std::string::npos) << p.messages[0].text;
  EXPECT_EQ(p.outcome.result, ParseResult::stackExhausted);
}

// Quotes that no quote of their line closes, in any number and mixture, inside
// comments or not: the scanner examines each character of the text a few times
// at most (its steps count every character it looks at, those it backs up over
// included), and reports what it always did, "Unexpected character" for each
// quote and backslash outside a comment.
TEST(ScannerTest, OpenQuotesAreScannedInTimeProportionalToTheText) {
  constexpr int n = 2000;
  auto repeated = [](const std::string& piece, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += piece;
    return out;
  };
  struct Case {
    std::string name;
    std::string source;
    size_t unexpected;  // "Unexpected character" reports
  };
  const Case cases[] = {
      {"double quotes", repeated("\"\\", n) + "\n", 2 * n},
      {"single quotes", repeated("'\\", n) + "\n", 2 * n},
      {"both kinds", repeated("\"\\'\\", n) + "\n", 4 * n},
      {"a line comment", "// " + repeated("it's \"\\", n) + "\nwait(1);\n", 0},
      {"a block comment", "/* " + repeated("it's \"\\", n) + "\n*/ wait(1);\n", 0},
      {"many lines", repeated("// \"\\\"\\'\n", n), 0},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.source);
    EXPECT_LE(p.outcome.scanSteps, 4 * c.source.size() + 16) << c.name;
    EXPECT_EQ(std::count_if(p.messages.begin(), p.messages.end(),
                            [](const Message& m) { return m.text == "Unexpected character"; }),
              static_cast<long>(c.unexpected))
        << c.name;
  }
}

// The scan asks the cancellation as it goes: a long text ends at the first
// question that is answered with true, without a tree.
TEST(ScannerTest, TheScanAsksTheCancellationAndEndsWhenItIsCancelled) {
  const std::string source = "// " + std::string(4 * ScannerState::questionSteps, '"') + "\nwait(1);\n";
  int questions = 0;
  std::vector<Message> messages;
  ParseOutcome ended = parseProgram(
      source,
      [&](int line, const std::string& text) {
        messages.push_back({line, text});
      },
      [&questions] { return ++questions == 2; });
  EXPECT_EQ(questions, 2);
  EXPECT_TRUE(ended.cancelled);
  EXPECT_FALSE(ended.root());
  EXPECT_LT(ended.scanSteps, 3 * ScannerState::questionSteps);
  EXPECT_TRUE(messages.empty());

  questions = 0;
  ParseOutcome whole = parseProgram(source, nullptr, [&questions] { return ++questions < 0; });
  EXPECT_GE(questions, 3);
  EXPECT_FALSE(whole.cancelled);
  EXPECT_TRUE(whole.root());
}

TEST(ScannerTest, AByteOrderMarkBeforeTheTextIsSkipped) {
  Parsed p = parse("\xEF\xBB\xBFwait(1);");
  EXPECT_TRUE(p.messages.empty());
  EXPECT_EQ(rootLine("\xEF\xBB\xBFwait(1);"), rootLine("wait(1);"));
  // elsewhere it is a character of a name, as any other
  Parsed inside = parse("wait(1);\n\xEF\xBB\xBFwait(1);");
  EXPECT_NE(inside.tree.find("\xEF\xBB\xBFwait"), std::string::npos);
}

// A literal out of range is quoted by its first characters and its length.
TEST(ScannerTest, AnOutOfRangeLiteralIsQuotedShort) {
  const std::string digits(100000, '9');
  Parsed p = parse("x = " + digits + ".0;");
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].text,
            "value " + std::string(100, '9') + "... (100002 characters) is out of range for 64 bits");
}

TEST(ParserTest, EmptyProgramsHaveNoTree) {
  for (const char* source : {"", "  \n\t", "// only a comment\n", "/* block */"}) {
    Parsed p = parse(source);
    EXPECT_FALSE(p.outcome.root()) << source;
    EXPECT_FALSE(p.outcome.errorOccurred) << source;
  }
}

TEST(ParserTest, LabelsParseWithoutSyntaxError) {
  for (const char* source : {"{ default: var x; }", "case 1:", "1 = 2;", "switch (x) { case 1: x = 1; default: }"})
    EXPECT_TRUE(parse(source).messages.empty()) << source;
}

}  // namespace
}  // namespace vexal::awg
