// Node paths: the two repairs with their debug lines, and the rejections with their messages.
#include <gtest/gtest.h>

#include "foundation/Exceptions.h"
#include "nodes/NodePath.h"
#include "nodes/support/LogLines.h"

namespace vexal {
namespace {

using logging::Severity;
using testing::LogLines;

// Checks how NodePath repairs or rejects a path. A missing leading slash is added first, then one
// trailing slash is removed, and each repair writes a debug line. What remains is searched for
// invalid characters and double slashes, and after that for dots outside the last part. A rejected
// path raises an exception with the reason and leaves no line in the error log.
struct AcceptCase {
  std::string given;
  std::string result;
  std::vector<std::string> debugLines;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << "'" << c.given << "'"; }

class NodePathAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(NodePathAccepts, RepairsAndKeepsThePath) {
  LogLines log;
  const NodePath path(GetParam().given);
  EXPECT_EQ(path.str(), GetParam().result);
  // The complete list is compared, so an additional debug line fails the test as much as a missing
  // one.
  EXPECT_EQ(log.at(Severity::debug), GetParam().debugLines);
}

const std::string kLeading = "Paths should start with leading '/': ";
const std::string kTrailing = "Paths should not end with a trailing '/': ";

// Each line quotes the path as it was before that repair, so dev1/a/ is logged first as given and
// then as /dev1/a/. Just one trailing slash goes: /a// becomes /a/. A lone * stays as it is, but
// *abc gets a slash. Upper case is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, NodePathAccepts,
    ::testing::Values(AcceptCase{"", "/", {kLeading}}, AcceptCase{"/", "/", {}}, AcceptCase{"*", "*", {}},
                      AcceptCase{"*abc", "/*abc", {kLeading + "*abc"}}, AcceptCase{"//", "/", {kTrailing + "//"}},
                      AcceptCase{"/a//", "/a/", {kTrailing + "/a//"}},
                      AcceptCase{"dev1/a/", "/dev1/a", {kLeading + "dev1/a/", kTrailing + "/dev1/a/"}},
                      AcceptCase{"/DEV1/Demods/0/Sample", "/DEV1/Demods/0/Sample", {}},
                      AcceptCase{"/dev1/*/x_y", "/dev1/*/x_y", {}}, AcceptCase{"/dev1/a.b.c", "/dev1/a.b.c", {}}));

struct RejectCase {
  std::string given;
  std::string message;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << "'" << c.given << "'"; }

class NodePathRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(NodePathRejects, WithTheMessage) {
  LogLines log;
  try {
    NodePath path(GetParam().given);
    FAIL() << "accepted as " << path.str();
  } catch (const QVIllegalPathException& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
    EXPECT_EQ(e.errorCode(), 0x8000);
  }
  EXPECT_TRUE(log.at(Severity::error).empty());
}

// /a/// loses one slash and still ends in two, so it is rejected. The leftmost fault is reported:
// // for /dev1//a-b, but - for /dev1/a-b//c. An invalid character wins over a misplaced dot, hence
// $ in /dev1/a.b$/c. Characters that cannot be printed appear as quoted hex codes, and of a
// two-byte UTF-8 letter just the first byte is named.
INSTANTIATE_TEST_SUITE_P(
    Table, NodePathRejects,
    ::testing::Values(
        RejectCase{"/a///", "Path format invalid: //"}, RejectCase{"/dev1//a", "Path format invalid: //"},
        RejectCase{"/dev-1/a", "Path format invalid: -"}, RejectCase{"/dev1/a b", "Path format invalid: \" \""},
        RejectCase{"/dev1/$x", "Path format invalid: $"}, RejectCase{"/dev1/[0]", "Path format invalid: ["},
        RejectCase{"/dev1/\xc3\xa4", "Path format invalid: \"\\xc3\""},
        RejectCase{"/dev1/a\tb", "Path format invalid: \"\\x09\""},
        RejectCase{"/dev1/a\x7f", "Path format invalid: \"\\x7f\""},
        RejectCase{"/dev1//a-b", "Path format invalid: //"}, RejectCase{"/dev1/a-b//c", "Path format invalid: -"},
        RejectCase{"/dev1/a.b/c", "Dots are only allowed in leaf nodes: /dev1/a.b/c"},
        RejectCase{"dev1.x/c", "Dots are only allowed in leaf nodes: /dev1.x/c"},
        RejectCase{"/dev1/a.b$/c", "Path format invalid: $"}));

// Plain C text goes through the same repair, and the path converts to a string without a call to
// str().
TEST(NodePath, FromCText) {
  const NodePath path("dev2/x");
  const std::string& text = path;
  EXPECT_EQ(text, "/dev2/x");
}

}  // namespace
}  // namespace vexal
