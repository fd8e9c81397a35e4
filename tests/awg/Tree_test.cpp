// The syntax tree: shapes the grammar gives, printTree texts, clone and list building.
#include "awg/parser/Parser.h"
#include "awg/support/Arena.h"
#include "awg/tree/SyntaxTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

namespace vexal::awg {
namespace {

// Trees parsed by a test stay alive until the end of the test program.
std::vector<std::unique_ptr<SyntaxTree>>& parsedTrees() {
  // The list holds owning pointers, so when it grows only the pointers move, and node pointers
  // handed out earlier stay valid.
  static std::vector<std::unique_ptr<SyntaxTree>> trees;
  return trees;
}

// Parses source and returns the root, which the list above keeps alive. A message from the parser
// fails the calling test, so this helper is for sources that parse without any.
Expression* tree(const std::string& source) {
  auto outcome =
      parseProgram(source, [](int line, const std::string& text) { ADD_FAILURE() << "line " << line << ": " << text; });
  parsedTrees().push_back(std::move(outcome.tree));
  return parsedTrees().back()->root();
}

// The empty prefix makes the root start at the margin; printTree extends the prefix for the levels
// below.
std::string print(const Expression* node) {
  std::ostringstream out;
  printTree(out, node, "");
  return out.str();
}

// A compact form of a tree: type or command or operator, then the children.
std::string shape(const Expression* e) {
  // Absent children are written out, so a shape shows which position is empty: x++ gives [x, null]
  // and --y gives [null, y].
  if (!e) return "null";
  std::string s;
  switch (e->type) {
  case eCOMMAND: s = commandName(e->command); break;
  case eOPERATOR: s = "\"" + operatorSymbol(e->op) + "\""; break;
  // A variable is its bare name without brackets, so its declared type and access are not visible
  // in a shape; other tests check those.
  case eVARIABLE: return std::string(e->text);
  case eVALUE: {
    std::ostringstream n;
    n << e->number;
    return e->varType == varString ? std::string(e->text) : n.str();
  }
  default: s = expressionTypeName(e->type);
  }
  // Commands and operators without children keep empty brackets, which tells eRETURN [] apart from
  // a variable of that name.
  if (e->children.empty()) return s + " []";
  s += " [";
  for (size_t i = 0; i < e->children.size(); ++i) s += (i ? ", " : "") + shape(e->children[i]);
  return s + "]";
}

TEST(TreeTest, PrintTreeTexts) {
  EXPECT_EQ(print(tree("x = 1;")), "eOPERATOR (=)  (line: 1)\n"
                                   "|-eVARIABLE = x [IN]  (line: 1)\n"
                                   "`-eVALUE = 1 (VALUE)  (line: 1)\n");
  EXPECT_EQ(print(tree("var y;")), "eVARIABLE = y (var) [INOUT]  (line: 1)\n");
  EXPECT_EQ(print(tree("x = \"ab\";")), "eOPERATOR (=)  (line: 1)\n"
                                        "|-eVARIABLE = x [IN]  (line: 1)\n"
                                        "`-eVALUE = \"ab\" (STRING)  (line: 1)\n");
  // The empty loop body is a null child and still gets its own branch line, so the number of
  // branches equals the number of children.
  EXPECT_EQ(print(tree("while (k);")), "eCOMMAND (eWHILE)  (line: 1)\n"
                                       "|-eVARIABLE = k [INOUT]  (line: 1)\n"
                                       "`-NULL\n");
  // The first 15 characters are exactly the operator's text, from eOPERATOR to the space after the
  // closing bracket; line and children are left out.
  EXPECT_EQ(print(tree("1 << 2;")).substr(0, 15), "eOPERATOR (<<) ");
  EXPECT_EQ(print(tree("1 >> 2;")).substr(0, 15), "eOPERATOR (>>) ");
  EXPECT_EQ(print(nullptr), "NULL\n");
}

TEST(TreeTest, NumbersPrintWithSixDigits) {
  // Six significant digits are kept, so 1234567 is rounded to 1.23457e+06. The printed tree is
  // therefore not an exact record of a literal.
  const std::pair<const char*, const char*> cases[] = {{"0.1", "0.1"}, {"1e20", "1e+20"}, {"1234567", "1.23457e+06"}};
  for (const auto& [literal, text] : cases)
    EXPECT_EQ(print(tree(std::string(literal) + ";")), std::string("eVALUE = ") + text + " (VALUE)  (line: 1)\n");
}

// Below a child that has later siblings, the lines carry a bar and a space, here in front of b and
// c, so that the branch to d stays connected.
TEST(TreeTest, NestedPrefixes) {
  EXPECT_EQ(print(tree("if (a) { b; c; } else d;")), "eCOMMAND (eIFELSE)  (line: 1)\n"
                                                     "|-eVARIABLE = a [INOUT]  (line: 1)\n"
                                                     "|-eSTMTLIST  (line: 1)\n"
                                                     "| |-eVARIABLE = b [INOUT]  (line: 1)\n"
                                                     "| `-eVARIABLE = c [INOUT]  (line: 1)\n"
                                                     "`-eVARIABLE = d [INOUT]  (line: 1)\n");
}

TEST(TreeTest, ShapesOfTheGrammar) {
  // Some rules the rows fix: an else belongs to the nearest if; a += b becomes a = a + b; a single
  // argument stands directly under the call, while two are wrapped in an eARGLIST. A declaration
  // followed by statements gets the rest as a nested list, but a declaration at the end joins the
  // flat list.
  const std::pair<const char*, const char*> cases[] = {
      {"if (a) if (b) x; else y;", "eIF [a, eIFELSE [b, x, y]]"},
      {"a = b = 3;", "\"=\" [a, \"=\" [b, 3]]"},
      {"a ? b : c ? d : e;", "eCONDEXPR [a, b, eCONDEXPR [c, d, e]]"},
      {"for (;;) x;", "eFOR [null, null, null, x]"},
      {"while (k);", "eWHILE [k, null]"},
      {"f(a);", "eFUNCTIONCALL [f, a]"},
      {"f(a, b);", "eFUNCTIONCALL [f, eARGLIST [a, b]]"},
      {"f();", "eFUNCTIONCALL [f, null]"},
      {"var x; a; b;", "eSTMTLIST [x, eSTMTLIST [a, b]]"},
      {"a; b; var x;", "eSTMTLIST [a, b, x]"},
      {"{ a; b; } c;", "eSTMTLIST [a, b, c]"},
      {"a += b;", "\"=\" [a, \"+\" [a, b]]"},
      {"a ^= b;", "\"=\" [a, \"^\" [a, b]]"},
      {"x++; --y;", "eSTMTLIST [\"++\" [x, null], \"--\" [null, y]]"},
      {"-a + ~b * !c;", "\"+\" [eNEG [a], \"*\" [eINV [b], eNOT [c]]]"},
      {"a || b && c | d ^ e & f == g < h << i + j * k;", "\"||\" [a, \"&&\" [b, \"|\" [c, \"^\" [d, \"&\" [e, \"==\" "
                                                         "[f, \"<\" [g, \"<<\" [h, \"+\" [i, \"*\" [j, k]]]]]]]]]]"},
      {"do x; while (c);", "eDOWHILE [x, c]"},
      {"repeat (3) x;", "eREPEAT [3, x]"},
      {"switch (x) { case 1: y; default: z; }", "eSWITCH [x, eSTMTLIST [eCASE [1, y], eCASE [null, z]]]"},
      {"return;", "eRETURN []"},
      {"const a = 1, b;", "eDECLLIST [\"=\" [a, 1], b]"},
      {"w[3];", "eARRAY [w, 3]"},
      {"var f(var a, const b) { return a; }",
       "eFUNCTION [eFUNCTIONCALL [f], ePARAMLIST [a, b], eRETURN [a], eVARIABLETYPE []]"},
      {"void g() {}", "eFUNCTION [eFUNCTIONCALL [g], null, null, eVARIABLETYPE []]"},
  };
  // The source is added to the failure text because all rows share this one expectation.
  for (const auto& [source, expected] : cases) EXPECT_EQ(shape(tree(source)), expected) << source;
}

TEST(TreeTest, DeclarationsCarryTheirType) {
  auto t = tree("const a = 1, b;");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->children[0]->varType, varConst);  // the "=" node carries the type itself
  // The declared name is the target of its initial value, so it is marked as written, just as the
  // left side of a plain assignment is.
  EXPECT_EQ(t->children[0]->children[0]->access, accessIn);
  EXPECT_EQ(t->children[1]->varType, varConst);
  auto f = tree("var f(var a, const b) { return a; }");
  ASSERT_TRUE(f);
  // Child 1 of a function node is its parameter list; the names come out in the order of
  // declaration.
  EXPECT_EQ(parameterTypeNames(f->children[1]), (std::vector<std::string>{"var", "const"}));
  EXPECT_EQ(parameterTypeNames(tree("void g(wave w) {}")->children[1]), std::vector<std::string>{"wave"});
  // A function without parameters has null in place of the list, as the shape of void g() {}
  // shows, so null has to give an empty result.
  EXPECT_TRUE(parameterTypeNames(nullptr).empty());
  // Child 3 carries the return type on a node of its own.
  EXPECT_EQ(f->children[3]->varType, varVar);
}

TEST(TreeTest, CompoundAssignmentMarksTheInnerTarget) {
  auto t = tree("a += b;");
  ASSERT_TRUE(t);
  // The statement is built as "=" [a, "+" [a, b]] with two separate nodes for a. In a plain
  // assignment the left child is the one marked IN; here that mark is on the operand inside the
  // "+", and the left child stays INOUT.
  const auto& copy = t->children[0];
  const auto& inner = t->children[1]->children[0];
  EXPECT_EQ(copy->access, accessInOut);
  EXPECT_EQ(copy->valueCategory, 0);
  EXPECT_EQ(inner->access, accessIn);
  EXPECT_EQ(inner->valueCategory, 1);
}

TEST(TreeTest, CaseLineIsOneLessWithAStatement) {
  auto t = tree("switch (x) {\ncase 1:\n  y;\n}");
  ASSERT_TRUE(t);
  // A single case is not wrapped in a statement list, so child 1 of the switch is the case node
  // itself.
  auto theCase = t->children[1];
  EXPECT_EQ(theCase->command, eCASE);
  EXPECT_EQ(theCase->line, 2);  // built when the scanner stood on line 3
}

TEST(TreeTest, CloneIsDeepAndPrintsTheSame) {
  auto t = tree("if (a) { b = 1; } else { c = 2; }");
  SyntaxTree other;
  // The copy's nodes belong to the other tree, so each tree can be changed or released without the
  // other.
  Expression* copy = other.clone(t);
  EXPECT_EQ(print(copy), print(t));
  // A block with one statement has no list node: child 1 is the "=" and its child 0 the target b.
  // Renaming it in the copy must leave the source tree's b alone.
  copy->children[1]->children[0]->text = NodeText("z");
  EXPECT_EQ(t->children[1]->children[0]->text, "b");
  EXPECT_EQ(other.clone(nullptr), nullptr);
}

TEST(TreeTest, AppendToListMakesOrExtendsLists) {
  SyntaxTree arena;
  // Without a list to extend, a new one is made from both arguments, and the null first argument
  // stays in it as a child.
  Expression* list = arena.appendToList(eSTMTLIST, nullptr, arena.makeVariable("s", 1), 1);
  ASSERT_EQ(list->children.size(), 2u);
  EXPECT_EQ(list->children[0], nullptr);
  EXPECT_EQ(list->children[1]->text, "s");
  // An existing list is extended in place and returned as the same node. A null item is appended
  // too, which takes the count from 2 to 3.
  Expression* same = arena.appendToList(eSTMTLIST, list, nullptr, 1);
  EXPECT_EQ(same, list);
  EXPECT_EQ(list->children.size(), 3u);
}

TEST(TreeTest, NameTexts) {
  // Numbers without a name give an empty text instead of failing, so printing an unexpected node
  // cannot throw here.
  EXPECT_EQ(expressionTypeName(13), "");
  EXPECT_EQ(commandName(17), "");
  EXPECT_EQ(operatorSymbol(21), "");
  EXPECT_EQ(operatorSymbol(5), ">>");
}

TEST(TreeTest, LongAndDeepTreesCloneAndReleaseWithoutDeepRecursion) {
  std::string source;
  // The 200,000 statements become one flat list, so the tree is wide and not deep; the inner block
  // releases it before the deep chain is built.
  for (int i = 0; i < 200000; ++i) source += "x;";
  {
    auto outcome = parseProgram(source, nullptr);
    ASSERT_TRUE(outcome.root());
    EXPECT_EQ(outcome.root()->children.size(), 200000u);
  }
  // A chain far deeper than the parser builds, cloned and released.
  SyntaxTree deep;
  Expression* chain = deep.makeVariable("x", 1);
  // Each step wraps the previous node as the only child of a new one, giving 200,000 levels. Code
  // that called itself once for each level could run out of stack on it.
  for (int i = 0; i < 200000; ++i) chain = deep.makeCommand(eNEG, {chain}, 1);
  SyntaxTree copy;
  Expression* cloned = copy.clone(chain);
  // The trees are compared by size because shape calls itself for every level and is not fit for a
  // chain this deep.
  EXPECT_EQ(copy.size(), deep.size());
  EXPECT_EQ(cloned->command, eNEG);
}

// Pieces of every size the tree asks for, from a byte to larger than any
// block, across small, large and huge-page blocks: each is aligned, none
// overlaps another, and the newest text counts as recent while older ones
// from a full block do not.
TEST(TreeArenaTest, PiecesAreAlignedAndApart) {
  TreeArena arena;
  struct Piece {
    unsigned char* data;
    size_t size;
  };
  std::vector<Piece> pieces;
  // The two arrays are read in step: piece k asks for sizes[k] bytes at alignments[k], so both
  // need the same number of entries.
  const size_t sizes[] = {1, 3, 8, 40, 16, 700, 5000, 100000, 3 << 20, 11};
  const size_t alignments[] = {1, 8, 8, 8, 4, 1, 8, 8, 8, 1};
  size_t total = 0;
  // One pass over the ten sizes takes 3,251,507 bytes, so 40 MiB are reached in the thirteenth
  // pass, after 129 pieces. Each round number thus fits a byte and marks one piece only; beyond
  // 256 pieces the marks would repeat.
  for (size_t round = 0; total < (40u << 20); ++round) {
    const size_t k = round % std::size(sizes);
    auto* data = static_cast<unsigned char*>(arena.allocate(sizes[k], alignments[k]));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % alignments[k], 0u) << round;
    std::fill(data, data + sizes[k], static_cast<unsigned char>(round));
    pieces.push_back({data, sizes[k]});
    total += sizes[k];
  }
  // The contents are checked only after the last allocation, so a later piece that overlaps an
  // earlier one has already overwritten its mark.
  for (size_t round = 0; round < pieces.size(); ++round) {
    const Piece& p = pieces[round];
    const auto expected = static_cast<unsigned char>(round);
    // The first and last bytes are looked at before the full count, as an overlap with a neighbour
    // shows at the ends.
    ASSERT_EQ(p.data[0], expected) << round;
    ASSERT_EQ(p.data[p.size - 1], expected) << round;
    ASSERT_EQ(std::count(p.data, p.data + p.size, expected), static_cast<ptrdiff_t>(p.size)) << round;
  }

  TreeArena texts;
  const char* first = static_cast<const char*>(texts.allocate(5, 1));
  // The check covers the whole range and not just its start: the same pointer with 5 bytes counts,
  // with 6 it does not.
  EXPECT_TRUE(texts.holdsRecent(first, 5));
  EXPECT_FALSE(texts.holdsRecent(first, 6));              // beyond what was handed out
  for (int i = 0; i < 100; ++i) texts.allocate(1000, 8);  // fills the first block
  EXPECT_FALSE(texts.holdsRecent(first, 5));
  // A new piece of 1 MiB counts as recent at its full length, although the small blocks before it
  // were left behind.
  const char* large = static_cast<const char*>(texts.allocate(1 << 20, 1));
  EXPECT_TRUE(texts.holdsRecent(large, 1 << 20));
}

}  // namespace
}  // namespace vexal::awg
