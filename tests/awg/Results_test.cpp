// Evaluation results: type combination, accessors, entry tagging and node-chain links.
#include "awg/backend/ProgramNode.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/results/EvalResults.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vexal::awg {
namespace {

// Type codes run from 0 to 6; 7, one past the last, reads as the same name as 0 instead of
// failing.
TEST(VarTypeTest, Names) {
  EXPECT_EQ(varTypeToString(0), "notype");
  EXPECT_EQ(varTypeToString(7), "notype");
  EXPECT_EQ(varTypeToString(6), "cvar");
  EXPECT_EQ(evalValueKindToString(0), "none");
  EXPECT_EQ(evalValueKindToString(3), "vect");
}

// The order of the operands matters: const with string gives wave, but string with const gives
// string. Swapping the arguments at a call can therefore change the resulting type.
TEST(VarTypeTest, CombinationIsAsymmetric) {
  EXPECT_EQ(combineVarTypes(varConst, varString), varWave);
  EXPECT_EQ(combineVarTypes(varString, varConst), varString);
  EXPECT_EQ(combineVarTypes(varCvar, varString), varWave);
  EXPECT_EQ(combineVarTypes(varString, varVar), varVar);
  EXPECT_EQ(combineVarTypes(varVar, varString), varString);
  EXPECT_EQ(combineVarTypes(varVar, varVoid), varVoid);
  EXPECT_EQ(combineVarTypes(varConst, varCvar), varCvar);
  // An untyped left operand is neutral: the result is the right operand for each code from 0 to 6.
  for (int x = 0; x <= 6; ++x) EXPECT_EQ(combineVarTypes(varNotype, x), x);
  try {
    // Reaching FAIL means nothing was thrown. The message names both operands through their type
    // names, so 7 and 0 both read "notype".
    combineVarTypes(7, 0);
    FAIL();
  } catch (const VarTypeException& e) {
    EXPECT_STREQ(e.what(), "can't combine variables of type notype and notype");
  }
}

// Kind 0 is neutral on either side, but two equal kinds need not keep their kind: 3 with 3 falls
// back to kindNone.
TEST(VarTypeTest, KindCombination) {
  EXPECT_EQ(combineValueKinds(1, 2), kindArg);
  EXPECT_EQ(combineValueKinds(3, 3), kindNone);
  EXPECT_EQ(combineValueKinds(0, 3), kindVect);
  EXPECT_EQ(combineValueKinds(3, 0), kindVect);
  EXPECT_EQ(combineValueKinds(1, 3), kindBool);
}

// With no values the accessors still answer: the register is 0 here, not the -1 that a constant's
// entry carries.
TEST(EvalResultsTest, FreshResult) {
  EvalResults r;
  EXPECT_TRUE(r.values.empty());
  EXPECT_TRUE(r.asmList.empty());
  EXPECT_FALSE(r.returns);
  EXPECT_TRUE(r.text.empty());
  EXPECT_EQ(r.flowId, -1);
  EXPECT_EQ(r.next, nullptr);
  EXPECT_EQ(r.lastRegister(), 0);
  EXPECT_EQ(r.lastValue().kind(), ValueKind::None);
  EXPECT_EQ(r.singleVarType(), varNotype);
  EXPECT_TRUE(r.isVarType(varNotype));
}

TEST(EvalResultsTest, SeveralValues) {
  EvalResults r;
  r.values = {{varConst, kindBool, Value(1.0), -1}, {varVar, kindNone, Value(), 7}};
  // The last-value accessors read the final entry, hence 7. The single-value ones find two entries
  // and answer varNotype and kindNone, although the first entry is a const of kindBool.
  EXPECT_EQ(r.lastRegister(), 7);
  EXPECT_EQ(r.singleVarType(), varNotype);
  EXPECT_EQ(r.singleKind(), kindNone);
  // Setting a value replaces the whole list: two entries become one constant without a register.
  r.setValue(2.5);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.values[0].varType, varConst);
  EXPECT_EQ(r.values[0].kind, kindNone);
  EXPECT_TRUE(r.values[0].value == Value(2.5));
  EXPECT_EQ(r.values[0].reg, -1);
  r.setRegisterValue(varVar, 4);
  EXPECT_TRUE(r.isVarType(varCvar, varVar));
  EXPECT_EQ(r.lastRegister(), 4);
  EXPECT_EQ(r.lastValue().kind(), ValueKind::None);
}

TEST(EvalResultsTest, SetFlowIdTagsEveryEntry) {
  EvalResults r;
  r.asmList.resize(5);
  r.setFlowId(3);
  EXPECT_EQ(r.flowId, 3);
  for (const auto& e : r.asmList) EXPECT_EQ(e.tag, 3);
}

TEST(EvalResultsTest, AssemblerCopyAndMoveKeepTheNode) {
  NodeArena nodes;
  Assembler a;
  a.node = nodes.make(nodePlay, 3);
  a.instruction.immediates = {1};
  a.instruction.label = TextId{1};
  Assembler copy = a;
  EXPECT_EQ(copy.node, a.node);
  // The copy was taken before the move, so it still gives the node to compare the moved object
  // with.
  Assembler moved = std::move(a);
  EXPECT_TRUE(a.instruction.immediates.empty());
  EXPECT_TRUE(a.instruction.label.empty());
  EXPECT_EQ(moved.node, copy.node);
}

// A long text keeps its parts until it is read; short ones, lists and copies
// read exactly as the texts joined one after the other.
TEST(ResultTextTest, JoinedTextsReadAsTheirPartsOneAfterTheOther) {
  ResultText shortText = ResultText::joined("a", " + ", "1");
  EXPECT_EQ(shortText.size(), 5u);
  EXPECT_EQ(shortText, "a + 1");
  // Nested far beyond the length of a flat text, on both sides.
  ResultText nested = "x";
  std::string expected = "x";
  for (int k = 0; k < 300; ++k) {
    // Even rounds put "-" in front and odd rounds put " * 2" behind: "-x", "-x * 2", "--x * 2" and
    // so on. Odd rounds hand the text over by move, even rounds pass it as it stands.
    nested = k % 2 ? ResultText::joined(std::move(nested), " * ", "2") : ResultText::joined("-", "", nested);
    expected = k % 2 ? expected + " * 2" : "-" + expected;
    ASSERT_EQ(nested.size(), expected.size());
  }
  // Copied before the first comparison of the text, which by now has 1 + 150 + 600 = 751
  // characters.
  const ResultText copy = nested;
  EXPECT_EQ(ResultText("while (") + nested + ")", "while (" + expected + ")");
  EXPECT_EQ(nested, expected);
  EXPECT_EQ(copy, expected);
  // A list writes its items as they come; its first item may be in parts.
  ResultText list;
  list.append("", copy);
  list.append(", ", shortText);
  // An empty item still writes its separator, so the list ends in ", ".
  list.append(", ", ResultText());
  EXPECT_EQ(list, expected + ", a + 1, ");
  list.clear(64);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list, "");
}

// Results are reused after release: a reused one holds nothing of its former
// use, no program nodes included.
TEST(EvalResultsTest, ReleasedResultsComeBackEmpty) {
  // Declared before the results so that it is destroyed after them; they hold pointers to its
  // nodes.
  NodeArena nodes;
  ProgramNode* node = nodes.make(nodePlay, 1);
  std::vector<EvalResultsPtr> used;
  for (size_t entries : {1, 3, 40}) {
    EvalResultsPtr r = newResults();
    r->setRegisterValue(varVar, 5);
    r->values.resize(entries);
    r->asmList.resize(entries);
    r->text = ResultText::joined(std::string(entries * 10, 'x'), " + ", "y");  // in parts when long
    r->returns = true;
    r->flowId = 7;
    r->appendNodes(node);
    r->next = newResults();
    r->next->setValue(1.0);
    used.push_back(std::move(r));
  }
  // Releases six results: the three in the list and the one hanging on each as next.
  used.clear();
  // Eight requests exceed the six released. Each result is kept in the list, so a round cannot
  // simply get back the one before it.
  for (int i = 0; i < 8; ++i) {
    EvalResultsPtr r = newResults();
    EXPECT_TRUE(r->values.empty());
    EXPECT_TRUE(r->asmList.empty());
    EXPECT_TRUE(r->text.empty());
    EXPECT_FALSE(r->returns);
    EXPECT_EQ(r->flowId, -1);
    EXPECT_EQ(r->programNodes, nullptr);
    EXPECT_EQ(r->next, nullptr);
    // A new chain starts afresh, not behind the former result's last node.
    ProgramNode* fresh = nodes.make(nodePlay, 2);
    r->appendNodes(fresh);
    EXPECT_EQ(r->programNodes, fresh);
    // A result that remembered its old tail would have linked the fresh node here.
    EXPECT_EQ(node->next, nullptr);
    used.push_back(std::move(r));
  }
}

TEST(NodeLinksTest, AppendToBodyTakingId) {
  NodeArena nodes;
  auto loop = nodes.make(nodeLoop, 10);
  auto first = nodes.make(nodeSetVar, 20);
  // The first node of an empty body takes the loop's id, 10 instead of its own 20. With a body
  // present the id comes from the last node, so the third gets 30, not 40.
  appendToBodyTakingId(loop, first);
  EXPECT_EQ(loop->body, first);
  EXPECT_EQ(first->asmID, 10);
  auto second = nodes.make(nodePlay, 30);
  appendToBody(loop, second);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->asmID, 30);
  auto third = nodes.make(nodeSetVar, 40);
  appendToBodyTakingId(loop, third);
  EXPECT_EQ(second->next, third);
  EXPECT_EQ(third->asmID, 30);
  // A null on either side changes nothing; the third node is still the last.
  appendToBody(nullptr, third);
  appendToBody(loop, nullptr);
  EXPECT_EQ(lastNode(loop->body), third);
}

TEST(EvalResultsTest, AppendNodesHangsChainsBehindEachOther) {
  NodeArena nodes;
  EvalResults r;
  auto a = nodes.make(nodePlay, 1);
  auto b = nodes.make(nodePlay, 2);
  r.appendNodes(a);
  r.appendNodes(b);
  EXPECT_EQ(r.programNodes, a);
  EXPECT_EQ(a->next, b);
}

// Another result's chain goes behind this one's whole, also when it was
// extended or replaced after it was appended to.
TEST(EvalResultsTest, AppendNodesOfTakesAnotherResultsWholeChain) {
  NodeArena nodes;
  auto node = [&nodes](int id) { return nodes.make(nodePlay, id); };
  auto ids = [](const EvalResults& r) {
    std::vector<int> out;
    for (ProgramNode* n = r.programNodes; n; n = n->next) out.push_back(n->asmID);
    return out;
  };
  EvalResults extended, replaced, outer;
  extended.appendNodes(node(1));
  extended.appendNodes(node(2));
  // Links node 3 directly, past the end that appendNodes knew. Below, the head is replaced the
  // same way, so node 4 drops out. Taking either chain must follow the links from its current
  // head, and node 7 must land behind 6.
  extended.programNodes->next->next = node(3);
  replaced.appendNodes(node(4));
  replaced.programNodes = node(5);
  replaced.programNodes->next = node(6);
  outer.appendNodesOf(extended);
  outer.appendNodesOf(replaced);
  outer.appendNodes(node(7));
  EXPECT_EQ(ids(outer), (std::vector<int>{1, 2, 3, 5, 6, 7}));
}

}  // namespace
}  // namespace vexal::awg
