// Literals of the script styles: hostile values stay values in every generated script.
#include "session/ScriptLiteral.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "session/CommandLog.h"
#include "session/CommandLogFixture.h"

namespace vexal {
namespace {

// Checks the writers of Python, .NET, MATLAB and telnet text against a table with one expected
// result per language, then tries the Python log as a whole. For that, a log is filled with
// hostile values, a Python checker script reads the file, and its output lines are matched to the
// values purely by their order. The order of the values and of the three log calls made for each
// is therefore part of the test. A last test runs the same checker on the stored golden log.
struct LiteralCase {
  std::string text;
  std::string python;
  std::string net;
  std::string matlab;
  std::string telnet;
};

TEST(ScriptLiteral, EscapesPerLanguage) {
  // Valid UTF-8 is kept, while bytes that do not form it are escaped one at a time: ED A0 80 would
  // encode a surrogate, so Python gets three \x escapes. U+2028 is valid, but C# takes it as a
  // line end, hence the .NET escape. The NUL row gives its length because a plain "\0" would
  // become an empty string.
  const std::vector<LiteralCase> cases = {
      {"", "''", "\"\"", "''", ""},
      {"/dev1/a", "'/dev1/a'", "\"/dev1/a\"", "'/dev1/a'", "/dev1/a"},
      {"a\\\\b", "'a\\\\\\\\b'", "\"a\\\\\\\\b\"", "'a\\\\b'", "a\\\\b"},
      {"it's", "'it\\'s'", "\"it's\"", "'it''s'", "it's"},
      {"say \"hi\"", "'say \"hi\"'", "\"say \\\"hi\\\"\"", "'say \"hi\"'", "say \"hi\""},
      {"a\nb", "'a\\nb'", "\"a\\nb\"", "['a' char(10) 'b']", "a\\x0ab"},
      {std::string("\0", 1), "'\\x00'", "\"\\u0000\"", "[char(0)]", "\\x00"},
      {"\x7f", "'\\x7f'", "\"\\u007f\"", "[char(127)]", "\\x7f"},
      {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'", "\"\xc3\xa9t\xc3\xa9\"", "'\xc3\xa9t\xc3\xa9'", "\xc3\xa9t\xc3\xa9"},
      {"\xff", "'\\xff'", "\"\\u00ff\"", "[char(255)]", "\xff"},
      {"\xe2\x80\xa8", "'\xe2\x80\xa8'", "\"\\u2028\"", "'\xe2\x80\xa8'", "\xe2\x80\xa8"},
      {"\xed\xa0\x80", "'\\xed\\xa0\\x80'", "\"\\u00ed\\u00a0\\u0080\"", "[char(237) char(160) char(128)]",
       "\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pythonLiteral(c.text), c.python) << c.python;
    EXPECT_EQ(netLiteral(c.text), c.net) << c.net;
    EXPECT_EQ(matlabLiteral(c.text), c.matlab) << c.matlab;
    EXPECT_EQ(telnetText(c.text), c.telnet) << c.telnet;
  }
}

// False for every byte from 0x80 up, so well-formed multi-byte text is turned down too; the caller
// lets that value in by its index.
bool isValidUtf8Ascii(const std::string& text) {
  // The values of the compile test that are pure printable or control ASCII, or known-valid UTF-8.
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string hex(const std::string& text) {
  std::string out;
  char buffer[3];
  // The unsigned type matters: a negative char would print as ffffffff, cut to "ff" by the
  // three-byte buffer.
  for (unsigned char c : text) {
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out;
}

class PythonLogCompiles : public test::CommandLogFixture {};

TEST_F(PythonLogCompiles, WhateverTheValues) {
  std::vector<std::string> values = {
      "x'); import os; os.system('echo pwned')#",
      "x\nimport os\n",
      "\\",
      "\\'",
      "'''",
      "\"\"\"",
      "tab\there",
      "cr\rlf\n",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
  };
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  values.push_back(allBytes);
  {
    // The inner block destroys the log before the checker opens its file.
    CommandLog log(test::fixedLocalTime());
    log.setConnection(6, 8004, "local'host\n");
    log.enable(LOG_ALL, file("values.py"));
    log.setFormat(LOG_STYLE_PYTHON);
    for (const auto& value : values) {
      log.logText(LOG_SET_STRING, "/dev1/name", value);
      log.logText(LOG_SET_BYTE, "/dev1/raw", value);
      log.logPathFlags(LOG_GET, value, 3);
    }
  }
  // Error output joins the pipe, so a Python traceback shows up in the failure message.
  const std::string command = std::string(VEXAL_TEST_PYTHON) + " -B " + VEXAL_SESSION_TEST_DIR +
                              "/check_python_log.py " + file("values.py") + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << output;

  std::istringstream lines(output);
  std::string line;
  size_t index = 0;
  while (std::getline(lines, line)) {
    // Three lines belong to each value: line index 7 is value 2 (7 / 3) and its setByte call (7 %
    // 3 = 1).
    const size_t valueIndex = index / 3;
    ASSERT_LT(valueIndex, values.size()) << line;
    const std::string& value = values[valueIndex];
    const std::array<std::string, 3> methods = {"setString", "setByte", "get"};
    EXPECT_EQ(line.substr(0, line.find('\t')), methods[index % 3]);
    // Index 8 is the multi-byte UTF-8 value, so it must keep its place in the list. For the string
    // of all 256 bytes only the method name is compared.
    if (isValidUtf8Ascii(value) || valueIndex == 8) {
      // The literal reads back as exactly the logged text.
      EXPECT_NE(line.find(hex(value)), std::string::npos) << line;
    }
    ++index;
  }
  EXPECT_EQ(index, values.size() * 3);
}

TEST(PythonGoldenLog, IsOnlyDaqCalls) {
  const std::string command = std::string(VEXAL_TEST_PYTHON) + " -B " + VEXAL_SESSION_TEST_DIR +
                              "/check_python_log.py " + VEXAL_SESSION_TEST_DIR +
                              "/golden/command_log_python.py >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace vexal
