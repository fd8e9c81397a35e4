// Scopes: look-up order, declarations, reads, assignments, functions, return
// information, registers and labels; and the predefined constants per device type.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/support/CompileBudget.h"
#include "awg/support/ResourcesFailure.h"
#include "awg/symbols/Resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

namespace vexal::awg {
namespace {

using testing::resourcesFailure;

class ScopeTest : public ::testing::Test {
 protected:
  std::vector<std::string> warnings_;
  std::unique_ptr<StaticResources> constants_;
  std::unique_ptr<GlobalResources> global_;

  void SetUp() override { make(DeviceType::BRALOLI); }

  void make(DeviceType type, double sampleRate = std::nan("")) {
    AWGCompilerConfig config;
    config.deviceType = type;
    config.sampleRate = sampleRate;
    global_.reset();  // it refers to the constants' scope
    constants_ = std::make_unique<StaticResources>([this](const std::string& w) { warnings_.push_back(w); });
    constants_->addPredefinedConstants(config, getDeviceConstants(type));
    global_ = std::make_unique<GlobalResources>(*constants_);
  }
};

TEST_F(ScopeTest, InnerDeclarationsHideOuterOnes) {
  global_->declareCvar("x");
  global_->assignCvar("x", 1, kindNone);
  Resources* child = &global_->createChild("loop");
  EXPECT_EQ(child->name(), "global:loop");
  child->declareCvar("x");
  child->assignCvar("x", 2, kindNone);
  EXPECT_EQ(child->readCvar("x", true).value.toDouble(), 2.0);
  EXPECT_EQ(global_->readCvar("x", true).value.toDouble(), 1.0);
  EXPECT_EQ(resourcesFailure([&] { child->declareCvar("x"); }), "tried to define 'x' but it is already defined");
  EXPECT_EQ(resourcesFailure([&] { child->declareVar("AWG_CHAN1"); }),
            "tried to define 'AWG_CHAN1' but it is already defined");
  EXPECT_EQ(resourcesFailure([&] { global_->declareConst("M_PI"); }),
            "tried to define 'M_PI' but it is already defined");
  EXPECT_EQ(resourcesFailure([&] { global_->declareConst("true"); }),
            "tried to define 'true' but it is already defined");
}

TEST_F(ScopeTest, ReadsAndTheirErrors) {
  global_->declareConst("c");
  global_->declareString("s");
  global_->declareVar("v");
  EXPECT_EQ(resourcesFailure([&] { global_->readConst("c", true); }), "tried to access uninitialized variable 'c'");
  EXPECT_EQ(resourcesFailure([&] { global_->readConst("nope", false); }),
            "tried to access uninitialized variable 'nope'");
  EXPECT_EQ(resourcesFailure([&] { global_->getVariableType("nope"); }), "tried to access unknown variable 'nope'");
  EXPECT_EQ(resourcesFailure([&] { global_->readConst("s", false); }), "type mismatch, can't write const to string");
  EXPECT_EQ(resourcesFailure([&] { global_->readCvar("s", false); }), "type mismatch, can't write CVAR to string");
  EXPECT_EQ(resourcesFailure([&] { global_->readString("c", false); }), "type mismatch, can't read const as string");
  EXPECT_EQ(resourcesFailure([&] { global_->readWave("c", false); }), "type mismatch, can't read const as wave");
  EXPECT_EQ(resourcesFailure([&] { global_->rejectString("v"); }), "tried to access uninitialized variable 'v'");
  global_->assignString("s", "text", kindNone);
  EXPECT_EQ(resourcesFailure([&] { global_->rejectString("s"); }), "type mismatch, can't read string as var");
  EXPECT_EQ(global_->readString("s", true).value.toString(), "text");
  EXPECT_EQ(global_->readConst("M_PI", true).value.toDouble(), M_PI);
}

TEST_F(ScopeTest, Assignments) {
  global_->declareConst("c");
  global_->assignConst("c", 1, kindNone, false);
  EXPECT_EQ(resourcesFailure([&] { global_->assignConst("c", 2, kindNone, false); }), "tried to modify const value");
  global_->assignConst("c", 3, kindNone, true);
  EXPECT_EQ(global_->readConst("c", true).value.toDouble(), 3.0);
  global_->declareCvar("k");
  global_->assignCvar("k", 1, kindNone);
  global_->assignCvar("k", 2, kindNone);
  EXPECT_EQ(resourcesFailure([&] { global_->assignCvar("c", 1, kindNone); }),
            "type mismatch, can't write cvar to const");
  EXPECT_EQ(resourcesFailure([&] { global_->assignVar("k"); }), "type mismatch, can't write var to cvar");
  EXPECT_EQ(resourcesFailure([&] { global_->assignCvar("zz", 1, kindNone); }),
            "tried to access uninitialized variable 'zz'");
}

TEST_F(ScopeTest, RunTimeDependentScopesRefuseCompileTimeAssignments) {
  global_->declareCvar("k");
  Resources* branch = &global_->createChild("if");
  branch->markRunTimeDependent(scopeBranch);
  const std::string refused = "can't modify a cvar variable depending on a var or inside of a repeat loop";
  EXPECT_EQ(resourcesFailure([&] { branch->assignCvar("k", 1, kindNone); }), refused);
  branch->declareCvar("inner");
  EXPECT_EQ(resourcesFailure([&] { branch->assignCvar("inner", 1, kindNone); }), refused);
  Resources* plain = &global_->createChild("block");
  plain->assignCvar("k", 5, kindNone);
  EXPECT_EQ(global_->readCvar("k", true).value.toDouble(), 5.0);
  branch->markRunTimeDependent(scopeLoop);
  EXPECT_EQ(branch->scopeKind(), scopeLoopedBranch);
}

TEST_F(ScopeTest, LockedValuesOnlyMarkInitialised) {
  global_->declareCvar("k");
  global_->assignCvar("k", 1, kindNone);
  Resources* locked = &global_->createChild("cond");
  locked->setValuesLocked(true);
  locked->assignCvar("k", 9, kindNone);
  EXPECT_EQ(global_->readCvar("k", true).value.toDouble(), 1.0);
  global_->declareCvar("fresh");
  locked->assignCvar("fresh", 4, kindNone);
  EXPECT_NO_THROW(global_->readCvar("fresh", true));
}

TEST_F(ScopeTest, RegistersAndLabels) {
  EXPECT_EQ(global_->allocateRegister(), 1);
  EXPECT_EQ(global_->makeUniqueLabel(""), "label0");
  EXPECT_EQ(global_->createChild("x").makeUniqueLabel(""), "label1");
  EXPECT_EQ(global_->makeUniqueLabel("start"), "start2");
  global_->declareVar("v");
  EXPECT_EQ(global_->getRegister("v"), 2);
  // a new global scope starts its compilation's counters afresh
  auto second = std::make_unique<GlobalResources>(*constants_);
  EXPECT_EQ(second->allocateRegister(), 1);
  EXPECT_EQ(second->makeUniqueLabel(""), "label0");
  EXPECT_EQ(second->randomEngine()(), std::mt19937_64(5489)());
}

TEST_F(ScopeTest, FunctionsAndOverloads) {
  global_->addFunction("f", "(const)", varVoid);
  EXPECT_EQ(resourcesFailure([&] { global_->addFunction("f", "(cvar)", varVoid); }),
            "tried to define 'f' but it is already defined");
  EXPECT_NO_THROW(global_->addFunction("f", "(string)", varVoid));
  EXPECT_TRUE(global_->hasFunction("f", ""));
  EXPECT_TRUE(global_->hasFunction("f", "(var)"));
  EXPECT_FALSE(global_->hasFunction("f", "(wave)"));
  EXPECT_TRUE(Resources::Function::signaturesMatch("", "()"));
  // Two signatures have one key exactly when they match.
  const std::vector<std::string> signatures{"",
                                            "()",
                                            "(var)",
                                            "(const)",
                                            "(cvar)",
                                            "(string)",
                                            "(wave)",
                                            "(var, var)",
                                            "(cvar, const)",
                                            "(const, wave)",
                                            "(var, wave)",
                                            "(cvar, string, var)",
                                            "(var, string, const)",
                                            "(constcvar)",
                                            "(varvar)"};
  for (const auto& a : signatures)
    for (const auto& b : signatures)
      EXPECT_EQ(Resources::Function::functionKey("f", a) == Resources::Function::functionKey("f", b),
                Resources::Function::signaturesMatch(a, b))
          << a << " " << b;
  EXPECT_EQ(global_->listFunctionSignatures("f"), (std::vector<std::string>{"f(const)", "f(string)"}));
  EXPECT_FALSE(global_->hasMain());
  auto* main = &global_->addFunction("main", "()", varVoid);
  EXPECT_TRUE(global_->createChild("x").hasMain());
  EXPECT_EQ(main->scope().name(), "main()");
}

TEST_F(ScopeTest, FunctionArguments) {
  auto* f = &global_->addFunction("g", "(var)", varConst);
  EXPECT_EQ(resourcesFailure([&] { f->addArgument("a", varVar); }),
            "function 'g' can't have a var argument with a const return value");
  f->addArgument("b", varCvar);
  EXPECT_EQ(resourcesFailure([&] { f->addArgument("c", varVoid); }),
            ErrorMessages::format(66, "void", "g", "c", "const, cvar, string, wave or var"));
  ASSERT_EQ(f->arguments.size(), 1u);
  EXPECT_NO_THROW(f->scope().readCvar("b", true));  // parameters count as initialised
  f->resetScope();
  EXPECT_EQ(f->scope().getReturnType(), varConst);
  EXPECT_NO_THROW(f->scope().readCvar("b", false));
}

// A call's scope goes when the call ends; the next call still starts from
// the return value and register of the latest call begun, going or ended.
TEST_F(ScopeTest, EndedCallsLeaveTheirReturnStateToTheNextCall) {
  auto* f = &global_->addFunction("f", "()", varCvar);
  f->resetScope();  // call 1
  f->scope().setReturnValue(Value(1.0));
  f->scope().setReturnRegister(7);
  f->resetScope();  // call 2, within call 1, which is going
  EXPECT_TRUE(f->scope().getReturnValue() == Value(1.0));
  f->scope().setReturnValue(Value(2.0));
  f->scope().setReturnRegister(8);
  f->endCall();
  EXPECT_TRUE(f->scope().getReturnValue() == Value(1.0));  // call 1's own again
  f->resetScope();                                         // call 3, after call 2 ended
  EXPECT_TRUE(f->scope().getReturnValue() == Value(2.0));
  EXPECT_EQ(f->scope().getReturnRegister(), 8);
  f->scope().setReturnValue(Value(3.0));
  f->endCall();
  f->endCall();
  f->endCall();  // the definition's scope stays
  EXPECT_EQ(f->scope().name(), "f()");
  f->resetScope();  // call 4 follows call 3, the latest begun
  EXPECT_TRUE(f->scope().getReturnValue() == Value(3.0));
}

TEST_F(ScopeTest, ReturnInformation) {
  EXPECT_EQ(resourcesFailure([&] { global_->getReturnType(); }), "return statement not in a function");
  EXPECT_EQ(resourcesFailure([&] { global_->setReturnValue(Value(1)); }), "return statement not in a function");
  auto* f = &global_->addFunction("h", "()", varCvar);
  Resources* inner = &f->scope().createChild("if");
  inner->setReturnValue(Value(3.0));
  EXPECT_TRUE(f->scope().getReturnValue() == Value(3.0));
  inner->setReturnRegister(5);
  EXPECT_EQ(f->scope().getReturnRegister(), 5);
  EXPECT_EQ(inner->getReturnType(), varCvar);
}

// A released child scope serves again as a new one: nothing of its former
// names, kind, lock or children shows through.
TEST_F(ScopeTest, ReleasedChildScopesComeBackNew) {
  global_->declareCvar("x");
  global_->assignCvar("x", 1, kindNone);
  Resources& kept = global_->createChild("kept");
  Resources* child = &global_->createChild("if-true");
  child->declareCvar("x");
  child->assignCvar("x", 2, kindNone);
  child->markRunTimeDependent(scopeBranch);
  child->setValuesLocked(true);
  child->createChild("if-true-body").declareVar("y");
  global_->releaseChildren(1);
  ASSERT_EQ(global_->childCount(), 1u);
  EXPECT_EQ(global_->children()[0].get(), &kept);

  child = &global_->createChild("if-false");
  EXPECT_EQ(child->name(), "global:if-false");
  EXPECT_EQ(child->scopeKind(), scopePlain);
  EXPECT_FALSE(child->valuesLocked());
  EXPECT_TRUE(child->variables().empty());
  EXPECT_TRUE(child->children().empty());
  EXPECT_FALSE(child->isDeclaredHere("x"));
  EXPECT_EQ(child->readCvar("x", true).value.toDouble(), 1.0);
  Resources& body = child->createChild("if-false-body");
  EXPECT_EQ(body.name(), "global:if-false:if-false-body");
  EXPECT_FALSE(body.hasVariable("y"));
  body.declareVar("y");
  EXPECT_EQ(body.getRegister("y"), 2);
}

// A look-up at a place of the program that was looked up before finds what
// a search finds, whatever changed the scopes in between: a declaration that
// hides the former variable, a reused scope, a lock, a run-time mark, another
// name at the same place.
TEST_F(ScopeTest, LookUpsAtASiteFindWhatASearchFinds) {
  const int sites[2] = {};
  const void* site = &sites[0];
  global_->declareCvar("x");
  global_->assignCvar("x", 1, kindNone);
  global_->declareCvar("y");
  Resources* loop = &global_->createChild("loop");
  Resources* body = &loop->createChild("body");
  EXPECT_EQ(body->getVariableAt(site, "x"), global_->getVariable("x"));
  loop->declareCvar("x");  // hides the global one from the body
  EXPECT_EQ(body->getVariableAt(site, "x"), loop->getVariable("x"));
  body->declareCvar("x");
  EXPECT_EQ(body->getVariableAt(site, "x"), body->getVariable("x"));
  EXPECT_EQ(body->getVariableAt(site, "y"), global_->getVariable("y"));
  EXPECT_EQ(body->getVariableAt(site, "x"), body->getVariable("x"));

  // The body released and made again: the same scope, without its variable.
  loop->releaseChildren(0);
  ASSERT_EQ(&loop->createChild("body"), body);
  EXPECT_EQ(body->getVariableAt(site, "x"), loop->getVariable("x"));

  // Assignments at a site: a lock keeps the value, a run-time mark refuses it.
  const void* assignment = &sites[1];
  body->assignCvar("y", 2, kindNone, assignment);
  body->setValuesLocked(true);
  body->assignCvar("y", 3, kindNone, assignment);
  EXPECT_EQ(global_->readCvar("y", true).value.toDouble(), 2.0);
  body->setValuesLocked(false);
  body->assignCvar("y", 4, kindNone, assignment);
  EXPECT_EQ(global_->readCvar("y", true).value.toDouble(), 4.0);
  loop->markRunTimeDependent(scopeLoop);
  EXPECT_EQ(resourcesFailure([&] { body->assignCvar("y", 5, kindNone, assignment); }),
            "can't modify a cvar variable depending on a var or inside of a repeat loop");
}

// A variable declared, or gone with its reused scope, changes what the
// look-ups of its own name find and no other: an unrolled loop whose body
// declares a variable in every iteration finds its other names again
// without a search, and the declared name is sought again.
TEST_F(ScopeTest, ADeclarationLeavesTheLookUpsOfOtherNamesFound) {
  // Two places whose look-ups are kept in slots of their own.
  const int sites[32] = {};
  const void* atY = &sites[0];
  const void* atW = &sites[16];
  global_->declareCvar("y");
  global_->declareCvar("w");
  Resources* loop = &global_->createChild("loop");
  Resources* body = &loop->createChild("body");
  bool runTime = false;
  for (int iteration = 0; iteration < 3; ++iteration) {
    EXPECT_EQ(body->getVariableAt(atY, "y"), global_->getVariable("y")) << iteration;
    EXPECT_EQ(body->getVariableAt(atW, "w"), global_->getVariable("w")) << iteration;
    body->declareCvar("w");  // hides the global one from the body
    EXPECT_EQ(body->recentlyFoundAt(atY, "y", runTime), global_->getVariable("y")) << iteration;
    EXPECT_EQ(body->recentlyFoundAt(atW, "w", runTime), nullptr) << iteration;
    EXPECT_EQ(body->getVariableAt(atW, "w"), body->getVariable("w")) << iteration;
    // The next iteration's body: the same scope, without its variable.
    loop->releaseChildren(0);
    ASSERT_EQ(&loop->createChild("body"), body);
    EXPECT_EQ(body->recentlyFoundAt(atY, "y", runTime), global_->getVariable("y")) << iteration;
    EXPECT_EQ(body->recentlyFoundAt(atW, "w", runTime), nullptr) << iteration;
  }
  // A mark of a scope on the way changes how every name is read.
  loop->markRunTimeDependent(scopeLoop);
  EXPECT_EQ(body->recentlyFoundAt(atY, "y", runTime), nullptr);
}

// A variable that a loop's body declares in every iteration, looked up at a
// place that found it in the body before, is found as its search finds it
// and charged alike: not before it is declared again, nor where another
// name took its position, and read locked where the body is. The names
// declared leave the look-ups of the loop's other names found.
TEST_F(ScopeTest, AVariableDeclaredAgainInTheBodyIsFoundAsASearchFindsIt) {
  const int sites[64] = {};
  const void* atA = &sites[0];
  const void* atB = &sites[16];
  const void* atN = &sites[32];
  global_->declareCvar("n");
  Resources* loop = &global_->createChild("loop");
  Resources* body = &loop->createChild("body");
  bool runTime = false;
  const auto nextIteration = [&] {
    loop->releaseChildren(0);
    ASSERT_EQ(&loop->createChild("body"), body);
  };
  for (int iteration = 0; iteration < 3; ++iteration) {
    EXPECT_EQ(body->getVariableAt(atA, "a"), nullptr) << iteration;  // gone with the iteration before
    body->declareWave("a", "w" + std::to_string(iteration));
    body->declareCvar("b");
    Variable* a = body->getVariable("a");
    Variable* b = body->getVariable("b");
    Variable* n = global_->getVariable("n");
    const uint64_t searched = global_->scopesSearched();
    EXPECT_EQ(body->recentlyFoundAt(atN, "n", runTime), iteration > 0 ? n : nullptr) << iteration;
    EXPECT_EQ(body->getVariableAt(atA, "a"), a) << iteration;
    EXPECT_EQ(body->getVariableAt(atB, "b"), b) << iteration;
    EXPECT_EQ(global_->scopesSearched(), searched + 2) << iteration;  // the body's, asked once each
    EXPECT_EQ(body->getVariableAt(atA, "a")->value.text(), "w" + std::to_string(iteration));
    EXPECT_EQ(body->getVariableAt(atN, "n"), n) << iteration;
    nextIteration();
  }
  // Declared in the other order: each name is found in its own position.
  body->declareCvar("b");
  body->declareWave("a", "v");
  EXPECT_EQ(body->getVariableAt(atA, "a"), body->getVariable("a"));
  EXPECT_EQ(body->getVariableAt(atA, "a")->value.text(), "v");
  EXPECT_EQ(body->getVariableAt(atB, "b"), body->getVariable("b"));
  // Declared again in a locked body: read locked, as a search reads it.
  nextIteration();
  body->declareCvar("b");
  body->declareWave("a", "u");
  body->setValuesLocked(true);
  Variable* a = body->getVariableAt(atA, "a");
  ASSERT_EQ(a, body->getVariable("a"));
  EXPECT_TRUE(a->lockedUse);
  // Found outside the body before, then declared in it at the same
  // position: the body's, asked alone.
  const void* atC = &sites[48];
  nextIteration();
  global_->declareWave("c", "g");
  EXPECT_EQ(body->getVariableAt(atC, "c"), global_->getVariable("c"));
  body->declareCvar("b");
  body->declareWave("c", "h");
  Variable* c = body->getVariableAt(atC, "c");
  EXPECT_EQ(global_->lastAsked(), 1u);
  EXPECT_EQ(c, body->getVariable("c"));
}

// A look-up from deep inside nested scopes asks only the scopes that declare
// variables, and still finds what a search scope by scope finds as the scopes
// on the way change: a lock, a mark and a declaration made after the deep
// scope, and undone again.
TEST_F(ScopeTest, DeepLookUpsAskOnlyTheScopesThatDeclare) {
  global_->declareCvar("i");
  global_->assignCvar("i", 1, kindNone);
  std::vector<Resources*> chain{global_.get()};
  for (int k = 0; k < 500; ++k) chain.push_back(&chain.back()->createChild("if"));
  Resources* deep = chain.back();
  Resources* middle = chain[250];
  Variable* i = global_->getVariable("i");
  const uint64_t before = global_->scopesSearched();
  EXPECT_EQ(deep->getVariable("i"), i);
  EXPECT_LE(global_->scopesSearched() - before, 2u);
  EXPECT_FALSE(i->lockedUse);

  middle->setValuesLocked(true);
  EXPECT_EQ(deep->getVariable("i"), i);
  EXPECT_TRUE(i->lockedUse);
  deep->assignCvar("i", 7, kindNone);
  EXPECT_EQ(global_->readCvar("i", true).value.toDouble(), 1.0);
  middle->setValuesLocked(false);
  EXPECT_EQ(deep->getVariable("i"), i);
  EXPECT_FALSE(i->lockedUse);

  chain[400]->markRunTimeDependent(scopeBranch);
  EXPECT_TRUE(deep->isRunTimeDependent("i"));
  EXPECT_FALSE(chain[300]->isRunTimeDependent("i"));
  EXPECT_EQ(resourcesFailure([&] { deep->assignCvar("i", 2, kindNone); }),
            "can't modify a cvar variable depending on a var or inside of a repeat loop");
  EXPECT_NO_THROW(chain[300]->assignCvar("i", 2, kindNone));

  middle->declareCvar("i");
  EXPECT_EQ(deep->getVariable("i"), middle->getVariable("i"));
  EXPECT_EQ(chain[100]->getVariable("i"), i);
  EXPECT_TRUE(deep->isRunTimeDependent("j"));
  EXPECT_FALSE(chain[300]->isRunTimeDependent("j"));
  EXPECT_EQ(deep->getVariable("AWG_RATE_1800MHZ"), global_->getVariable("AWG_RATE_1800MHZ"));
  EXPECT_NE(deep->getVariable("AWG_RATE_1800MHZ"), nullptr);
}

// A look-up that searches is charged the scopes it asks, one unit for every
// 16 scopes that declare variables on its way out: a name read from inside
// hundreds of scopes that each declare one costs work in proportion, however
// often a loop reads it, found again at its place or not; a search through a
// few scopes costs nothing.
TEST_F(ScopeTest, ALookUpIsChargedTheScopesItAsks) {
  CompileBudget budget;
  budget.start(CompileLimits{}, 0);
  global_->chargeMemoryTo(budget);
  global_->declareCvar("c");
  std::vector<Resources*> chain{global_.get()};
  for (int k = 0; k < 450; ++k) {
    chain.push_back(&chain.back()->createChild("if"));
    chain.back()->declareCvar("t" + std::to_string(k));
  }
  const struct {
    Resources* from;
    const char* name;
    uint64_t units;
  } lookUps[] = {
      {chain[450], "c", 451 / 16},  // every scope out to the global one
      {chain[450], "t0", 450 / 16},
      {chain[450], "t440", 11 / 16},
      {chain[20], "c", 21 / 16},
      {chain[450], "AWG_RATE_1800MHZ", 451 / 16},  // past the program's scopes, to the constants
  };
  for (const auto& lookUp : lookUps) {
    const uint64_t before = budget.workSpent(WorkKind::evaluation);
    EXPECT_NE(lookUp.from->getVariable(lookUp.name), nullptr) << lookUp.name;
    EXPECT_EQ(budget.workSpent(WorkKind::evaluation) - before, lookUp.units) << lookUp.name;
  }
  // Found again at its place: nothing asked, charged as the search that found it.
  int site = 0;
  EXPECT_NE(chain[450]->getVariableAt(&site, "c"), nullptr);
  const uint64_t before = budget.workSpent(WorkKind::evaluation);
  const uint64_t searched = global_->scopesSearched();
  for (int k = 0; k < 100; ++k) EXPECT_NE(chain[450]->getVariableAt(&site, "c"), nullptr);
  EXPECT_EQ(global_->scopesSearched(), searched);
  EXPECT_EQ(budget.workSpent(WorkKind::evaluation) - before, 100u * (451 / 16));
}

TEST_F(ScopeTest, DumpListsProgramVariables) {
  global_->declareVar("v");
  global_->declareString("s");
  global_->assignString("s", "t", kindNone);
  std::ostringstream out;
  global_->dump(out);
  EXPECT_NE(out.str().find("scope global ("), std::string::npos);
  EXPECT_NE(out.str().find("\n" + std::string(36, '-') + "\nv: v(Reg: 1)\ns: s -> t\n"), std::string::npos);
}

// Names that each device type has (true) or lacks (false), with values.
TEST_F(ScopeTest, PredefinedConstantsPerDeviceType) {
  struct Case {
    DeviceType type;
    const char* name;
    bool defined;
    double value;
  };
  const Case cases[] = {
      {DeviceType::FENWYQA, "AWG_CHAN1", false, 0},
      {DeviceType::FENWYQA, "AWG_MARKER1", false, 0},
      {DeviceType::FENWYQA, "AWG_OSC_PHASE_START", false, 0},
      {DeviceType::FENWYQA, "AWG_USERREG_SWEEP_COUNT0", false, 0},
      {DeviceType::FENWYQA, "QA_GEN_15", true, 32768},
      {DeviceType::FENWYQA, "QA_INT_ALL", true, 65535},
      {DeviceType::BRALOQA, "QA_INT_ALL", true, 1023},
      {DeviceType::BRALOQA, "QA_GEN_0", false, 0},
      {DeviceType::BRALOQA, "TRELK_DATA_ESMOR_REGISTER", false, 0},
      {DeviceType::DORVIK, "TRELK_DATA_ESMOR_REGISTER", true, 1},
      {DeviceType::FENWYSG, "TRELK_DATA_ESMOR_DECODER", true, 2},
      {DeviceType::DORVIK, "DEVICE_SAMPLE_RATE", false, 0},
      {DeviceType::BRALOLI, "DEVICE_SAMPLE_RATE", true, 1.8e9},
      {DeviceType::FENWYSG, "DEVICE_SAMPLE_RATE", true, 2.0e9},
      {DeviceType::BRALOLI, "AWG_TIME_TRIGGER", true, -2147483648.0},
      {DeviceType::BRALOLI, "AWG_TS_TRIGGER", true, 1073741824},
      {DeviceType::BRALOLI, "AWG_TIME_TRIGGER_INDEX", true, 31},
      {DeviceType::BRALOLI, "AWG_TRELK_TRIGGER", false, 0},
      {DeviceType::DORVIK, "AWG_RATE_2400MHZ", true, 0},
      {DeviceType::DORVIK, "AWG_RATE_293KHZ", true, 13},
      {DeviceType::FENWYSG, "AWG_RATE_1800MHZ", false, 0},
      {DeviceType::DORVIK, "AWG_INTEGRATION_ARM", false, 0},
      {DeviceType::FENWYSG, "M_SQRT1_2", true, 0.7071067811865476},
      {DeviceType::FENWYQA, "AWG_ENABLE_CHAN2_SIGOUT2", true, 8},
  };
  for (const auto& c : cases) {
    make(c.type);
    Variable* v = global_->getVariable(c.name);
    EXPECT_EQ(v != nullptr, c.defined) << c.name << " on " << awgDeviceTypeName(c.type);
    if (v && c.defined) {
      EXPECT_EQ(v->value.toDouble(), c.value) << c.name;
    }
  }
}

TEST_F(ScopeTest, ConstantCountsAndKinds) {
  std::set<std::string> names;
  for (DeviceType t :
       {DeviceType::BRALOLI, DeviceType::DORVIK, DeviceType::BRALOQA, DeviceType::FENWYQA, DeviceType::FENWYSG}) {
    make(t, 1e9);
    for (const auto& v : constants_->variables()) {
      names.insert(v.name);
      EXPECT_EQ(v.varType, varConst);
      EXPECT_TRUE(v.initialized);
      EXPECT_EQ(v.kind, (v.name == "true" || v.name == "false") ? kindBool : kindNone) << v.name;
    }
    EXPECT_EQ(constants_->variables().back().name, "false");
  }
  EXPECT_EQ(names.size(), 185u);
}

TEST_F(ScopeTest, ConfiguredSampleRateAndItsUse) {
  make(DeviceType::DORVIK, 1.2e9);
  EXPECT_FALSE(constants_->sampleRateUsed());
  EXPECT_EQ(global_->readConst("DEVICE_SAMPLE_RATE", true).value.toDouble(), 1.2e9);
  EXPECT_TRUE(constants_->sampleRateUsed());
}

TEST_F(ScopeTest, DeprecatedConstantsWarn) {
  make(DeviceType::BRALOLI);
  EXPECT_EQ(global_->readConst("AWG_INTEGRATION_ARM", true).value.toDouble(), 67043328);
  EXPECT_EQ(warnings_,
            std::vector<std::string>{"constant 'AWG_INTEGRATION_ARM' is deprecated, please use 'startQA' function"});
}

}  // namespace
}  // namespace vexal::awg
