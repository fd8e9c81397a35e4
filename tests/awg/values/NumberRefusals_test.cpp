// Every refusal of the compiler's numeric conversions and of its message-text checks is in the
// system's own words: what the program wrote, at its line, and what to write instead; no C++ name.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/driver/CompileDriver.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace vexal::awg {
namespace {

/// The messages of a compilation of the source that fails.
std::string refusalOf(const std::string& source) {
  const AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
  CompileDriver driver(config);
  try {
    driver.compileString(source);
  } catch (const std::exception&) {
    return driver.messages();
  }
  return "compiled";
}

std::string nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int k = 0; k < levels; ++k) text += open;
  text += inner;
  for (int k = 0; k < levels; ++k) text += close;
  return text;
}

TEST(NumberRefusals, SayWhatTheProgramWroteWhereAndWhatToWriteInstead) {
  struct Case {
    std::string source;
    int line;
    std::string written;  ///< what the message quotes of the program
  };
  const Case cases[] = {
      {"cvar r = 5e9 && 1;\n", 1, "5000000000"},
      {"cvar r = !5e9;\n", 1, "5000000000"},
      {"var v = getUserReg(0);\nif (v == 5000000000) { wait(1); }\n", 2, "5000000000"},
      {"var v = getUserReg(0);\nif (v < 5000000000) { wait(1); }\n", 2, "5000000000"},
      {"repeat (sqrt(-1)) { wait(1); }\n", 1, "not a number"},
      {"repeat (-5e9) { wait(1); }\n", 1, "-5000000000"},
      {"cvar x = 1 << 5e9;\n", 1, "5000000000"},
      {"cvar x = 5e9 >> 1;\n", 1, "5000000000"},
      {"cvar x = ~5e9;\n", 1, "5000000000"},
      {"cvar x = -5e9 & 1;\n", 1, "-5000000000"},
      {"cvar x = sqrt(-1) | 1;\n", 1, "not a number"},
      {"wave w = ones(32);\ncvar x = w[5e9];\n", 2, "5000000000"},
      {"wave w = ones(32);\ncvar x = w[sqrt(-1)];\n", 2, "not a number"},
      {"setUserReg(0, 5e9);\n", 1, "5000000000"},
      {"wait(sqrt(-1));\n", 1, "not a number"},
      {"playZero(5e9);\n", 1, "5000000000"},
      {"wave w = zeros(sqrt(-1));\n", 1, "not a number"},
      {"switch (5e9) { case 1: wait(1); }\n", 1, "5000000000"},
      {"var v = getUserReg(0);\nswitch (v) { case 5000000000: wait(1); }\n", 2, "5000000000"},
      {"while (4294967296) { wait(1); }\n", 1, "4294967296,"},
      {"cvar x = 1e300;\nif (x) { wait(1); }\n", 2, "1e+300"},
      {"if (sqrt(-1)) { wait(1); }\n", 1, "not a number"},
      {"cvar x = 5e9 ? 1 : 2;\n", 1, "5000000000"},
      {"info(\"no placeholders\", 1);\n", 1, "(\"no placeholders\") has no place for a value but is given 1"},
      {"info(\"%1% %2%\", 1);\n", 1, "(\"%1% %2%\") has places for 2 values but is given 1"},
      {"error(\"%1%\", 1, 2);\n", 1, "(\"%1%\") has places for 1 value but is given 2"},
      {"info(\"%1\", 1);\n", 1, "(\"%1\") is no message text"},
      {"info(\"%1001%\", 1);\n", 1, "(\"%1001%\") is no message text"},
      {"info(\"100%\");\n", 1, "(\"100%\") is no message text"},
      // a % sign meant as itself, which the formatter takes for a place
      {"info(\"50% done\");\n", 1, "a % sign that is no place as %%"},
      {"error(\"%1% of 50% done\", 3);\n", 1, "a % sign itself as %%"},
      {"info(\"%1%\", 5e9);\n", 1, "(5000000000)"},
      // a text taken as a number, and a node path's core number
      {"playZero(\"abc\");\n", 1, "the text \"abc\""},
      {"playZero(\"99999999999\");\n", 1, "the text \"99999999999\""},
      {"setInt(\"/4294967296/sigouts/0/on\", 1);\n", 1, "'/4294967296/sigouts/0/on'"},
      {"setInt(\"/99999999999999999999/sigouts/0/on\", 1);\n", 1, "'/99999999999999999999/sigouts/0/on'"},
      // nested past the evaluation's depth: told at the line of the part past it
      {nested(600, "if (1) {\n", "wait(1);\n", "}\n"), 499, "nested deeper than the 500 levels"},
      {"cvar x = " + nested(600, "- ", "1", "") + ";\n", 1, "nested deeper than the 500 levels"},
  };
  // What names the library and not the program: C++ names, a conversion's or a format's own texts.
  const std::regex libraryName(
      R"(::|boost|bad numeric|numeric conversion|_args|bad_format|format-string|stoul?|stod|Internal compiler error|std)");
  const std::regex insteadWords(R"(: (write|give|compute|nest|show)\b)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 80));
    const std::string messages = refusalOf(c.source);
    EXPECT_EQ(messages.rfind("Compiler Error (line: " + std::to_string(c.line) + "): ", 0), 0u) << messages;
    EXPECT_NE(messages.find(c.written), std::string::npos) << messages;
    EXPECT_FALSE(std::regex_search(messages, libraryName)) << messages;
    EXPECT_TRUE(std::regex_search(messages, insteadWords)) << messages;
  }
}

}  // namespace
}  // namespace vexal::awg
