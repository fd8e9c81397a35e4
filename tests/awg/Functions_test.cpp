// User functions: definitions and their checks, calls expanded in line with
// scopes of their own, return values, messages and the recursion limit.
#include "awg/support/Evaluation.h"
#include "awg/support/SequencerMachine.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::Evaluation;
using testing::SequencerMachine;

using Lines = std::vector<std::string>;

/// Compiles a whole program for BRALOLI with a wavetable and keeps the outcome;
/// with the optimiser's option bits given (0 keeps the evaluated program as it is).
struct Program {
  Evaluation e;
  AsmProgram instructions;
  std::string failure;

  explicit Program(const std::string& source, uint64_t optimizerOptions = 255) {
    e.config.optimizerOptions = optimizerOptions;
    try {
      instructions = e.compiler->compile(source);
    } catch (const std::exception& x) {
      failure = x.what();
    }
  }
  Lines listing() const {
    Lines out;
    for (const auto& i : instructions.instructions) out.push_back(i.toString(*instructions.texts));
    return out;
  }
  /// Runs the compiled program and returns the register.
  int32_t registerAfterRun(int reg) const {
    SequencerMachine machine;
    machine.run(e.compiler->program());
    return machine.reg(reg);
  }
};

TEST(UserFunctions, EachCallExpandsTheBodyWithItsOwnReturnLabel) {
  Evaluation e;
  e.run("void g(var a) { y = a + 1; }");
  EXPECT_TRUE(e.entries().empty());  // a definition keeps no code
  e.run("g(x);");
  EXPECT_EQ(e.entries(), (Lines{"addi R6, R1, 0", "addi R7, R6, 1", "addi R2, R7, 0", "[setvar]", "ret0:"}));
  e.run("g(2);");
  EXPECT_EQ(e.entries(), (Lines{"addi R8, R0, 2", "addi R9, R8, 1", "addi R2, R9, 0", "[setvar]", "ret1:"}));
  EXPECT_EQ(e.result->text, "g(2)");
  EXPECT_TRUE(e.messages().empty());
}

// A call's text is its name and its arguments' texts in brackets, whether
// the texts are written as they are made or only when read: nested calls and
// operators, a text literal among the arguments, a single argument, none,
// and conditional expressions around them.
TEST(UserFunctions, CallTextsReadAsTheCallsAreWritten) {
  Evaluation e;
  e.run("void f(const a, string b) { c = a; }\nvoid none() { c = 1; }\nconst one(const a) { return a + 1; }");
  const std::pair<const char*, const char*> cases[] = {
      {"sqrt(4);", "sqrt(4)"},
      {"max(c + 1, k * 2, 7);", "max(c + 1, k * 2, 7)"},
      {"f(max(c, 1), \"x\");", "f(max(c, 1), x)"},
      {"f(one(one(c)), s);", "f(one(one(c)), s)"},
      {"none();", "none()"},
      {"cvar m = one(k) + min(c, abs(k - 5));", "m = one(k) + min(c, abs(k - 5))"},
      {"cvar t = c > 2 ? max(c, 1) : one(0);", "t = (c > 2) ? max(c, 1) : one(0)"},
      {"s = c > 2 ? \"a\" : \"b\";", "s = (c > 2) ? a : b"},
  };
  for (const auto& [source, text] : cases) {
    e.run(source);
    ASSERT_TRUE(e.result) << source;
    EXPECT_EQ(e.result->text, text) << source;
  }
  EXPECT_EQ(e.messages(), Lines{});
}

TEST(UserFunctions, ReturnJumpsToTheCallsLabelAndDeliversTheValue) {
  // Without the optimiser, which keeps the value but drops the jumps and moves y, which nothing reads.
  Program p("var x = 5;\nvar y;\nvar inc(var a) {\n  return a + 1;\n  y = 100;\n}\ny = inc(x) + inc(7);\n", 0);
  EXPECT_EQ(p.failure, "");
  EXPECT_EQ(p.e.messages(), Lines{"warning 5: this command will never be reached"});
  EXPECT_EQ(p.registerAfterRun(2), 6 + 8);
}

TEST(UserFunctions, ConstantResultsFoldAtEveryCall) {
  Evaluation e;
  e.run("const twice(const v) { return 2 * v; }");
  e.run("twice(4) + twice(k);");
  EXPECT_EQ(e.value(), "const Double:12");
  e.run("string name(string a) { return a + \"!\"; }");
  e.run("name(s);");
  EXPECT_EQ(e.value(), "string String:ab!");
}

TEST(UserFunctions, LocalVariablesBelongToEachCall) {
  Evaluation e;
  e.run("void f() { var t = 1; y = t; }");
  e.run("f();");
  e.run("f();");
  EXPECT_TRUE(e.messages().empty());
  // t took R4 at the definition and R5 at the first call
  EXPECT_EQ(e.entries(), (Lines{"addi R6, R0, 1", "[setvar]", "addi R2, R6, 0", "[setvar]", "ret1:"}));
}

TEST(UserFunctions, MainIsCompiledWhereItIsDefined) {
  // Without the optimiser, which would drop the write nothing reads.
  Program p("var x;\nvoid main() {\n  x = 3;\n}\n", 0);
  EXPECT_EQ(p.failure, "");
  EXPECT_EQ(p.listing(), (Lines{"\tst R0, 68", "\tst R0, 69", "\tcwvf 5242816", "start0:", "\taddi R1, R0, 3", "\twwvf",
                                "\tnop", "\tend"}));
  EXPECT_EQ(p.registerAfterRun(1), 3);
}

TEST(UserFunctions, DefinitionChecks) {
  testing::expectMessages({
      {"void sqrt() { y = 1; }", {"error 1: function 'sqrt' is a predefined function and cannot be overwritten"}},
      {"void gauss() { y = 1; }", {"error 1: function 'gauss' is a predefined function and cannot be overwritten"}},
      {"void f() { y = 1; }\nvoid f() { y = 2; }", {"error 2: tried to define 'f' but it is already defined"}},
      {"void f(const a) { y = 1; }\nvoid f(cvar b) { y = 2; }",
       {"error 2: tried to define 'f' but it is already defined"}},
      {"const f() {}", {"warning 1: function 'const f()' is empty"}},
      {"void f(const a, var b) {}", {"warning 1: function 'void f(const, var)' is empty"}},
      {"\nconst f() {\n  y = 1;\n}", {"error 4: function 'f' reaches end without returning a const"}},
      {"const f(var a) { return 1; }", {"error 1: function 'f' can't have a var argument with a const return value"}},
      {"void f() { return 1; }", {"error 1: expected no return value but value of type const given"}},
      // a refused return is no return
      {"const f() { return; }",
       {"error 1: expected a return value of type const but no value given",
        "error 1: function 'f' reaches end without returning a const"}},
      {"const f() { return s; }",
       {"error 1: expected a return value of type const, string given",
        "error 1: function 'f' reaches end without returning a const"}},
      // a return only in one branch of a constant if/else does not count
      {"const f() {\n  if (1) return 1; else y = 2;\n}",
       {"error 3: function 'f' reaches end without returning a const"}},
  });
}

TEST(UserFunctions, CallsThatMatchNoDefinition) {
  testing::expectMessages({
      {"void f(const a, const b) { y = a; }\nf(1, 2, 3);",
       {"error 2: function 'f(const, const, const)' not found, possible alternatives are",
        "error 2: \tf(const, const)"}},
      {"void f(const a) { y = a; }\nvoid f(string t) { y = 1; }\nf(x, x);",
       {"error 3: function 'f(var, var)' not found, possible alternatives are", "error 3: \tf(const)",
        "error 3: \tf(string)"}},
      {"void f(const a) { y = a; }\nf(x);",
       {"error 2: invalid argument type var in function 'f'; expects argument 'a' to be const"}},
      {"void f(cvar a) { y = a; }\nf(n);",
       {"error 2: invalid argument type var in function 'f'; expects argument 'a' to be const"}},
  });
}

// Functions are found by name and signature without comparing with the
// others: a definition, and a call of the last of many functions in a loop,
// compare about one key each however many functions there are, and each call
// charges its work.
TEST(UserFunctions, DefinitionsAndCallsCompareAboutOneKeyEach) {
  for (const int count : {1000, 4000}) {
    std::string source;
    for (int k = 0; k < count; ++k) source += "void f" + std::to_string(k) + "(const a) { y = a; }\n";
    source += "void f0(string t) { y = 1; }\n";  // an overload of the first
    source += "for (cvar i = 0; i < 500; i++) { f" + std::to_string(count - 1) + "(i); f0(\"t\"); }\n";
    Evaluation e;
    e.run(source);
    EXPECT_EQ(e.messages(), Lines{}) << count;
    EXPECT_LE(e.global->functionKeysCompared(), 2u * (count + 1000)) << count;
    EXPECT_GT(e.compiler->budget().workSpent(), 1000u * CompileLimits().callUnits) << count;
  }
  testing::expectMessages({
      {"void f(const a) { y = a; }\nvoid f(cvar b) { y = b; }",
       {"error 2: tried to define 'f' but it is already defined"}},
      {"void f(const a) { y = a; }\nvoid f(var b) { y = b; }",
       {"error 2: tried to define 'f' but it is already defined"}},
      {"void f() { y = 1; }\nvoid f() { y = 2; }", {"error 2: tried to define 'f' but it is already defined"}},
  });
}

// A waveform function refusing a value that came in through a parameter
// reports it at the outermost call that named the value; a malformed call
// (a zero width) is reported where it stands.
TEST(UserFunctions, ErrorsOfParametersAreReportedAtTheOutermostCall) {
  const std::string negative = "argument 1 (length) of ones must be positive";
  Program direct("void f(const len) {\n  ones(len);\n}\n\nf(-1);\n");
  EXPECT_EQ(direct.e.messages(), Lines{"error 5: " + negative});
  Program nested("void f(const len) {\n  ones(len);\n}\nvoid g(const v) {\n  f(v);\n}\n\ng(-1);\n");
  EXPECT_EQ(nested.e.messages(), Lines{"error 8: " + negative});
  Program literal("void f(const len) {\n  ones(-1);\n}\nf(1);\n");
  EXPECT_EQ(literal.e.messages(), Lines{"error 2: " + negative});
  Program malformed("void f(const w) {\n  gauss(8, 4, w);\n}\n\nf(0);\n");
  EXPECT_EQ(malformed.e.messages(), Lines{"error 2: argument 3 (sigma) of gauss is not allowed to be 0"});
}

/// The message that ends a program whose function `name` called itself through a branch evaluated
/// whether taken or not, `calls` deep.
std::string recursedThroughABranchEvaluatedAnyway(const std::string& name, int calls) {
  return "function '" + name +
         "' calls itself in a branch that is evaluated whether it is taken or not (both branches of `?:` and of `if "
         "... else` and every case of a `switch` on a value known while compiling, and every branch on a value known "
         "only at run time), so a base case beside the call does not end the recursion, which passed the "
         "evaluation's depth limit (500 levels) at " +
         std::to_string(calls) +
         " nested calls: put the recursive call in an `if` without `else` on a value known while compiling and "
         "return the base case after it: `if (n > 1) { return n * fact(n - 1); } return 1;`";
}

/// The message that ends a program whose function `name` recursed deeper than the limit allows.
std::string recursedTooDeep(const std::string& name, int calls) {
  return "function '" + name + "' recursed deeper than the evaluation allows: " + std::to_string(calls) +
         " nested calls of it reached the evaluation's depth limit (500 levels), so it must end within about " +
         std::to_string(calls) + " calls: write it as a loop";
}

// The compilation ends naming the function and the cause: a recursion through a branch that every
// call evaluates (both of a condition known while compiling, any of one decided at run time), which
// no base case ends, with the form that works; or a recursion that is simply too deep (or has no base
// case), with the calls the limit allows. Directly or through another function, with a cvar or not.
TEST(UserFunctions, RecursionPastTheDepthLimitNamesTheFunctionAndItsCause) {
  const std::string fact = "const fact(const n) {\n  if (n > 1) {\n    return n * fact(n - 1);\n  }\n  return 1;\n}\n";
  struct Case {
    const char* what;
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {"base case in ?:", "const fact(const n) {\n  return n > 1 ? n * fact(n - 1) : 1;\n}\ncvar x = fact(5);\n",
       "error 2: " + recursedThroughABranchEvaluatedAnyway("fact", 125)},
      {"base case in if ... else",
       "const fact(const n) {\n  if (n > 1) {\n    return n * fact(n - 1);\n  } else {\n    return 1;\n  }\n}\n"
       "cvar x = fact(5);\n",
       "error 2: " + recursedThroughABranchEvaluatedAnyway("fact", 125)},
      {"a condition decided at run time",
       "var f(var n) {\n  if (n > 1) {\n    return n + f(n - 1);\n  }\n  return 1;\n}\nvar x = f(getUserReg(0));\n",
       "error 2: " + recursedThroughABranchEvaluatedAnyway("f", 125)},
      {"two functions through if ... else",
       "const f(const n) {\n  if (n > 0) {\n    return g(n - 1);\n  } else {\n    return 0;\n  }\n}\n"
       "const g(const n) {\n  return f(n) + 1;\n}\ncvar x = f(3);\n",
       "error 3: " + recursedThroughABranchEvaluatedAnyway("g", 83)},
      {"no base case", "void f() {\n  f();\n}\n", "error 2: " + recursedTooDeep("f", 499)},
      {"base case after an if, too deep", fact + "cvar x = fact(170);\n", "error 3: " + recursedTooDeep("fact", 124)},
      {"the base case in a switch's case, a recursion without one below it",
       "const f(const n) {\n  switch (n) {\n    case 0:\n      return 0;\n    default:\n      return f(n - 1);\n  "
       "}\n}\n"
       "cvar x = f(3);\n",
       "error 6: " + recursedThroughABranchEvaluatedAnyway("f", 166)},
      {"a function with a cvar, too deep",
       "const fact(const n) {\n  cvar r = 1;\n  if (n > 1) {\n    r = n * fact(n - 1);\n  }\n  return r;\n}\n"
       "cvar x = fact(170);\n",
       "error 4: " + recursedTooDeep("fact", 124)},
      {"two functions, too deep",
       "const f(const n) {\n  if (n > 0) {\n    return g(n - 1);\n  }\n  return 0;\n}\n"
       "const g(const n) {\n  if (n > 0) {\n    return f(n - 1);\n  }\n  return 0;\n}\ncvar x = f(400);\n",
       "error 8: " + recursedTooDeep("f", 83)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program p(c.source);
    EXPECT_NE(p.failure, "");
    // A `switch` reports what ends a case and goes on with its others: the message is one of several.
    const Lines messages = p.e.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
        << (messages.empty() ? std::string("no message") : messages.back());
  }
  // Within the calls the message names, the same recursion compiles.
  Program within(fact + "cvar x = fact(120);\nsetUserReg(0, x > 0);\n");
  EXPECT_EQ(within.failure, "");
}

TEST(UserFunctions, RecursionWhoseBaseCaseFollowsAnIfEnds) {
  Program p("const fact(const n) {\n  if (n > 1) {\n    return n * fact(n - 1);\n  }\n  return 1;\n}\n"
            "setUserReg(0, fact(5));\n");
  EXPECT_EQ(p.failure, "");
  EXPECT_EQ(p.e.messages(), Lines{});
  const Lines listing = p.listing();
  EXPECT_NE(std::find(listing.begin(), listing.end(), "\taddi R1, R0, 120"), listing.end());
}

TEST(UserFunctions, ReturnOutsideAFunctionEndsTheCompilation) {
  Program p("var x;\nreturn;\n");
  EXPECT_EQ(p.failure, "Internal compiler error");
  EXPECT_EQ(p.e.messages(), Lines{"error 2: return statement not in a function"});
}

TEST(UserFunctions, BuiltInRefusalsAreReportedAtTheCallsLine) {
  Program p("var x = 1;\n\nplayWave(x, 1);\n");
  EXPECT_EQ(p.failure, "Compiler error while evaluating sequence");
  EXPECT_EQ(p.e.messages(), Lines{"error 3: playWave expects the name of the waveform as a string or wave"});
}

// An argument that reports an error and gives no value (here the unknown
// name q) is the one fault of its call: neither a built-in nor a user function
// then judges an argument list that lacks it, whichever argument it is. The
// operators' own follow-up messages stay.
TEST(Calls, AnArgumentThatFailedIsTheCallsOnlyError) {
  const std::string unknown = "tried to access unknown variable 'q'";
  const std::string before = "var x = 1; var y;\nvoid f(const a) { wait(a); }\nvar g(var a, var b) { return a + b; }\n";
  struct Case {
    std::string call;
    std::vector<std::string> more;  ///< messages after the unknown name's
  };
  const Case cases[] = {
      {"playWave(q);", {}},
      {"playWave(1, q);", {}},
      {"setUserReg(q, 1);", {}},
      {"setUserReg(0, q);", {}},
      {"wait(q);", {}},
      {"sqrt(q);", {}},
      {"pow(2, q);", {}},
      {"gauss(q, 16, 4);", {}},
      {"gauss(32, 16, q);", {}},
      {"f(q);", {}},
      {"y = g(q, x);", {}},
      {"y = g(x, q);", {}},
      {"playWave(gauss(32, 16, q));", {}},
      {"f(sqrt(q));", {}},
      {"playWave(q + 1);", {"can't add variables of type notype and const"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected{"error 4: " + unknown};
    for (const auto& text : c.more) expected.push_back("error 4: " + text);
    Program p(before + c.call + "\n");
    EXPECT_EQ(p.e.messages(), expected) << c.call;
    EXPECT_EQ(p.failure, "Compiler error while evaluating sequence") << c.call;
  }
}

}  // namespace
}  // namespace vexal::awg
