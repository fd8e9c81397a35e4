// The compilation pipeline and the evaluation of names, literals and declarations:
// program shapes per device type, fatal errors, messages and their lines.
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/ProgramListing.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/parser/Parser.h"
#include "awg/support/Evaluation.h"
#include "awg/symbols/Resources.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace vexal::awg {
namespace {

/// A compiler for one device type with the outcome of its last compilation.
struct Compilation {
  // Tests change fields here after the constructor has built the compiler and expect the next run
  // to follow them, as with coreIndex or timingAnalysis. The compiler therefore has to read this
  // object and not a copy taken at construction.
  AWGCompilerConfig config;
  DeviceConstants constants;
  // Declared after config and constants, so that it is destroyed before the two objects it was
  // built from.
  std::unique_ptr<Compiler> compiler;
  AsmProgram program;
  // Empty after a successful compilation, but also after a cancelled one, so an empty text alone
  // does not prove that a program came out.
  std::string failure;

  explicit Compilation(DeviceType type = DeviceType::BRALOLI) {
    config = AWGCompilerConfig::forDevice(type);
    constants = getDeviceConstants(type);
    compiler = std::make_unique<Compiler>(config, constants, nullptr);
  }

  // The compiler is kept from run to run, so a test that calls this twice also checks that the
  // second compilation starts afresh. Returning the object allows calls to be chained.
  Compilation& run(const std::string& source) {
    program = testing::compileOrKeepFailure(*compiler, source, failure);
    return *this;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    // Instructions are written out with the help of a text table, which has to be the one of the
    // same program.
    for (const auto& i : program.instructions) out.push_back(i.toString(*program.texts));
    return out;
  }

  std::vector<std::string> messages() const { return testing::messageLines(*compiler); }
};

// The whole output of a program whose statements leave no code: six instructions on BRALOLI and
// BRALOQA, which begin with two stores, and four on the other types.
std::vector<std::string> expectedProgram(DeviceType type) {
  std::vector<std::string> out;
  if (type == DeviceType::BRALOLI || type == DeviceType::BRALOQA) out = {"\tst R0, 68", "\tst R0, 69"};
  // the optimiser drops the unused start label; the default configuration word opens the program
  out.insert(out.end(), {"\tcwvf 5242816", "\twwvf", "\tnop", "\tend"});
  return out;
}

TEST(CompilerTest, DeclarationsCompileToTheProgramFrameOnEveryDeviceType) {
  // None of these lines leaves an instruction: the declarations have no initial value and the
  // result of +1 is not used. What remains is the frame alone.
  const std::string source = "var a, b;\nconst c;\ncvar d;\nstring s;\n+1;\n";
  for (DeviceType type : awgDeviceTypes()) {
    Compilation c(type);
    c.run(source);
    EXPECT_EQ(c.failure, "") << awgDeviceTypeName(type);
    EXPECT_EQ(c.texts(), expectedProgram(type)) << awgDeviceTypeName(type);
    EXPECT_TRUE(c.messages().empty());
  }
}

TEST(CompilerTest, AnnotatedListingsCommentTheFirstInstructionOfEachLine) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::DORVIK);
  config.annotateListing = true;
  const DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  Compiler compiler(config, constants, nullptr);
  // The large constant is there to make one line produce several instructions: 1000000 is 244 *
  // 4096 + 576, so it is added in two steps, 576 by addi and 244 by addiu, and a third instruction
  // moves the sum back to the register of x.
  const AsmProgram program = compiler.compile("var x = 5;\nx = x + 1000000;\nif (x) {\n  x = 1;\n}\n");
  std::vector<std::string> listed;
  for (size_t k = 0; k < program.instructions.size(); ++k)
    listed.push_back(program.instructions[k].toString(*program.texts, program.commentAt(k)));
  // The second and third instruction of line 2 and the label carry none.
  EXPECT_EQ(listed, (std::vector<std::string>{"\tcwvf 5242816", "\taddi R1, R0, 5          // 1: var x = 5;",
                                              "\taddi R2, R1, 576        // 2: x = x + 1000000;", "\taddiu R2, R2, 244",
                                              "\taddi R1, R2, 0", "\tbrz R1, end0            // 3: if (x) {",
                                              "\taddi R1, R0, 1          // 4:   x = 1;", "end0:", "\twwvf", "\tnop",
                                              "\tend"}));
  // The entry listing puts the same comments on the same instructions.
  std::ostringstream entries;
  printProgramListing(entries, compiler.program(), compiler.texts(), false, compiler.comments());
  // The searched text runs over both entries and includes the line end right after 244, so a
  // comment wrongly put on the second entry fails the test as well.
  EXPECT_NE(entries.str().find("  2 (  2): \taddi R2, R1, 576        // 2: x = x + 1000000;\n"
                               "  2 (  3): \taddiu R2, R2, 244\n"),
            std::string::npos)
      << entries.str();
  // Without annotation nothing is commented.
  const AWGCompilerConfig plainConfig = AWGCompilerConfig::forDevice(DeviceType::DORVIK);
  // The compiler gets a configuration of its own with annotateListing left at its default. Both
  // places that can hold comments are checked, the returned program and the compiler.
  Compiler plain(plainConfig, constants, nullptr);
  EXPECT_TRUE(plain.compile("var x = 5;\n").comments.empty());
  EXPECT_TRUE(plain.comments().empty());
}

TEST(CompilerTest, ProgramEntriesAroundTheRootLoad) {
  Compilation c(DeviceType::DORVIK);
  c.run("var a;\nconst b;\n");
  // the default configuration word, the removed start label, the root load, wwvf, nop, end
  const auto& all = c.compiler->program();
  // Two of the six entries have no opcode and never show in the instruction texts, which is why
  // the same frame counts only four instructions elsewhere. The check is an ASSERT because the
  // lines below index into the list.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].instruction.toString(c.compiler->texts()), "\tcwvf 5242816");
  // The configuration word belongs to no element of the flow graph, unlike the root load and the
  // end, whose tags are compared with element ids below.
  EXPECT_EQ(all[0].tag, -1);
  // Leaves out the configuration word, so entries[k] is all[k + 1]: 0 is the removed label, 1 the
  // root load, 4 the end.
  const AsmList entries(all.begin() + 1, all.end());
  EXPECT_EQ(entries[0].instruction.opcode, opcode::none);
  EXPECT_TRUE(entries[0].instruction.label.empty());
  EXPECT_EQ(entries[1].instruction.opcode, opcode::none);
  ASSERT_TRUE(entries[1].node);
  EXPECT_EQ(entries[1].node->kind, nodeLoad);
  // The node points back to its entry by id, so the two have to stay in step when entries are
  // renumbered.
  EXPECT_EQ(entries[1].node->asmID, entries[1].id);
  const auto& graph = c.compiler->flowGraph();
  // One element for the root load and one for the end; the tags of those two entries are the ids
  // of the elements in that order.
  ASSERT_EQ(graph.elements().size(), 2u);
  EXPECT_EQ(entries[1].tag, graph.elements()[0].id);
  EXPECT_EQ(entries[4].tag, graph.elements()[1].id);
  EXPECT_EQ(entries[4].instruction.opcode, opcode::end);
  // ids are unique within the compilation and restart with each compilation
  EXPECT_EQ(entries[0].id, 0);
  c.run("var a;\nconst b;\n");
  // Read from the compiler again, because entries is a copy of the first run's program and would
  // pass whatever the second run did.
  EXPECT_EQ(c.compiler->program()[1].id, 0);
}

// The top level of a program is a list of declarations, function definitions
// and lists of statements; each part's code keeps its place in the program.
TEST(CompilerTest, TopLevelPartsKeepTheirOrder) {
  Compilation c(DeviceType::DORVIK);
  // Each statement adds a different number, so the numbers alone tell the order of the code. The
  // function definition and the cvar declaration stand between statements without leaving an
  // addition of their own; b shows up as 7 where it is used.
  c.run("var a = 1;\na = a + 2;\na = a + 3;\nvoid f() {}\n"
        "a = a + 4;\ncvar b = 7;\na = a + b;\n{ a = a + 5; a = a + 6; }\n");
  ASSERT_EQ(c.failure, "");
  std::vector<std::string> adds;
  // Keeps the addi lines only and takes what follows the last space, the constant: "\taddi R1, R0,
  // 1" gives "1".
  for (const auto& text : c.texts())
    if (text.rfind("\taddi", 0) == 0) adds.push_back(text.substr(text.rfind(' ') + 1));
  EXPECT_EQ(adds, (std::vector<std::string>{"1", "2", "3", "4", "7", "5", "6"}));
}

TEST(CompilerTest, CoreIndexOutsideTheGroupFailsBeforeParsing) {
  Compilation c;
  // With one core the only valid index is 0, so 1 is the smallest index that fails.
  c.config.coreIndex = 1;
  c.config.coreCount = 1;
  // The source has a syntax error on purpose. If parsing came first, its message would be listed
  // and the failure would be the one for syntax errors.
  c.run("x = ;");
  EXPECT_EQ(c.failure, "invalid device nr 1, just 1 devices activated");
  EXPECT_TRUE(c.messages().empty());
}

// A source without any statement gives no instructions at all, not even the frame that a lone
// declaration gets.
TEST(CompilerTest, EmptyProgramsCompileToNothing) {
  for (const char* source : {"", "// nothing\n", "/* nothing */"}) {
    Compilation c;
    c.run(source);
    EXPECT_EQ(c.failure, "");
    EXPECT_TRUE(c.program.instructions.empty());
    EXPECT_TRUE(c.messages().empty());
  }
}

TEST(CompilerTest, FatalErrorsAndTheirMessages) {
  struct Case {
    std::string source;
    const char* failure;
    std::vector<std::string> messages;
  };
  // The failure text tells the kind of end: a syntax error, errors collected during evaluation, or
  // an error that ends the evaluation at once. The case with continue and break expects both
  // messages, so evaluation goes on past a collected error and fails afterwards. The binary
  // literal has 65 digits, one more than 64 bits hold.
  const Case cases[] = {
      {"x = 1", "Syntax error while parsing sequence", {"error 1: syntax error, unexpected $end, expecting ';'"}},
      {"var a;\n$", "Syntax error while parsing sequence", {"error 2: Unexpected character"}},
      {"var a;\n+0b1" + std::string(64, '0') + ";",
       "Syntax error while parsing sequence",
       {"error 2: value 0b1" + std::string(64, '0') + " is out of range for 64 bits"}},
      {"var a;\na;",
       "Compiler error while evaluating sequence",
       {"error 2: tried to access uninitialized variable 'a'"}},
      {"b;", "Compiler error while evaluating sequence", {"error 1: tried to access unknown variable 'b'"}},
      {"var a;\nconst a;",
       "Compiler error while evaluating sequence",
       {"error 2: tried to define 'a' but it is already defined"}},
      {"var AWG_CHAN1;",
       "Compiler error while evaluating sequence",
       {"error 1: tried to define 'AWG_CHAN1' but it is already defined"}},
      {"void x;", "Compiler error while evaluating sequence", {"error 1: can't assign the type-less variable 'x'"}},
      {"var a;\n\ncontinue;\nbreak;",
       "Compiler error while evaluating sequence",
       {"error 3: continue statement is not supported", "error 4: break statement is not supported"}},
      {"M_PI[1];", "Compiler error while evaluating sequence", {"error 1: arrays are just supported with type wave"}},
      {"var a;\nconst b; 5;",
       "Error in sequence",
       {"error 2: Internal compiler error: type eVALUE should never appear in a statement list."}},
      {"case 1: var x;", "Error in sequence", {"error 1: case should only be called out of a switch statment"}},
      {"var x = 1;\nplayWave(x);",
       "Compiler error while evaluating sequence",
       {"error 2: playWave expects the name of the waveform as a string or wave"}},
  };
  for (const auto& c : cases) {
    // A new compiler for each case, so that messages of one case cannot count for the next.
    Compilation run;
    run.run(c.source);
    EXPECT_EQ(run.failure, c.failure) << c.source;
    EXPECT_EQ(run.messages(), c.messages) << c.source;
  }
}

TEST(CompilerTest, EmptyStatementCutsTheListShortWithAWarning) {
  Compilation c;
  c.run("var a;\n;\nb;");
  EXPECT_EQ(c.failure, "");
  EXPECT_EQ(c.messages(), std::vector<std::string>{"warning 3: broken or empty statement list detected"});
}

TEST(CompilerTest, LineEndingsDoNotChangeLines) {
  for (const char* source : {"var a;\nvar b;\na;", "var a;\r\nvar b;\r\na;", "var a;\rvar b;\ra;"}) {
    Compilation c;
    c.run(source);
    EXPECT_EQ(c.messages(), std::vector<std::string>{"error 3: tried to access uninitialized variable 'a'"});
  }
}

TEST(CompilerTest, SameMessageOnTheSameLineIsListedOnce) {
  Compilation c;
  c.compiler->warning("w", 3);
  // The same text as the warning once the trailing line end is dropped. The kind plays no part in
  // the comparison, so the first message stays, as a warning, and this one is not added.
  c.compiler->error("w\n", 3);
  c.compiler->warning("w", 4);
  auto messages = c.compiler->getMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].kind, MessageKind::warning);
  EXPECT_EQ(messages[1].line, 4);
}

TEST(CompilerTest, RecursionLimit) {
  Compilation ok;
  auto pluses = [](int n) {
    std::string s;
    // The space is needed: two pluses side by side would read as the increment operator.
    for (int i = 0; i < n; ++i) s += "+ ";
    return s;
  };
  // 498 pluses are the most that still compile, so the name and what encloses the expression use
  // up two of the 500 levels. One more plus, as below, goes over the limit.
  ok.run(pluses(498) + "M_PI;");
  EXPECT_EQ(ok.failure, "");
  Compilation tooDeep;
  tooDeep.run(pluses(499) + "M_PI;");
  EXPECT_EQ(tooDeep.failure, "Error in sequence");
  EXPECT_EQ(tooDeep.messages(),
            std::vector<std::string>{"error 1: this line is nested deeper than the 500 levels the compiler evaluates "
                                     "(statements, blocks and the parts of expressions inside one another): nest "
                                     "fewer, as by joining nested conditions into one (`if (a && b)`) or by taking "
                                     "parts of a long expression into variables"});
}

TEST(CompilerTest, SampleRateUse) {
  Compilation c;
  // This program does not read the sample rate, so the flag is checked as false before the next
  // run on the same compiler raises it.
  c.run("const r;\n");
  EXPECT_FALSE(c.compiler->hasRequiredSampleRate());
  c.run("+DEVICE_SAMPLE_RATE;\n");
  EXPECT_EQ(c.failure, "");
  EXPECT_TRUE(c.compiler->hasRequiredSampleRate());
  // This device type does not define the constant, so its name is an unknown variable like any
  // other.
  Compilation dorvik(DeviceType::DORVIK);
  dorvik.run("+DEVICE_SAMPLE_RATE;\n");
  EXPECT_EQ(dorvik.messages(),
            std::vector<std::string>{"error 1: tried to access unknown variable 'DEVICE_SAMPLE_RATE'"});
}

TEST(CompilerTest, DeprecatedConstantWarnsAtItsLine) {
  Compilation c(DeviceType::BRALOQA);
  c.run("var a;\n+AWG_INTEGRATION_ARM;\n");
  EXPECT_EQ(c.failure, "");
  EXPECT_EQ(c.messages(),
            std::vector<std::string>{
                "warning 2: constant 'AWG_INTEGRATION_ARM' is deprecated, please use 'startQA' function"});
}

TEST(CompilerTest, LineNumberSection) {
  Compilation c;
  // Six instructions give six groups of four numbers: for instruction k the group is k, k, k + 1,
  // 0.
  c.run("var a;");
  // prologue (2), the default configuration word, wwvf, nop, end
  EXPECT_EQ(c.compiler->getLineNumbers(0),
            (std::vector<int>{0, 0, 1, 0, 1, 1, 2, 0, 2, 2, 3, 0, 3, 3, 4, 0, 4, 4, 5, 0, 5, 5, 6, 0}));
  // The argument is where the numbering starts, so 10 comes out as the first number.
  EXPECT_EQ(c.compiler->getLineNumbers(10)[0], 10);
  EXPECT_EQ(c.compiler->getChannels(), (std::vector<int>{0, 0}));
  // The timing report is empty unless the configuration asks for it.
  EXPECT_EQ(c.compiler->getTimingJson(), "");
}

TEST(CompilerTest, TimingJsonWhenAsked) {
  Compilation c;
  c.config.timingAnalysis = true;
  c.run("var a;");
  EXPECT_NE(c.compiler->getTimingJson().find("\"type\":\"start\""), std::string::npos);
}

// The timing report shows each statement's code as its operators join it.
TEST(CompilerTest, TimingJsonShowsTheCodeOfEachStatement) {
  Compilation c;
  c.config.timingAnalysis = true;
  // The source nests thirty pairs of parentheses, but the expected text has none: (1 + (1 + y)) is
  // reported as 1 + 1 + y.
  std::string deep = "y", deepText = "y";
  for (int k = 0; k < 30; ++k) {
    deep = "(1 + " + deep + ")";
    deepText = "1 + " + deepText;
  }
  c.run("var y = 2;\ncvar z = 1.5e-10;\ny = -y + 3 * 0.1;\ny = " + deep + ";\nwhile (y) { y = !y; }");
  EXPECT_EQ(c.failure, "");
  const auto json = c.compiler->getTimingJson();
  const std::vector<std::string> codes{"y = 2",           "z = 1.5e-10", "y = -y + 3 * 0.1",
                                       "y = " + deepText, "while (y)",   "y = !y"};
  // The closing quote is part of the searched text, so a reported code that merely begins with the
  // expected one does not match.
  for (const std::string& code : codes) EXPECT_NE(json.find("\"code\":\"" + code + "\""), std::string::npos) << code;
}

TEST(CompilerTest, SyntaxTreeDebugPrint) {
  Compilation c;
  c.config.debugFlags = debugprint::syntaxTree;
  ::testing::internal::CaptureStdout();
  // The tree is printed to standard output during the run, so the capture has to begin before it
  // and be read after it.
  c.run("var y;");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Generated Abstract Syntax Tree:\n" + std::string(47, '-') + "\neVARIABLE = y (var) [INOUT]  (line: 1)\n");
}

// The scope listing shows every block's scope, also of statements long done.
TEST(CompilerTest, ScopeListingShowsBlockScopes) {
  Compilation c;
  c.config.debugFlags = debugprint::scopes;
  ::testing::internal::CaptureStdout();
  c.run("var a = 0;\nif (a > 1) { var b = 2; } else { a = 3; }\na = 4;\n");
  const std::string listing = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.failure, "") << ::testing::PrintToString(c.messages());
  // The blank and bracket end the scope's name. Without them "scope global:if-true" would also be
  // found in the line of its inner body scope.
  for (const char* scope : {"scope global:if-true (", "scope global:if-true:if-true-body (", "scope global:if-false ("})
    EXPECT_NE(listing.find(scope), std::string::npos) << scope;
  // The search stops before the register number, so the test does not depend on which register b
  // gets.
  EXPECT_NE(listing.find("v: b(Reg: "), std::string::npos);
}

class CancelAlways : public CancelCallback {
 public:
  bool cancel() const override { return true; }
};

/// Lets a number of polls pass, then cancels.
class CancelAfter : public CancelCallback {
 public:
  explicit CancelAfter(int polls) : remaining_(polls) {}
  // The count is compared before it is lowered: starting at 3, the calls see 3, 2 and 1 and answer
  // no, and the fourth sees 0 and answers yes. Later calls see negative numbers and keep answering
  // yes.
  bool cancel() const override { return remaining_-- <= 0; }

 private:
  // Mutable because cancel() is const in the interface but has to count its calls.
  mutable int remaining_;
};

// The evaluation asks the cancellation as its work goes: a long loop stops
// within a few questions' work of the answer, and nothing of it is returned.
TEST(CompilerTest, CancelDuringEvaluationReturnsNothing) {
  Compilation c;
  auto cancel = std::make_shared<CancelAfter>(3);  // the question before evaluation and two during it
  c.compiler->setCancelCallback(cancel);
  // Run to its end, this would take 100,000 iterations and leave code for the wait, so both the
  // empty program and the small amount of work show that it stopped early.
  c.run("cvar c = 0;\nfor (cvar i = 0; i < 100000; i++) { c = c + 1; }\nwait(c);");
  EXPECT_TRUE(c.program.instructions.empty());
  // Cancelling is not an error: it leaves neither a failure nor a message, only an empty program.
  EXPECT_EQ(c.failure, "");
  EXPECT_TRUE(c.messages().empty()) << ::testing::PrintToString(c.messages());
  // The third question during the evaluation gets the yes, after about three intervals of work;
  // the bound leaves room for one more.
  EXPECT_LE(c.compiler->budget().workSpent(), 4 * CompileBudget::pollUnits);
}

TEST(CompilerTest, CancelledCompilationReturnsNothing) {
  Compilation c;
  auto cancel = std::make_shared<CancelAlways>();
  c.compiler->setCancelCallback(cancel);
  // Left to finish, even this program would give the frame's instructions, so an empty result can
  // only come from the cancellation.
  c.run("var a;");
  EXPECT_TRUE(c.program.instructions.empty());
  EXPECT_EQ(c.failure, "");
}

/// Evaluates single nodes in a fresh program scope.
class LeafTest : public ::testing::Test {
 protected:
  AWGCompilerConfig config_;
  DeviceConstants constants_ = getDeviceConstants(DeviceType::BRALOLI);
  // Members are initialised in the order of their declaration, so the configuration and constants
  // have to stand above the compiler that takes them.
  Compiler compiler_{config_, constants_, nullptr};
  StaticResources statics_{[](const std::string&) {}};
  std::unique_ptr<GlobalResources> global_;
  std::vector<std::unique_ptr<SyntaxTree>> trees_;  // evaluated trees stay alive with the scopes

  void SetUp() override {
    // The predefined names have to be in place for tests that read one, such as M_PI; the program
    // scope is then built on top of them.
    statics_.addPredefinedConstants(config_, constants_);
    global_ = std::make_unique<GlobalResources>(statics_);
  }

  Expression* parse(const std::string& source) {
    // The sources given here are meant to be correct, so a message from the parser fails the test.
    auto outcome = parseProgram(source, [](int, const std::string& text) { ADD_FAILURE() << text; });
    trees_.push_back(std::move(outcome.tree));
    // The pointer stays valid for the rest of the test: the tree belongs to trees_, and when the
    // vector grows only the owning pointers move.
    return trees_.back()->root();
  }

  // All calls in a test share one scope, so a name declared by one call can be read by the next.
  EvalResultsPtr evaluate(const std::string& source) { return compiler_.evaluate(parse(source), *global_); }
};

TEST_F(LeafTest, LiteralTexts) {
  EXPECT_EQ(evaluate("0.1;")->text, "0.1");
  // Texts of numbers are rounded to five significant digits, so they are for display and cannot
  // stand in for the value.
  EXPECT_EQ(evaluate("123456789;")->text, "1.2346e+08");
  auto single = evaluate("'ab';"), dbl = evaluate("\"ab\";");
  EXPECT_TRUE(single->values[0].value == dbl->values[0].value);
  EXPECT_EQ(single->values[0].varType, varString);
  EXPECT_EQ(single->text, "ab");
  auto number = evaluate("2.5;");
  EXPECT_EQ(number->values[0].varType, varConst);
  EXPECT_TRUE(number->values[0].value == Value(2.5));
}

TEST_F(LeafTest, MixedQuotesStayInTheText) {
  // "ab' is no literal of the scanner; the unquoting rule is shown on the tree node directly
  SyntaxTree tree;
  Expression* node = tree.makeString("\"ab'", 1);
  // Quotes are taken off only where the first and the last are of the same kind; here they differ,
  // and both stay.
  EXPECT_EQ(compiler_.evaluate(node, *global_)->text, "\"ab'");
}

TEST_F(LeafTest, DeclarationListsAndNames) {
  auto decl = evaluate("var a, b;");
  ASSERT_EQ(decl->values.size(), 2u);
  EXPECT_EQ(decl->text, "a, b");
  EXPECT_EQ(decl->values[0].varType, varVar);
  // Registers are given out in the order of declaration, starting at 1.
  EXPECT_EQ(decl->values[0].reg, 1);
  EXPECT_EQ(decl->values[1].reg, 2);
  auto c = evaluate("cvar k;");
  EXPECT_EQ(c->values[0].varType, varCvar);
  // Gives the cvar a value first, since reading a variable that has none is an error.
  global_->assignCvar("k", 4, kindNone);
  auto read = evaluate("k;");
  EXPECT_EQ(read->text, "k");
  EXPECT_TRUE(read->values[0].value == Value(4.0));
  // Marks a as written, without which the read below would fail as uninitialised. The read then
  // has to name the register given at the declaration.
  global_->assignVar("a");
  auto var = evaluate("a;");
  EXPECT_EQ(var->values[0].varType, varVar);
  EXPECT_EQ(var->values[0].reg, 1);
  auto pi = evaluate("M_PI;");
  EXPECT_EQ(pi->values[0].varType, varConst);
}

TEST_F(LeafTest, ArgumentListConcatenatesValuesAndTexts) {
  global_->declareCvar("a");
  global_->assignCvar("a", 1, kindNone);
  global_->declareCvar("b");
  global_->assignCvar("b", 2, kindNone);
  Expression* call = parse("f(a, b);");
  ASSERT_TRUE(call);
  // Only the second child, the argument list, is evaluated. The call itself is not, so it does not
  // matter that no function f exists.
  auto list = compiler_.evaluate(call->children[1], *global_);
  ASSERT_EQ(list->values.size(), 2u);
  EXPECT_EQ(list->text, "a, b");
}

// Names, operators and statement lists leave their texts to be written when
// read; read, they are what joining their parts' texts gives, and their
// sizes (which the budget charges) are known before.
TEST_F(LeafTest, TextsReadAsTheirPartsJoinThem) {
  for (const char* name : {"a", "b"}) {
    global_->declareCvar(name);
    global_->assignCvar(name, 1, kindNone);
  }
  global_->declareVar("x");
  global_->assignVar("x");
  // Parentheses and braces leave no trace in a text: (a + b) * (a - x) reads as a + b * a - x, and
  // the parts of an inner block join the outer list with commas. The text is therefore not a
  // source that could be parsed back to the same meaning.
  const struct {
    const char* source;
    const char* text;
  } cases[] = {
      {"a;", "a"},
      {"(a + b) * (a - x);", "a + b * a - x"},
      {"a + b * 2;", "a + b * 2"},
      {"a; b; x = a + b;", "a, b, x = a + b"},
      {"a; -b; a;", "a, -b, a"},
      {"-a; b;", "-a, b"},
      {"a++; { b; a; } b--;", "a++, b, a, b--"},
      {"a; { b; -a; } b;", "a, b, -a, b"},
  };
  for (const auto& c : cases) {
    auto r = evaluate(c.source);
    ASSERT_TRUE(r) << c.source;
    // Asked before the text is read for the first time, because reading writes it out. This way
    // the size known beforehand is tested, not the length of the finished text.
    const size_t size = r->text.size();
    EXPECT_EQ(r->text, c.text) << c.source;
    EXPECT_EQ(size, std::string(c.text).size()) << c.source;
  }
  Expression* call = parse("f(a + b, -a, b);");
  EXPECT_EQ(compiler_.evaluate(call->children[1], *global_)->text, "a + b, -a, b");
}

TEST_F(LeafTest, LabelNodeGivesOneLabelEntry) {
  SyntaxTree tree;
  Expression* label = tree.newNode(eLABEL, 1);
  // The label's name hangs below it as a variable node but is not looked up: no variable of that
  // name exists here, and the evaluation still succeeds.
  tree.appendChild(label, tree.makeVariable("here", 1));
  auto r = compiler_.evaluate(label, *global_);
  ASSERT_EQ(r->asmList.size(), 1u);
  EXPECT_EQ(r->asmList[0].instruction.toString(compiler_.texts()), "here:");
  EXPECT_TRUE(r->values.empty());
}

TEST(CompilerThreadsTest, ConcurrentCompilationsMatchSequentialOnes) {
  std::vector<std::string> programs;
  for (int i = 0; i < 40; ++i)
    programs.push_back("var a" + std::to_string(i) + ";\ncvar c;\nconst k;\nstring s;\n+M_PI;\n" +
                       (i % 3 == 0   ? "x = ;"
                        : i % 3 == 1 ? "q;"
                                     : ""));
  // Each call makes one compiler and uses it for all its programs, so the threads share no
  // compiler; both only read the list of programs. Per call this is five rounds of 40 programs,
  // 200 compilations, mixing syntax errors, unknown names and successes, so a compiler also has to
  // recover after failures.
  auto runAll = [&programs](DeviceType type) {
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> out;
    Compilation c(type);
    for (int round = 0; round < 5; ++round)
      for (const auto& p : programs) {
        c.run(p);
        auto texts = c.texts();
        // The failure goes in as a last line, so that the comparison covers it together with the
        // instructions.
        texts.push_back(c.failure);
        out.emplace_back(texts, c.messages());
      }
    return out;
  };
  // The expected results are made before any thread starts, with nothing running beside them.
  auto sequentialA = runAll(DeviceType::BRALOLI);
  auto sequentialB = runAll(DeviceType::FENWYSG);
  decltype(sequentialA) parallelA, parallelB;
  // Each thread writes to a vector of its own, and these are read only after both joins, so no
  // lock is needed.
  std::thread a([&] { parallelA = runAll(DeviceType::BRALOLI); });
  std::thread b([&] { parallelB = runAll(DeviceType::FENWYSG); });
  a.join();
  b.join();
  EXPECT_EQ(parallelA, sequentialA);
  EXPECT_EQ(parallelB, sequentialB);
}

}  // namespace
}  // namespace vexal::awg
