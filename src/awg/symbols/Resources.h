// Scopes and symbol tables of a sequencer program: variables, functions, registers, labels.
#pragma once

#include "awg/results/EvalResults.h"
#include "awg/support/Arena.h"
#include "awg/support/CompileBudget.h"
#include "awg/values/Value.h"

#include <array>
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include <deque>
#include <string_view>
#include <vector>

namespace vexal::awg {

struct Expression;
struct AWGCompilerConfig;
struct DeviceConstants;
class CompileBudget;

/// One variable of a scope: its evaluated value and how it was used.
struct Variable {
  // The wide members first: 96 bytes a variable, five to a block of a scope's deque.
  Value value;
  std::string name;
  VarType varType = varNotype;
  EvalValueKind kind = kindNone;
  int32_t reg = -1;
  bool initialized = false;
  bool lockedUse = false;
};

/// The variables of one scope, in the memory of the scope tree: a program
/// may declare a hundred thousand of them, and they go back with the tree all
/// at once instead of block by block.
using VariableList = std::deque<Variable, BlockAllocator<Variable>>;

class Resources;

/// Whether two names are the same: names are short, and a call of memcmp for
/// a few bytes costs more than the comparison.
inline bool sameName(std::string_view a, std::string_view b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  for (size_t i = 0; i < size; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

/// What a look-up of a name at one place of the program found from one scope
/// (see Resources::getVariableAt).
struct RecentLookUp {
  const void* site = nullptr;
  const Resources* scope = nullptr;
  Variable* found = nullptr;
  /// CompilationCounters::symbolChanges when it was found.
  uint64_t changes = 0;
  /// The count of changes of the names of the found name's slot
  /// (CompilationCounters::nameChanges), and that count when it was found.
  const uint64_t* nameSlot = nullptr;
  uint64_t nameChanges = 0;
  /// The depth of the scope that declares it: whether a lock or a run-time
  /// decision lies on the way to it is read from the scope looked up from.
  int32_t depth = 0;
  /// The scopes the search that found it asked: a look-up found again is
  /// charged as that search was.
  uint32_t asked = 0;
  /// The variable's position in the scope that declares it.
  uint32_t position = 0;
};

/// Counters and the random engine of one compilation, shared by all its scopes:
/// registers (R0 is never handed out), labels and the compile-time random numbers.
struct CompilationCounters {
  int32_t nextRegister = 1;
  uint64_t nextLabel = 0;
  std::mt19937_64 random{5489};
  /// Counts every change of the scopes that may change what any name finds:
  /// a scope made (a function's with it), a function defined, a scope reused
  /// that held functions or was marked or locked, a scope's kind changed.
  /// Variables declared and gone count by their names below. A lock changes
  /// how a variable is read, not which: the look-up reads it from the scope
  /// it starts from (see Resources::lockedDepth_).
  uint64_t symbolChanges = 0;
  /// Counts the variables declared and the variables gone (with a scope
  /// reused), by a slot of their name: such a change changes what look-ups
  /// of that name find, and of no other. A loop body that declares a variable
  /// in every iteration leaves the look-ups of the loop's other names found.
  /// The slot is taken from the hash's mixed high bits: names of one letter
  /// differ little in the hash's low ones.
  static constexpr size_t nameSlotCount = 256;
  std::array<uint64_t, nameSlotCount> nameChanges{};
  static constexpr int nameSlotBits = 8;
  static_assert(nameSlotCount == size_t{1} << nameSlotBits);
  uint64_t& nameChangesOf(size_t hash) {
    return nameChanges[(uint64_t{hash} * 0x9E3779B97F4A7C15u) >> (64 - nameSlotBits)];
  }
  /// Counts the scopes made and renamed (a spare reused under another name):
  /// while it stays, the names of the scopes are what they were.
  uint64_t scopeNames = 0;
  /// Keys of functions compared while functions were defined and found: about
  /// one a definition or look-up, whatever the number of functions.
  uint64_t functionKeysCompared = 0;
  /// Counts the changes of scopes that hold scopes made inside them (their
  /// first variable, their lock, their kind): each changes where the look-ups
  /// from the scopes inside go (see Resources::placeInTree). A scope placed
  /// since the latest is placed right.
  uint64_t placeChanges = 0;
  /// Counts a change of a scope at that depth.
  void notePlaceChange(int32_t depth);
  /// The latest change of a scope at that depth or further out (0: none):
  /// a scope placed before it may be placed wrong.
  uint64_t placeChangedUpTo(int32_t depth) const;
  /// Scopes asked for a name by the look-ups so far (a look-up that finds a
  /// name again at its site asks none): only those that declare variables.
  uint64_t scopesSearched = 0;
  /// The scopes that the latest look-up asked, or that the search it found
  /// again asked (see RecentLookUp::asked).
  uint32_t lastAsked = 0;
  /// Where the look-ups' charges for the scopes they ask go while set, instead
  /// of the budget: units of evaluation work that the direct evaluation
  /// counts with the rest of a statement's (and drops with a statement it
  /// gives back, which the general evaluation then charges as it looks up).
  uint64_t* deferredUnits = nullptr;
  /// The latest look-ups, each in the slot of its place in the program: a
  /// loop evaluates the same few names again and again, with no change of
  /// the scopes in between. The slots double, up to `mostRecentLookUps`
  /// (under a megabyte whatever the program), when look-ups of other places
  /// keep taking each other's slots: a loop's body of hundreds of statements
  /// keeps every place's.
  static constexpr size_t firstRecentLookUps = 1024;
  static constexpr size_t mostRecentLookUps = 16384;
  std::vector<RecentLookUp> recentLookUps = std::vector<RecentLookUp>(firstRecentLookUps);
  size_t recentMask = firstRecentLookUps - 1;
  /// Look-ups that took the slot of another place since the slots last doubled.
  size_t recentClashes = 0;
  /// The latest change by depth, as a tree of the largest count over ranges of
  /// depths (a binary indexed tree): placeChangedUpTo takes a few steps
  /// whatever the depth. Indexed from 1; grows with the deepest change.
  std::vector<uint64_t> placeChangesByDepth;
  std::vector<uint64_t> latestAtDepth;
  /// The slot of the look-ups at `site`.
  RecentLookUp& recentLookUp(const void* site) { return recentLookUps[recentSlot(site)]; }
  size_t recentSlot(const void* site) const {
    const auto at = reinterpret_cast<uintptr_t>(site);
    return (at >> 3 ^ at >> 13 ^ at >> 23) & recentMask;
  }
  /// The slot to keep what a look-up at `site` found in: doubled first when
  /// look-ups of other places keep taking each other's slots.
  RecentLookUp& recentLookUpToKeep(const void* site) {
    const RecentLookUp& slot = recentLookUp(site);
    if (slot.site && slot.site != site && ++recentClashes > recentLookUps.size() / 32 &&
        recentLookUps.size() < mostRecentLookUps)
      growRecentLookUps();
    return recentLookUp(site);
  }
  void growRecentLookUps();
};

/// Kind of a scope: whether its code runs depending on a run-time decision.
enum ScopeKind : int32_t { scopePlain = 0, scopeLoop = 1, scopeBranch = 2, scopeLoopedBranch = 3 };

/// One scope of a program: its variables, functions and child scopes, and for a
/// function body its return information. Lookups go outward to the predefined
/// constants; every failure raises ResourcesException with a catalogue message.
/// A scope owns its child scopes and its functions; it refers to its parent and
/// to the constants' scope, which outlive it, by plain pointers.
class Resources {
 public:
  class Function;

  Resources(std::string name, Resources* parent);
  virtual ~Resources();
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  /// The scope's name: its parent's, ":" and its own for a child scope (each
  /// holds only its own part, so that what a scope's name takes does not
  /// grow with its depth), made when asked for.
  std::string name() const {
    std::string text;
    writeName(text);
    return text;
  }
  /// Writes the scope's name into `out`, in the room it has.
  void writeName(std::string& out) const;
  /// Scopes of the compilation made or renamed so far: while it stays, every
  /// scope's name is what it was.
  uint64_t scopeNames() const { return counters_ ? counters_->scopeNames : UINT64_MAX; }
  Resources* parent() const { return parent_; }
  Resources* constants() const { return constants_; }
  int32_t scopeKind() const { return scopeKind_; }
  VarType returnType() const { return returnType_; }
  bool valuesLocked() const { return valuesLocked_; }
  void setValuesLocked(bool locked) {
    if (locked == valuesLocked_) return;
    valuesLocked_ = locked;
    notePlaceChange();
  }
  const VariableList& variables() const;
  const std::vector<std::unique_ptr<Function>>& functions() const { return functions_; }
  const std::vector<std::unique_ptr<Resources>>& children() const { return children_; }

  // lookup
  virtual Variable* getVariable(const std::string& name);
  /// getVariable of the name at `site`, the place in the program that names
  /// it (its syntax-tree node): found again without a search when the same
  /// site last looked up the same name from this scope and the scopes have
  /// not changed since (a variable of the program's scopes; the predefined
  /// constants are always sought).
  Variable* getVariableAt(const void* site, const std::string& name);
  /// What the last look-up of the name at `site` from this scope found (its
  /// variable, and the scopes its search asked, which a look-up found again
  /// is charged), when getVariableAt would find it again without a search;
  /// null otherwise. An operand read in a loop is found here at every iteration.
  const RecentLookUp* recentLookUpAt(const void* site, std::string_view name, bool& runTimeDependent) {
    if (!site || !counters_) return nullptr;
    const RecentLookUp& recent = counters_->recentLookUp(site);
    if (recent.site != site || recent.scope != this || recent.changes != counters_->symbolChanges ||
        *recent.nameSlot != recent.nameChanges || !sameName(recent.found->name, name))
      return nullptr;
    if (placedAt_ < counters_->placeChanges) place();
    runTimeDependent = recent.depth <= runTimeDepth_;
    recent.found->lockedUse = recent.depth <= lockedDepth_;
    return &recent;
  }
  /// The variable recentLookUpAt finds; null when none.
  Variable* recentlyFoundAt(const void* site, std::string_view name, bool& runTimeDependent) {
    const RecentLookUp* recent = recentLookUpAt(site, name, runTimeDependent);
    return recent ? recent->found : nullptr;
  }
  bool hasVariable(const std::string& name);
  bool isDeclaredHere(const std::string& name) const;
  bool isRunTimeDependent(const std::string& name) const;
  VarType getVariableType(const std::string& name);

  // declarations; each returns the new variable
  Variable& declareConst(const std::string& name, EvalValueKind kind = kindNone);
  Variable& declareCvar(const std::string& name, EvalValueKind kind = kindNone);
  Variable& declareString(const std::string& name, EvalValueKind kind = kindNone);
  Variable& declareVar(const std::string& name, EvalValueKind kind = kindNone);
  Variable& declareWave(const std::string& name, const std::string& waveName);
  Variable& declareWaveArgument(const std::string& name, EvalValueKind kind = kindNone);
  void addConstant(const std::string& name, double number, EvalValueKind kind);
  /// Makes room for that many more variables, so that a long list of
  /// declarations fills the look-up table without growing it again and again.
  void reserveVariables(size_t count) { variableIndex_.reserve(variableIndex_.size() + count); }
  /// Holds the memory of the scope tree against the budget, block by block,
  /// until the tree goes, and the record of every function defined in it
  /// from now on (Holding::functions) until the record goes.
  void chargeMemoryTo(CompileBudget& budget);

  // reads
  EvalResultValue readConst(const std::string& name, bool requireInit);
  EvalResultValue readCvar(const std::string& name, bool requireInit);
  EvalResultValue readString(const std::string& name, bool requireInit);
  EvalResultValue readWave(const std::string& name, bool requireInit);
  void rejectString(const std::string& name);
  int32_t getRegister(const std::string& name);
  /// The same reads of a variable that getVariable found (null: not found),
  /// without looking it up again.
  EvalResultValue readConst(Variable* found, const std::string& name, bool requireInit);
  EvalResultValue readCvar(Variable* found, const std::string& name, bool requireInit);
  EvalResultValue readString(Variable* found, const std::string& name, bool requireInit);
  EvalResultValue readWave(Variable* found, const std::string& name, bool requireInit);
  void rejectString(Variable* found, const std::string& name);
  int32_t getRegister(Variable* found, const std::string& name);

  // assignments; `site`, when given, is the place that assigns (see getVariableAt)
  void assignConst(std::string_view name, double number, EvalValueKind kind, bool allowRedefinition,
                   const void* site = nullptr);
  void assignCvar(std::string_view name, double number, EvalValueKind kind, const void* site = nullptr);
  /// What assignCvar does to the cvar it finds, given the cvar found (by
  /// recentlyFoundAt or getVariableAt at the same site, outside any scope that
  /// depends on a run-time decision) without finding it again.
  void assignFoundCvar(Variable& found, double number, EvalValueKind kind);
  /// What assignWave does to the wave variable it finds, given that variable
  /// (found as assignFoundCvar's is) and a waveform's name.
  void assignFoundWave(Variable& found, const Value& waveName, EvalValueKind kind);
  /// Stores the text (a value of another kind as its text), shared with the value.
  void assignString(std::string_view name, const Value& text, EvalValueKind kind, const void* site = nullptr);
  void assignWave(std::string_view name, const Value& waveName, EvalValueKind kind, const void* site = nullptr);
  void assignVar(std::string_view name, const void* site = nullptr);

  // functions
  /// Defines a function; one of the same name and a matching signature in
  /// this scope fails with message 165. Found by name and signature, without
  /// comparing with the functions defined before.
  Function& addFunction(const std::string& name, const std::string& signature, VarType returnType);
  /// The matching function of this scope or an enclosing one; null when none.
  Function* findFunction(const std::string& name, const std::string& signature) const;
  /// Keys of functions compared so far by the compilation's scopes (see CompilationCounters).
  uint64_t functionKeysCompared() const { return counters_ ? counters_->functionKeysCompared : 0; }
  /// Scopes asked for names by the compilation's look-ups so far (see CompilationCounters).
  uint64_t scopesSearched() const { return counters_ ? counters_->scopesSearched : 0; }
  /// The scopes that the latest look-up asked or stands for (see
  /// CompilationCounters::lastAsked), to be charged as workRates::scopesAsked
  /// prices them: lookUp charges its own.
  uint32_t lastAsked() const { return counters_ ? counters_->lastAsked : 0; }
  /// Sends the look-ups' charges to `units` while set (null: to the budget).
  void deferLookUpCharges(uint64_t* units) {
    if (counters_) counters_->deferredUnits = units;
  }
  /// Changes of the compilation's scopes so far (see CompilationCounters::symbolChanges):
  /// while it stays the same, a call finds the same function from the same scope.
  uint64_t symbolChanges() const { return counters_ ? counters_->symbolChanges : 0; }
  bool hasFunction(const std::string& name, const std::string& signature) const;
  std::vector<std::string> listFunctionSignatures(const std::string& name) const;
  bool hasMain() const;

  // return information of the enclosing function
  VarType getReturnType() const;
  int32_t getReturnRegister() const;
  void setReturnRegister(int32_t reg);
  Value getReturnValue() const;
  void setReturnValue(const Value& value);

  // scopes, registers, labels
  void markRunTimeDependent(int32_t kind);
  Resources& createChild(const std::string& childName);
  /// The number of child scopes so far, for `releaseChildren`.
  size_t childCount() const { return children_.size(); }
  /// Releases the child scopes made after the first `count`: a finished
  /// statement's scopes are read no more. A few are kept, emptied, to serve
  /// as the next children, so that a long program neither keeps a scope per
  /// block nor allocates one afresh.
  void releaseChildren(size_t count);
  int32_t allocateRegister();
  std::string makeUniqueLabel(const std::string& prefix);
  /// The number makeUniqueLabel would give its next label, taken as it takes it.
  uint64_t takeLabelNumber();
  /// The shared random engine of the compilation.
  std::mt19937_64& randomEngine();
  /// Debug listing of this scope and, depth first, its descendants.
  void dump(std::ostream& out) const;

 protected:
  /// A root scope (static or global) without parent.
  explicit Resources(std::string name);

  /// A name with its hash, made once for a look-up that asks scope after scope.
  struct SymbolKey {
    explicit SymbolKey(std::string_view symbol) : name(symbol), hash(boost::hash<std::string_view>()(symbol)) {}
    std::string_view name;
    size_t hash;
  };

  Variable* findHere(const SymbolKey& key);
  const Variable* findHere(const SymbolKey& key) const;
  /// The position of the variable of that name in this scope; `noPosition` when none.
  static constexpr uint32_t noPosition = UINT32_MAX;
  uint32_t positionHere(const SymbolKey& key) const {
    if (variableIndex_.empty()) return noPosition;
    auto it = variableIndex_.find(key);
    return it == variableIndex_.end() ? noPosition : *it;
  }
  /// The recent look-up of the name at its site, which found it in this
  /// scope, when it stands again for the search of this scope although a
  /// variable of its name was declared or gone since: this scope declares the
  /// name again at the same position (a loop's body declares it in every
  /// iteration), where nothing can hide it. Kept so, and read as
  /// recentLookUpAt reads it; null otherwise.
  const RecentLookUp* foundHereAgain(RecentLookUp& recent, std::string_view name, bool& runTimeDependent);
  /// getVariable, and whether a scope on the way to the variable (its own
  /// included; all of them for a constant) depends on a run-time decision;
  /// with a site, as getVariableAt.
  Variable* lookUp(std::string_view name, bool& runTimeDependent, const void* site = nullptr);
  /// Charges the scopes a look-up asked or, found again, its search asked.
  void chargeAsked(uint32_t asked) const;
  /// Counts a change of the scopes for the recent look-ups (see CompilationCounters).
  void noteSymbolChange() {
    if (counters_) ++counters_->symbolChanges;
  }
  /// Counts a variable of that name declared or gone (see CompilationCounters::nameChanges).
  void noteNameChange(std::string_view name) {
    if (counters_) ++counters_->nameChangesOf(SymbolKey(name).hash);
  }
  Variable& declare(const std::string& name, Variable variable);
  /// Adds the variable, counting a change of its name for the recent
  /// look-ups unless `noted` says that none can have found anything from or
  /// through this scope yet (a scope just made, whose making counted).
  void append(Variable&& variable, bool noted = false);
  Variable& assignable(std::string_view name, VarType assigned, bool checkRunTime, const void* site = nullptr);
  const Resources* returnScope() const;
  /// Makes a released child scope new again under the name given.
  void reuseAs(const std::string& childName);
  /// Sets the depth, the outer scope and the depths of the nearest lock and
  /// run-time decision from the parent, as it stands now.
  void placeInTree();
  /// Places this scope again, and the scopes around it first, where a change
  /// of a scope around it since it was placed may have moved it.
  void place() const;
  /// Counts a change of this scope's lock, kind or first variable for the
  /// scopes inside it, and places it again.
  void notePlaceChange();

  /// The memory of the scope tree, owned by its root (declared first, so that
  /// it goes after everything that lives in it) and shared by its scopes.
  std::unique_ptr<BlockMemory> ownMemory_;
  BlockMemory* memory_ = nullptr;
  /// The budget that the tree's memory is charged to, if any (see chargeMemoryTo).
  CompileBudget* budget_ = nullptr;
  /// The name, or for a child scope (`childName_`) its own part of it.
  std::string name_;
  bool childName_ = false;
  Resources* constants_ = nullptr;
  Resources* parent_ = nullptr;
  int32_t scopeKind_ = scopePlain;
  VarType returnType_ = varNotype;
  Value returnValue_{0};
  int32_t returnRegister_ = 0;
  bool valuesLocked_ = false;
  /// The number of scopes around this one up to its root. A look-up does not
  /// walk scope by scope, so that its cost does not grow with the depth of
  /// the scope it starts from (a loop's body nested hundreds of blocks deep):
  /// it asks only the scopes that declare variables, through `outer_`, and
  /// reads whether a lock or a run-time decision lies on the way from the two
  /// depths below. All three are taken from the parent when the scope is made
  /// or reused (placed), and placed again when a scope around it changed since
  /// (see CompilationCounters::placeChanges): most changes are of scopes that
  /// hold no scope inside, and leave every scope where it is.
  mutable int32_t depth_ = 0;
  /// The nearest scope around this one that declared variables when this one
  /// was placed, or else the root; null for a root.
  mutable Resources* outer_ = nullptr;
  /// The depth of the innermost scope from this one out to the root, this
  /// one included, whose values are locked (-1: none): a variable declared
  /// at that depth or further out is read locked from here.
  mutable int32_t lockedDepth_ = -1;
  /// Likewise of the innermost scope whose kind is not plain: a variable
  /// declared at that depth or further out depends on a run-time decision.
  mutable int32_t runTimeDepth_ = -1;
  /// CompilationCounters::placeChanges when the scope was placed.
  mutable uint64_t placedAt_ = 0;
  /// A deque, so that variables never move: the index and the callers of
  /// getVariable hold their addresses while more are declared. Made with the
  /// first variable: an unrolled loop leaves a hundred thousand empty scopes.
  std::unique_ptr<VariableList> variables_;
  /// Hashes and compares variables by name, given as a key or as the position
  /// of a variable in `variables_`.
  struct ByName {
    using is_transparent = void;
    const Resources* scope;
    std::string_view nameOf(uint32_t position) const { return (*scope->variables_)[position].name; }
    size_t operator()(const SymbolKey& key) const { return key.hash; }
    size_t operator()(uint32_t position) const { return SymbolKey(nameOf(position)).hash; }
    bool operator()(uint32_t a, uint32_t b) const { return a == b; }
    bool operator()(const SymbolKey& a, uint32_t b) const { return a.name == nameOf(b); }
    bool operator()(uint32_t a, const SymbolKey& b) const { return nameOf(a) == b.name; }
  };
  /// The positions of the variables, found by name. Programs may declare a
  /// hundred thousand names: four bytes a name keep the table in the cache,
  /// and a look-up reads a name only where the hash matches.
  boost::unordered_flat_set<uint32_t, ByName, ByName> variableIndex_{0, ByName{this}, ByName{this}};
  std::vector<std::unique_ptr<Function>> functions_;
  /// Compares keys of functions, counting each comparison.
  struct CountedKeyEqual {
    const Resources* scope;
    bool operator()(const std::string& a, const std::string& b) const {
      if (scope->counters_) ++scope->counters_->functionKeysCompared;
      return a == b;
    }
  };
  /// The functions of this scope by their name and signature (see functionKey):
  /// a program may define a hundred thousand, and call any of them in a loop.
  boost::unordered_flat_map<std::string, Function*, boost::hash<std::string>, CountedKeyEqual> functionIndex_{
      0, boost::hash<std::string>(), CountedKeyEqual{this}};
  /// The functions of this scope of each name, in the order defined.
  boost::unordered_flat_map<std::string, std::vector<Function*>, boost::hash<std::string>, CountedKeyEqual>
      functionsByName_{0, boost::hash<std::string>(), CountedKeyEqual{this}};
  std::vector<std::unique_ptr<Resources>> children_;
  /// Released child scopes, kept for reuse; each still holds its own
  /// children, which become its spares when it is reused.
  std::vector<std::unique_ptr<Resources>> spares_;
  /// The compilation's counters, owned by the global scope.
  CompilationCounters* counters_ = nullptr;
};

/// A user-defined function: its signature, parameters, body scope and body.
class Resources::Function {
 public:
  Function(std::string name, std::string signature, VarType returnType, Resources& definingScope);
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  std::string name;
  std::string signature;
  VarType returnType;
  /// The parameters, as many as declared: a list of 40 takes 40 places, not 64.
  std::vector<Variable> arguments;
  /// The syntax tree of the body; it belongs to the program's tree, which
  /// outlives the evaluation.
  Expression* body = nullptr;

  /// The current body scope: the definition's, or the fresh one of the latest call.
  Resources& scope() const { return *scopes_.back(); }

  /// Whether a call or definition signature matches this one (const, cvar and var alike).
  bool matches(const std::string& otherSignature) const;
  static bool signaturesMatch(const std::string& a, const std::string& b);
  /// The key of a function by name and signature: signatures that match give the same key.
  static std::string functionKey(const std::string& name, const std::string& signature);
  /// Declares every parameter of a parameter node (a list or a single one).
  void declareArguments(const Expression* parameters);
  void addArgument(const std::string& argumentName, int type);
  /// A fresh body scope before each call, holding copies of the parameters
  /// and the return value and register of the latest call begun. The scopes
  /// of calls still being expanded stay alive: a call expanded inside the
  /// body of the same function (recursion) still evaluates in them.
  void resetScope();
  /// Ends the latest call begun by `resetScope` and still going: nothing
  /// reads its scope afterwards, so it goes (a program of many calls would
  /// otherwise hold one per call), keeping what the next call copies of it.
  void endCall();

 private:
  /// Holds what the record takes now besides what it held so far, when the
  /// tree is charged to a budget; past its limit this throws.
  void holdRecord();
  /// The bytes of the record: this object, its texts, its parameters, its
  /// entries in the defining scope's indices and its definition's scope.
  uint64_t recordBytes() const;

  /// What a new call's scope takes from the latest call begun.
  struct ReturnState {
    Value value;
    int32_t reg = 0;
  };
  std::vector<std::unique_ptr<Resources>> scopes_;
  /// The number of each scope's call (0 for the definition's), by position.
  std::vector<uint64_t> callNumbers_{0};
  uint64_t callsBegun_ = 0;
  /// The latest call begun, once it has ended.
  ReturnState ended_;
  /// The record's bytes, held against the budget of its scope tree while it lives.
  HeldBytes held_;
};

/// The scope of the predefined constants: records reads of the device sample
/// rate and warns about deprecated constants.
class StaticResources : public Resources {
 public:
  using WarningCallback = std::function<void(const std::string&)>;
  explicit StaticResources(WarningCallback warn);

  /// Adds the predefined constants of the configuration's device type, in the
  /// language's order; called once on a fresh scope.
  void addPredefinedConstants(const AWGCompilerConfig& config, const DeviceConstants& constants);

  Variable* getVariable(const std::string& name) override;
  bool sampleRateUsed() const { return sampleRateUsed_; }

 private:
  bool sampleRateUsed_ = false;
  WarningCallback warn_;
};

/// The outermost program scope; making it starts a compilation's counters.
class GlobalResources : public Resources {
 public:
  explicit GlobalResources(StaticResources& constants);

 private:
  CompilationCounters ownCounters_;
};

}  // namespace vexal::awg
