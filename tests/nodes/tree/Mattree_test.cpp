// The field and cell tree: path steps, creation on access, the pending state and its errors.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/tree/Mattree.h"
#include "nodes/tree/PathToBranch.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using Tree = mattree<std::shared_ptr<qvNode>>;
using Steps = std::vector<std::pair<std::string, uint64_t>>;

// Turns the steps into plain pairs, which compare with == and print in a failed expectation.
Steps steps(const std::string& path, bool parseIndices, bool replaceDots) {
  Steps result;
  for (const auto& step : pathToBranch<std::shared_ptr<qvNode>>(path, parseIndices, replaceDots))
    result.emplace_back(step.key, step.index);
  return result;
}

std::deque<Tree::keyind> branch(std::initializer_list<Tree::keyind> s) { return s; }

std::string failure(const std::function<void()>& action) { return test::thrownText<QVException>(action); }

// The chunk matters: get_value() treats node data without one as empty and throws.
std::shared_ptr<qvNode> nodeWithChunk() {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  node->growBy(1);
  return node;
}

struct PathCase {
  std::string path;
  // When true, a numeric part becomes the index of the name after it; when false, it is a name of
  // its own.
  bool parse;
  // When true, each dot in a name becomes an underscore.
  bool dots;
  Steps expected;
};

// The table also fixes the edge cases of numeric parts: a number at the end gets the name "value",
// the last of two numbers in a row wins ("/a/2/5/b" gives b 5), and leading zeros do not count.
// Empty parts between slashes are skipped.
TEST(PathToBranch, StepsOfPaths) {
  const std::vector<PathCase> cases{
      {"/dev1234/demods/0/sample", true, true, {{"dev1234", 0}, {"demods", 0}, {"sample", 0}}},
      {"/dev1234/demods/1/sample", true, true, {{"dev1234", 0}, {"demods", 0}, {"sample", 1}}},
      {"/dev1234/demods/0/sample", false, false, {{"dev1234", 0}, {"demods", 0}, {"0", 0}, {"sample", 0}}},
      {"/dev1234/sigouts/0/amplitudes/3",
       true,
       true,
       {{"dev1234", 0}, {"sigouts", 0}, {"amplitudes", 0}, {"value", 3}}},
      {"/dev1234/demods/0/sample.r", true, true, {{"dev1234", 0}, {"demods", 0}, {"sample_r", 0}}},
      {"/a//b/", true, true, {{"a", 0}, {"b", 0}}},
      {"/", true, true, {}},
      {"", true, true, {}},
      {"/a/2/5/b", true, true, {{"a", 0}, {"b", 5}}},
      {"/a/007/b", true, true, {{"a", 0}, {"b", 7}}},
      {"/a/4294967295", true, true, {{"a", 0}, {"value", 4294967295u}}},
      {"/a/b.c/d", true, true, {{"a", 0}, {"b_c", 0}, {"d", 0}}},
      {"/a/b.c/d", true, false, {{"a", 0}, {"b.c", 0}, {"d", 0}}},
      {"/2/x", true, true, {{"x", 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(steps(c.path, c.parse, c.dots), c.expected) << c.path;
}

// 4294967296 is one more than the largest index accepted in the table above. The error is a
// std::out_of_range, not a QVException, so failure() does not fit here. With index parsing off,
// the same digits are just a name and pass.
TEST(PathToBranch, IndicesBeyondThirtyTwoBitsFail) {
  try {
    steps("/a/4294967296", true, true);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoul argument out of range");
  }
  EXPECT_EQ(steps("/a/4294967296", false, false), (Steps{{"a", 0}, {"4294967296", 0}}));
}

// Reaching b 2 creates the cells b 0 to b 2, hence the size 3, but only the cell at the end of the
// walk is pending. A pending cell refuses children().
TEST(Mattree, WalkingCreatesTheBranchAndMarksOnlyItsEndPending) {
  Tree root;
  Tree& end = root.walkBranch(branch({{"a", 0}, {"b", 2}}));
  Tree& a0 = root("a", 0);
  EXPECT_FALSE(a0.pending());
  EXPECT_TRUE(end.pending());
  EXPECT_FALSE(a0("b", 0).pending());
  EXPECT_FALSE(a0("b", 1).pending());
  EXPECT_EQ(failure([&] { end.children(); }), "Field does not exist. Access to a non-existent branch of the tree.");
  // Even a null value confirms the cell, so children() now returns an empty list instead of
  // throwing.
  end.set_value(nullptr);
  EXPECT_TRUE(end.children().empty());
  EXPECT_EQ(a0.children(), (std::vector<std::pair<std::string, uint64_t>>{{"b", 3}}));
  EXPECT_EQ(&root.walkBranch(branch({{"a", 0}, {"b", 1}})), &a0("b", 1)) << "an existing cell is returned unchanged";
  EXPECT_EQ(a0.children(), (std::vector<std::pair<std::string, uint64_t>>{{"b", 3}}));
}

// Access alone creates a pending cell. It is confirmed by gaining a field, as `a` does here, or by
// being given a value, as `b` is below.
TEST(Mattree, SettingAValueConfirmsThePendingAncestors) {
  Tree root;
  Tree& a = root("a", 0);
  ASSERT_TRUE(a.pending());
  Tree& b = a("b", 0);  // adding a field confirms a
  EXPECT_FALSE(a.pending());
  EXPECT_TRUE(b.pending());
  b.set_value(nodeWithChunk());
  EXPECT_FALSE(b.pending());
  EXPECT_EQ(b.get_value()->chunkCount(), 1u);
}

// The old cells go with the replaced field: three become one, and the new cell holds no value.
TEST(Mattree, AddFieldReplacesAnExistingFieldWithAWarning) {
  Tree root;
  root.addField("b", 3);
  root("b", 2).set_value(nodeWithChunk());
  test::LogCapture log;
  root.addField("b", 1);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "MATTree: Field b did already exist and was replaced by the new structure."));
  EXPECT_EQ(root.children(), (std::vector<std::pair<std::string, uint64_t>>{{"b", 1}}));
  // value() returns the null pointer as it is, where get_value() would throw.
  EXPECT_EQ(root("b", 0).value(), nullptr);
}

// Growing from 3 to 5 keeps cell 2 at the same address with its subtree, so references to cells
// survive it. Shrinking to 2 destroys that cell, and `third` must not be used afterwards.
TEST(Mattree, ResizeKeepsTheCellsThatFit) {
  Tree root;
  root.addField("b", 3);
  root("b", 2).addField("deep", 1);
  Tree* third = &root("b", 2);
  root.resizeField("b", 5);
  EXPECT_EQ(&root("b", 2), third);
  EXPECT_EQ(root("b", 2).children().size(), 1u);
  root.resizeField("b", 2);
  EXPECT_EQ(root.children(), (std::vector<std::pair<std::string, uint64_t>>{{"b", 2}}));
}

// Two states count as empty and give the same message: no node data at all, and node data that
// holds no chunk.
TEST(Mattree, ReadingAnEmptyNodeFails) {
  Tree root;
  root.addField("x", 1);
  EXPECT_EQ(failure([&] { root("x", 0).get_value(); }), "Empty field. Tried to read from an empty field.");
  root("x", 0).set_value(std::make_shared<qvData<CoreDouble>>(true));
  EXPECT_EQ(failure([&] { root("x", 0).get_value(); }), "Empty field. Tried to read from an empty field.")
      << "node data without a chunk";
}

// Upper case sorts before lower case ('A' is 65, 'a' is 97), and the two are different fields. The
// order of insertion is not kept.
TEST(Mattree, FieldsAreListedInByteOrder) {
  Tree root;
  for (const char* name : {"b", "A", "a"}) root.addField(name, 1);
  EXPECT_EQ(root.children(), (std::vector<std::pair<std::string, uint64_t>>{{"A", 1}, {"a", 1}, {"b", 1}}));
}

// A unique_ptr cannot be copied, so this compiles only while the tree moves values in and hands
// them out without a copy. The steps must be made for the same pointer type as the tree.
TEST(Mattree, OwnsNodeDataThroughUniquePointers) {
  mattree<std::unique_ptr<qvNode>> root;
  auto steps = pathToBranch<std::unique_ptr<qvNode>>("/dev1/x", false, false);
  auto node = std::make_unique<qvData<CoreDouble>>(true);
  node->growBy(1);
  root.walkBranch(steps).set_value(std::move(node));
  EXPECT_EQ(root("dev1", 0)("x", 0).get_value()->chunkCount(), 1u);
}

}  // namespace
}  // namespace vexal
