// Operators: the entries, folded values and messages of every operator by
// operand kinds, and run-time results that agree with the compile-time folds.
#include "awg/support/Evaluation.h"
#include "awg/support/SequencerMachine.h"
#include "awg/waveforms/Waveform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexal::awg {
namespace {

using testing::Evaluation;
using testing::SequencerMachine;

/// One expression with the operand kinds of the fixture (var x = R1, y = R2,
/// n = R3; cvar c = 3; const k = 2; string s = "ab") and what it gives.
struct Case {
  std::string expression;
  // The listing in order, with labels such as "true0:" and node entries such as "[setvar]" among
  // the instructions. It is empty when the expression folds or is refused, and also for +x, which
  // hands back R1 unchanged.
  std::vector<std::string> entries;
  // The kind, a "bool" mark for logical results, then the stored type and value or the register:
  // "cvar Double:5", "var bool R5". An expression that leaves no value gives "none".
  std::string value;
  // The full list in order, so an empty one demands that nothing was reported. One mistake can
  // give several: the unknown q in q + 1 is reported first, then the addition that cannot use it.
  std::vector<std::string> messages;
};

// A new Evaluation for each case puts c back to 3 and restarts the numbering, so the first new
// register is R4 and the first label number is 0. Cases can therefore be added or reordered
// without changing the others.
void expectCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Evaluation e;
    e.run(c.expression + ";");
    EXPECT_EQ(e.entries(), c.entries) << c.expression;
    EXPECT_EQ(e.value(), c.value) << c.expression;
    EXPECT_EQ(e.messages(), c.messages) << c.expression;
  }
}

// Stands for both an empty listing and an empty message list in the tables.
const std::vector<std::string> none;

// Two constants fold without instructions, and a cvar operand makes the fold a cvar. Next to a
// register a constant loses its fraction towards zero: 2.7 is added as 2 and subtracted as -2. A
// constant minus a register has no immediate form here, so 5 is loaded first and x subtracted from
// it.
TEST(ArithmeticOperators, EntriesAndFoldsByOperandKinds) {
  // Multiplication by a constant doubles and adds from the highest bit down. For 6, binary 110: R4
  // starts as x, is doubled to 2x, gains x for the second bit to make 3x, and is doubled to 6x.
  // For 5, binary 101, the middle bit adds nothing: x, 2x, 4x, 5x. Fractions and negative factors
  // have no such sequence and are refused.
  expectCases({
      {"2 + 3", none, "const Double:5", none},
      {"c + k", none, "cvar Double:5", none},
      {"\"ab\" + \"cd\"", none, "string String:abcd", none},
      {"\"ab\" + 1", none, "none", {"error 1: can't add variables of type string and const"}},
      {"x + 2.7", {"addi R4, R1, 2"}, "var R4", none},
      {"2.7 + x", {"addi R4, R1, 2"}, "var R4", none},
      {"x + y", {"addi R4, R1, 0", "addr R4, R2"}, "var R4", none},
      {"q + 1",
       none,
       "none",
       {"error 1: tried to access unknown variable 'q'", "error 1: can't add variables of type notype and const"}},
      {"x - 2.7", {"addi R4, R1, -2"}, "var R4", none},
      {"5 - x", {"addi R4, R0, 5", "subr R4, R1"}, "var R4", none},
      {"x - y", {"addi R4, R1, 0", "subr R4, R2"}, "var R4", none},
      {"c - k", none, "cvar Double:1", none},
      {"s - s", none, "none", {"error 1: can't subtract variables of type string and string"}},
      {"x * 0", {"addi R4, R0, 0"}, "var R4", none},
      {"x * 1", {"addi R4, R1, 0"}, "var R4", none},
      {"x * 2", {"addi R4, R1, 0", "ssl R4, R4"}, "var R4", none},
      {"x * 5", {"addi R4, R1, 0", "ssl R4, R4", "ssl R4, R4", "addr R4, R1"}, "var R4", none},
      {"x * 6", {"addi R4, R1, 0", "ssl R4, R4", "addr R4, R1", "ssl R4, R4"}, "var R4", none},
      {"6 * x", {"addi R4, R1, 0", "ssl R4, R4", "addr R4, R1", "ssl R4, R4"}, "var R4", none},
      {"x * 1.5", none, "none", {"error 1: a var variable can just be multiplied with a natural number"}},
      {"x * -2", none, "none", {"error 1: a var variable can just be multiplied with a natural number"}},
      {"x * y", none, "none", {"error 1: can't multiply a var and a var variable"}},
      {"2.5 * 4", none, "const Double:10", none},
      {"x / 2", none, "none", {"error 1: division is not supported for var, only for const"}},
      {"1 / 0", none, "none", {"error 1: division by zero"}},
      {"6 / 4", none, "const Double:1.5", none},
      {"s / 2", none, "none", {"error 1: can't divide a string and a const variable"}},
      {"7 % 3", none, "const Double:1", none},
      {"-7 % 3", none, "const Double:-1", none},
      {"x % 2", none, "none", {"error 1: can't apply modulo on a var with a const variable"}},
      {"x ^ y", none, "var None", {"error 1: XOR operations are not supported"}},
  });
}

// A remainder by zero is refused as a quotient by zero is, where it stands,
// rather than as a value that no later conversion takes.
TEST(ArithmeticOperators, ModuloByZeroIsADivisionByZero) {
  // The divisor is tested as it stands, without dropping its fraction: 0.5 is accepted and leaves
  // 0, whereas k - 2 folds to 0 and is refused.
  expectCases({
      {"7 % 0", none, "none", {"error 1: division by zero"}},
      {"c % (k - 2)", none, "none", {"error 1: division by zero"}},
      {"7 % 0.0", none, "none", {"error 1: division by zero"}},
      {"7 % 0.5", none, "const Double:0", none},
  });
  // A declaration with such an initial value reports the division and adds no second message of
  // its own.
  Evaluation e;
  e.run("cvar z = 5 % 0;");
  EXPECT_EQ(e.messages(), std::vector<std::string>{"error 1: division by zero"});
}

TEST(ShiftOperators, FoldsTakeTheCountModulo32AndNegativeCountsTurnRound) {
  // A count of 33 keeps its low five bits, 1, so 1 << 33 is 2; 32 leaves the value alone. A
  // negative count shifts the other way: 1 << -1 becomes 1 >> 1, which is 0, and x >> -2 emits two
  // ssl. With a known count a register gets one shift instruction per step, so x << 32 is just the
  // copy.
  expectCases({
      {"1 << 3", none, "const Int:8", none},
      {"-16 >> 2", none, "const Int:-4", none},
      {"1 << -1", none, "const Int:0", none},
      {"1 << 33", none, "const Int:2", none},
      {"1 << 32", none, "const Int:1", none},
      {"c << k", none, "cvar Int:12", none},
      {"x << 3", {"addi R4, R1, 0", "ssl R4, R4", "ssl R4, R4", "ssl R4, R4"}, "var R4", none},
      {"x >> -2", {"addi R4, R1, 0", "ssl R4, R4", "ssl R4, R4"}, "var R4", none},
      {"x >> 2", {"addi R4, R1, 0", "ssr R4, R4", "ssr R4, R4"}, "var R4", none},
      {"x << 32", {"addi R4, R1, 0"}, "var R4", none},
      {"x << s", none, "none", {"error 1: can't shift a var variable depending on a string"}},
      {"s << 1", none, "none", {"error 1: can't shift a string variable depending on a const"}},
  });
}

TEST(ShiftOperators, CountInARegisterShiftsInALoopThatSkipsCountsWithoutLowBits) {
  // The sign of the count picks the loop. A positive n jumps to shift0; a negative one is negated
  // into the counter and shifts the other way, so n = -3 makes x << n run ssr three times. Both
  // loops test after shifting, so a masked count of 0, as from n = 32, must branch to end1
  // beforehand or one shift would still run. brz R0 is the unconditional jump past the second
  // loop. In 3 >> n the constant occupies R5, which moves the counter to R6.
  expectCases({
      {"x << n",
       {"addi R4, R1, 0",  "brgz R3, shift0", "brz R3, end1",    "addi R5, R0, 0",  "subr R5, R3",
        "andi R5, R5, 31", "brz R5, end1",    "iloop2:",         "ssr R4, R4",      "addi R5, R5, -1",
        "brgz R5, iloop2", "brz R0, end1",    "shift0:",         "andi R5, R3, 31", "brz R5, end1",
        "loop3:",          "ssl R4, R4",      "addi R5, R5, -1", "brgz R5, loop3",  "end1:"},
       "var R4",
       none},
      {"3 >> n",
       {"addi R5, R0, 3", "addi R4, R5, 0", "brgz R3, shift0", "brz R3, end1",
        "addi R6, R0, 0", "subr R6, R3",    "andi R6, R6, 31", "brz R6, end1",
        "iloop2:",        "ssl R4, R4",     "addi R6, R6, -1", "brgz R6, iloop2",
        "brz R0, end1",   "shift0:",        "andi R6, R3, 31", "brz R6, end1",
        "loop3:",         "ssr R4, R4",     "addi R6, R6, -1", "brgz R6, loop3",
        "end1:"},
       "var R4",
       none},
  });
}

TEST(UnaryOperators, EntriesAndFolds) {
  // ~x is computed as -1 - x, and its fold is unsigned: ~5 is 4294967290, the same 32 bits as -6.
  // A refused - or ~ on a string still leaves the string as the value. For !x, a zero x jumps to
  // nzero0 where R4 becomes 1; other values jump over that and keep 0.
  expectCases({
      {"-x", {"addi R4, R0, 0", "subr R4, R1"}, "var R4", none},
      {"-c", none, "const Double:-3", none},
      {"-s", none, "string String:ab", {"error 1: only const or var types can be negated, string given"}},
      {"~x", {"addi R4, R0, -1", "subr R4, R1"}, "var R4", none},
      {"~5", none, "const Uint:4294967290", none},
      {"~s", none, "string String:ab", {"error 1: only const or var types can be inverted, string given"}},
      {"!x",
       {"addi R4, R0, 0", "brz R1, nzero0", "brz R0, end1", "nzero0:", "addi R4, R0, 1", "end1:"},
       "var R4",
       none},
      {"!0", none, "const Int:1", none},
      {"!c", none, "const Int:0", none},
      {"!\"abc\"", none, "const Int:0", none},
      {"!\"\"", none, "const Int:1", none},
      {"+x", none, "var R1", none},
  });
}

// There is one ordered test, brgz, which asks for greater than zero. x > 3 tests x - 3 directly. x
// < 3 tests x - 2 and swaps the outcomes: x = 2 gives 0, the branch is not taken and R5 becomes 1,
// while x = 3 gives 1, branches and keeps 0. x > 2.5 uses the constant 2, which is right for whole
// x: 3 passes and 2 does not.
TEST(ComparisonOperators, EntriesAndFoldsByOperandKinds) {
  // The forms <=, >= and != compute the opposite comparison and flip it: xnori with -2 inverts
  // just the lowest bit, turning 1 into 0 and 0 into 1. Their result has no "bool" mark. Large
  // constants are built from two immediates, the addiu one counting in steps of 4096: 732421 *
  // 4096 + 3584 is 3000000000. With the constant on the left its negation modulo 2^32 is added
  // instead: 316154 * 4096 + 512 is 1294967296.
  expectCases({
      {"x > 3",
       {"addi R4, R1, -3", "addi R5, R0, 1", "brgz R4, true0", "addi R5, R0, 0", "true0:"},
       "var bool R5",
       none},
      {"3 > x",
       {"addi R4, R1, -2", "addi R5, R0, 0", "brgz R4, false0", "addi R5, R0, 1", "false0:"},
       "var bool R5",
       none},
      {"x > y",
       {"addi R4, R1, 0", "subr R4, R2", "addi R5, R0, 1", "brgz R4, true0", "addi R5, R0, 0", "true0:"},
       "var bool R5",
       none},
      {"x > 2.5",
       {"addi R4, R1, -2", "addi R5, R0, 1", "brgz R4, true0", "addi R5, R0, 0", "true0:"},
       "var bool R5",
       none},
      {"x < 3",
       {"addi R4, R1, -2", "addi R5, R0, 0", "brgz R4, false0", "addi R5, R0, 1", "false0:"},
       "var bool R5",
       none},
      {"3 < x",
       {"addi R4, R1, -3", "addi R5, R0, 1", "brgz R4, true0", "addi R5, R0, 0", "true0:"},
       "var bool R5",
       none},
      {"x < y",
       {"addi R4, R2, 0", "subr R4, R1", "addi R5, R0, 1", "brgz R4, true0", "addi R5, R0, 0", "true0:"},
       "var bool R5",
       none},
      {"x == 3",
       {"addi R4, R1, -3", "addi R5, R0, 1", "brz R4, true0", "addi R5, R0, 0", "true0:"},
       "var bool R5",
       none},
      // Above the signed range the constant is loaded into a register of its own.
      {"x == 3000000000",
       {"addi R4, R1, 0", "addi R5, R0, 3584", "addiu R5, R5, 732421", "subr R4, R5", "addi R6, R0, 1", "brz R4, true0",
        "addi R6, R0, 0", "true0:"},
       "var bool R6",
       none},
      {"3000000000 == x",
       {"addi R4, R1, 512", "addiu R4, R4, 316154", "addi R5, R0, 1", "brz R4, true0", "addi R5, R0, 0", "true0:"},
       "var bool R5",
       none},
      {"x == y",
       {"addi R4, R1, 0", "subr R4, R2", "addi R5, R0, 1", "brz R4, true0", "addi R5, R0, 0", "true0:"},
       "var bool R5",
       none},
      {"x <= 3",
       {"addi R4, R1, -3", "addi R5, R0, 1", "brgz R4, true0", "addi R5, R0, 0", "true0:", "xnori R6, R5, -2"},
       "var R6",
       none},
      {"x >= 3",
       {"addi R4, R1, -2", "addi R5, R0, 0", "brgz R4, false0", "addi R5, R0, 1", "false0:", "xnori R6, R5, -2"},
       "var R6",
       none},
      {"x != 3",
       {"addi R4, R1, -3", "addi R5, R0, 1", "brz R4, true0", "addi R5, R0, 0", "true0:", "xnori R6, R5, -2"},
       "var R6",
       none},
      {"1 < 2", none, "const bool Int:1", none},
      {"2 == 2", none, "cvar bool Int:1", none},
      {"k == 2", none, "cvar bool Int:1", none},
      {"1 > c", none, "cvar bool Int:0", none},
      {"1 >= 2", none, "const Int:0", none},
      {"2 != 2", none, "cvar Int:0", none},
      {"s > 1", none, "none", {"error 1: can't compare data type string with const"}},
      {"\"a\" == \"a\"", none, "none", {"error 1: can't compare data type string with string"}},
  });
}

TEST(LogicalAndBitwiseOperators, EntriesAndFoldsByOperandKinds) {
  // Turns x into 0 or 1: R4 starts at 0 and the branch skips the load of 1 when x is zero. An & or
  // | with a logical constant either needs this conversion or is decided by the constant alone and
  // needs no instructions.
  const std::vector<std::string> xAsLogical = {"addi R4, R0, 0", "brz R1, bool0", "addi R4, R0, 1", "bool0:"};
  // && and || convert both operands to 0 or 1 and then combine them bitwise, which works because
  // just the lowest bit is in use. Nothing is short-circuited: in x && y the conversion of y runs
  // even when x is 0. A non-empty string counts as true, so x && s ends in andi with 1.
  expectCases({
      {"x & 0xff", {"andi R4, R1, 255"}, "var R4", none},
      {"0xff & x", {"andi R4, R1, 255"}, "var R4", none},
      {"x | 6", {"ori R4, R1, 6"}, "var R4", none},
      {"x & y", {"addi R4, R1, 0", "andr R4, R2"}, "var R4", none},
      {"x | y", {"addi R4, R1, 0", "orr R4, R2"}, "var R4", none},
      {"5 & 3", none, "const Uint:1", none},
      {"c | 4", none, "cvar Uint:7", none},
      {"x & (1 < 2)", xAsLogical, "var bool R4", none},
      {"x & (1 > 2)", none, "const bool Int:0", none},
      {"x | (1 > 2)", xAsLogical, "var bool R4", none},
      {"x | (1 < 2)", none, "const bool Int:1", none},
      {"s & 1", none, "none", {"error 1: can't apply bitwise AND on a string and a const variable"}},
      {"s | 1", none, "none", {"error 1: can't apply bitwise OR on a string and a const variable"}},
      {"x && y",
       {"addi R4, R0, 0", "brz R1, bool0", "addi R4, R0, 1", "bool0:", "addi R5, R0, 0", "brz R2, bool1",
        "addi R5, R0, 1", "bool1:", "addi R6, R4, 0", "andr R6, R5"},
       "var bool R6",
       none},
      {"x && (1 > 2)", none, "const bool Int:0", none},
      // A constant is converted to a plain 0 or 1, not a logical constant: it is or-ed in.
      {"x || 1", {"addi R4, R0, 0", "brz R1, bool0", "addi R4, R0, 1", "bool0:", "ori R5, R4, 1"}, "var bool R5", none},
      {"\"a\" && 1", none, "const Uint:1", none},
      {"\"\" || 0", none, "const Uint:0", none},
      {"x && s",
       {"addi R4, R0, 0", "brz R1, bool0", "addi R4, R0, 1", "bool0:", "andi R5, R4, 1"},
       "var bool R5",
       none},
      {"x && q",
       none,
       "none",
       {"error 1: tried to access unknown variable 'q'", "error 1: can't interpret notype as boolean expression",
        "error 1: can't apply bitwise AND on a var and a notype variable"}},
  });
}

TEST(AssignmentOperators, EffectsByTargetAndValueKinds) {
  // An assignment computes its value first and then copies it into the target's own register,
  // followed by the setvar entry. x++ saves the old value in R4 before changing R1, as the
  // expression stands for that old value; ++x needs no copy and gives R1 itself. Neither adds a
  // setvar entry. For a cvar the same difference shows in the value: c++ gives 3 and ++c gives 4.
  expectCases({
      {"x = 5", {"addi R1, R0, 5", "[setvar]"}, "none", none},
      {"x = y", {"addi R1, R2, 0", "[setvar]"}, "none", none},
      {"x = y + 1", {"addi R4, R2, 1", "addi R1, R4, 0", "[setvar]"}, "none", none},
      {"c = 5", none, "cvar Double:5", none},
      {"k = 5", none, "none", {"error 1: tried to modify const value"}},
      {"s = \"t\"", none, "string String:t", none},
      {"s = 1", none, "none", {"error 1: can't assign a const to a string variable"}},
      {"x = s", none, "none", {"error 1: can't assign a string to a var variable"}},
      {"c = q", none, "none", {"error 1: tried to access unknown variable 'q'"}},
      {"x++", {"addi R4, R1, 0", "addi R1, R1, 1"}, "var R4", none},
      {"++x", {"addi R1, R1, 1"}, "var R1", none},
      {"x--", {"addi R4, R1, 0", "addi R1, R1, -1"}, "var R4", none},
      {"c++", none, "cvar Double:3", none},
      {"++c", none, "cvar Double:4", none},
      {"--c", none, "cvar Double:2", none},
      {"5++", none, "none", {"error 1: can't increment const value 5"}},
      {"--s", none, "none", {"error 1: can't decrement string value s"}},
  });
}

TEST(AssignmentOperators, DeclarationsWithInitialValuesAndCompileTimeUpdates) {
  // The runs share one Evaluation, so variables and their values carry over from line to line.
  Evaluation e;
  e.run("var v = 7;");
  EXPECT_EQ(e.entries(), (std::vector<std::string>{"addi R4, R0, 7", "[setvar]"}));
  e.run("cvar w = c * 2;");
  e.run("c++;");
  // w keeps the 6 it was given when c was 3; c is 4 by now, so the sum is 10. A w that followed c
  // would give 12.
  e.run("w + c;");
  EXPECT_EQ(e.value(), "cvar Double:10");
  e.run("const z = 1;");
  e.run("z = 2;");
  // Messages add up over the runs, so this also shows that the declarations and updates before it
  // reported nothing.
  EXPECT_EQ(e.messages(), std::vector<std::string>{"error 1: tried to modify const value"});
  // A node chain starts at the setvar entry of a register assignment.
  e.run("x = 1;");
  ASSERT_TRUE(e.result->programNodes);
  EXPECT_EQ(e.result->programNodes->kind, nodeSetVar);
}

TEST(Operators, TextAndFlowElementOfAnExpression) {
  Evaluation e;
  e.run("x + (c << 2) * 3;");
  // Text is joined from the operands without the brackets of the source, so it does not show the
  // grouping that was evaluated.
  EXPECT_EQ(e.result->text, "x + c << 2 * 3");
  const auto& elements = e.compiler->flowGraph().elements();
  ASSERT_EQ(elements.size(), 1u);  // the operands add none
  EXPECT_EQ(elements[0].code, "x + c << 2 * 3");
  EXPECT_EQ(elements[0].scope, "global");
  EXPECT_EQ(e.result->flowId, elements[0].id);
  // The tag ties an instruction to the flow element of its expression, including those that belong
  // to inner operands.
  for (const auto& entry : e.result->asmList) EXPECT_EQ(entry.tag, elements[0].id);
  e.run("x++;");
  EXPECT_EQ(e.result->text, "x++");
}

// A unary operator shows in the text with its operand: a negated constant is
// no longer listed as the constant itself.
TEST(Operators, TextOfUnaryOperators) {
  // Brackets are dropped here too, so -(x + 1) reads as -x + 1. Unary plus changes nothing and
  // leaves no sign in the text.
  const std::pair<const char*, const char*> cases[] = {
      {"-0.5;", "-0.5"},       {"-x;", "-x"},         {"~c;", "~c"}, {"!x;", "!x"},
      {"-(x + 1);", "-x + 1"}, {"x - -2;", "x - -2"}, {"+k;", "k"},
  };
  for (const auto& [source, text] : cases) {
    Evaluation e;
    e.run(source);
    EXPECT_EQ(e.result->text, text) << source;
  }
  // The same holds for a call argument, and neither the argument nor the call adds a flow element
  // beside the declaration.
  Evaluation call;
  call.run("wave w = ramp(96, -0.5, 0.5);");
  std::vector<std::string> codes;
  for (const auto& element : call.compiler->flowGraph().elements()) codes.emplace_back(element.code.view());
  EXPECT_EQ(codes, (std::vector<std::string>{"w = ramp(96, -0.5, 0.5)"}));
}

// The value an operation leaves, as the 32-bit register word it would be.
int32_t word(const EvalResults& r) {
  // at throws on an empty result, so a fold that gave no value cannot pass as some number.
  const Value& v = r.values.at(0).value;
  // An unsigned fold above the signed range becomes the negative word with the same bits: ~1 folds
  // to 4294967294 and compares as -2.
  if (v.kind() == ValueKind::Uint) return static_cast<int32_t>(v.toUint());
  // The fraction is dropped in 64 bits first, as a direct conversion of a double outside the
  // 32-bit range to int32_t would be undefined.
  return static_cast<int32_t>(static_cast<int64_t>(v.toDouble()));
}

std::string literal(int32_t value) {
  // Brackets keep a sign in front apart from the literal's own: - and -7 give -(-7), where --7
  // would be a decrement. Negating in 64 bits lets the lowest int32_t through, whose positive
  // counterpart 2147483648 does not fit in 32.
  return value < 0 ? "(-" + std::to_string(-int64_t{value}) + ")" : std::to_string(value);
}

// Runs the expression's entries with x = a and y = b and reads its register.
int32_t runTime(const std::string& expression, int32_t a, int32_t b) {
  Evaluation e;
  e.run(expression + ";");
  // EXPECT rather than ASSERT, as ASSERT returns without a value and so cannot be used in a
  // function that returns one.
  EXPECT_TRUE(e.messages().empty()) << expression;
  SequencerMachine machine;
  machine.setReg(1, a);
  machine.setReg(2, b);
  machine.run(e.result->asmList);
  // The result can land in different registers, R4 for x + y but R5 for x > y, so the number is
  // taken from the evaluation.
  return machine.reg(e.result->lastRegister());
}

TEST(Operators, RunTimeResultsEqualTheCompileTimeFolds) {
  // 31, 32 and 33 lie around the point where a shift count wraps. The negative values reach the
  // reversed shifts and the signed comparisons, and 0 reaches the skipped loops and the false
  // operands.
  const int32_t values[] = {-7, -1, 0, 1, 3, 5, 31, 32, 33, 1000};
  const char* ops[] = {"+", "-", "*", "<<", ">>", ">", "<", ">=", "<=", "==", "!=", "&", "|", "&&", "||"};
  for (std::string op : ops) {
    for (int32_t a : values) {
      for (int32_t b : values) {
        const bool bitwise = op == "&" || op == "|";
        if (bitwise && (a < 0 || b < 0)) continue;  // a negative constant has no unsigned fold
        Evaluation fold;
        fold.run(literal(a) + " " + op + " " + literal(b) + ";");
        // Stops the test here, as the expected word is read from this value next.
        ASSERT_TRUE(fold.result->hasSingleValue()) << a << op << b;
        const int32_t expected = word(*fold.result);
        const std::string where = std::to_string(a) + " " + op + " " + std::to_string(b);
        // Two registers cannot be multiplied, so * is left to the forms with a constant factor.
        if (op != "*") {
          EXPECT_EQ(runTime("x " + op + " y", a, b), expected) << where << " (var, var)";
          EXPECT_EQ(runTime(literal(a) + " " + op + " y", a, b), expected) << where << " (const, var)";
        } else if (a >= 0) {
          // The constant factor must be a natural number, so a negative a is left out; b sits in
          // the register and may be negative.
          EXPECT_EQ(runTime(literal(a) + " * y", a, b), expected) << where << " (const, var)";
        }
        // The same limit for a constant on the right, where b is the factor.
        if (op != "*" || b >= 0) {
          EXPECT_EQ(runTime("x " + op + " " + literal(b), a, b), expected) << where << " (var, const)";
        }
      }
    }
  }
}

TEST(Operators, UnaryRunTimeResultsEqualTheCompileTimeFolds) {
  for (int32_t a : {-7, -1, 0, 1, 3, 1000}) {
    for (const char* op : {"-", "~", "!"}) {
      // The fold of ~ is unsigned as well, so a negative constant is left out as for & and |.
      if (std::string(op) == "~" && a < 0) continue;
      Evaluation fold;
      fold.run(std::string(op) + literal(a) + ";");
      // The expression reads just x, so the value given for y has no effect.
      EXPECT_EQ(runTime(std::string(op) + "x", a, 0), word(*fold.result)) << op << a;
    }
  }
}

// A shift by a register count whose low five bits are 0 leaves the value
// alone, as the compile-time fold does; other counts shift both ways.
TEST(ShiftOperators, RegisterCountsAgreeWithTheFoldForEveryRange) {
  // The lowest value is written as a difference because 2147483648 does not fit in int: the
  // literal would have a wider type and the list would no longer have one element type. As a count
  // it is its own negation in 32 bits, and its low five bits are 0, so 1000 must come back
  // unchanged.
  for (int32_t count : {0, 1, 3, 31, 32, 33, 64, -1, -3, -32, -64, -2147483647 - 1}) {
    for (const char* op : {"<<", ">>"}) {
      Evaluation fold;
      fold.run("1000 " + std::string(op) + " " + literal(count) + ";");
      const std::string where = std::string(op) + " " + std::to_string(count);
      // For example, a count of -3 makes << give 125 and >> give 8000.
      EXPECT_EQ(runTime(std::string("x ") + op + " y", 1000, count), word(*fold.result)) << where;
      // Here the constant is the value being shifted and x is unused. This form loads the constant
      // into a register first, so its counter is a different register.
      EXPECT_EQ(runTime(std::string("1000 ") + op + " y", 0, count), word(*fold.result)) << where;
    }
  }
}

TEST(WaveOperators, ArithmeticOnWaveformsGoesThroughTheWaveformFunctions) {
  struct WaveCase {
    std::string expression;
    std::vector<double> samples;
    std::string function;
  };
  // Subtraction goes through add, and division and negation go through scale, so three functions
  // cover all these operators. The samples can be compared exactly because 0.25, 0.5, 0.75 and
  // 0.0625 have exact binary forms.
  const WaveCase cases[] = {
      {"w + 0.5", {0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75}, "add"},
      {"0.5 + w", {0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75, 0.75}, "add"},
      {"w - 0.25", {0, 0, 0, 0, 0, 0, 0, 0}, "add"},
      {"w * 2", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, "scale"},
      {"w / 4", {0.0625, 0.0625, 0.0625, 0.0625, 0.0625, 0.0625, 0.0625, 0.0625}, "scale"},
      {"-w", {-0.25, -0.25, -0.25, -0.25, -0.25, -0.25, -0.25, -0.25}, "scale"},
      {"w * w", {0.0625, 0.0625, 0.0625, 0.0625, 0.0625, 0.0625, 0.0625, 0.0625}, "multiply"},
      {"w - w", {0, 0, 0, 0, 0, 0, 0, 0}, "add"},
  };
  for (const auto& c : cases) {
    Evaluation e;
    e.run("wave w = rect(8, 0.25);");
    e.run(c.expression + ";");
    // The value is a waveform's name, looked up in the wavetable next, so a result of another type
    // has to stop the test here.
    ASSERT_EQ(e.result->singleVarType(), varWave) << c.expression;
    auto waveform = e.wavetable->getWaveform(e.result->lastValue().toString());
    ASSERT_TRUE(waveform) << c.expression;
    EXPECT_EQ(waveform->signal.samples, c.samples) << c.expression;
    EXPECT_EQ(waveform->functionName, c.function) << c.expression;
    EXPECT_TRUE(e.messages().empty()) << c.expression;
  }
  // A waveform can be divided by a constant but not the other way round. The three refusals are
  // collected in one message list, in the order of the runs.
  Evaluation e;
  e.run("wave w = rect(8, 0.25);");
  e.run("2 / w;");
  e.run("w / 0;");
  e.run("w + s;");
  EXPECT_EQ(e.messages(),
            (std::vector<std::string>{"error 1: can't divide a const by a wave", "error 1: division by zero",
                                      "error 1: can't add variables of type wave and string"}));
}

TEST(WaveOperators, ElementReadsAndCopyOnWriteElementAssignment) {
  Evaluation e;
  e.run("wave a = rect(4, 0.25);");
  e.run("wave b = rect(4, 0.25);");  // the same call: one waveform for both
  auto shared = e.wavetable->getWaveform(e.result->lastValue().toString());
  ASSERT_TRUE(shared);
  // Both names refer to this one waveform, so the write to b[2] below must give b a copy of its
  // own. Writing in place would change a as well.
  EXPECT_EQ(shared->useCount, 2);
  e.run("b[2] = 0.5;");
  EXPECT_TRUE(e.messages().empty());
  e.run("a[2];");
  // a still reads the original sample, which shows that the write did not reach the shared
  // waveform.
  EXPECT_EQ(e.value(), "cvar Double:0.25");
  e.run("b[2];");
  EXPECT_EQ(e.value(), "cvar Double:0.5");
  // Indices start at 0, so 3 is the last one of four samples and 4 is refused. An index held in a
  // register is refused too, as the element is read at compile time.
  e.run("b[4];");
  e.run("b[x];");
  EXPECT_EQ(e.messages(),
            (std::vector<std::string>{"error 1: the array index is out of the array range",
                                      "error 1: an array index always needs to be a const or cvar value"}));
}

}  // namespace
}  // namespace vexal::awg
