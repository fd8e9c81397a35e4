#include "awg/symbols/Resources.h"

#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/support/CompileBudget.h"
#include "awg/tree/Expression.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vexal::awg {
namespace {

template <typename... Args>
[[noreturn]] void fail(int id, Args&&... args) {
  throw ResourcesException(ErrorMessages::format(id, std::forward<Args>(args)...));
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

Resources::Resources(std::string name) : Resources(std::move(name), nullptr) {}

Resources::Resources(std::string name, Resources* parent) : name_(std::move(name)), parent_(parent) {
  if (parent) {
    memory_ = parent->memory_;
    budget_ = parent->budget_;
    constants_ = parent->constants_;
    counters_ = parent->counters_;
    // Perhaps where a scope was that a recent look-up started from.
    noteSymbolChange();
    parent->place();
    placeInTree();
  } else {
    ownMemory_ = std::make_unique<BlockMemory>();
    memory_ = ownMemory_.get();
  }
}

void Resources::chargeMemoryTo(CompileBudget& budget) {
  memory_->chargeTo(budget, Holding::variables);
  budget_ = &budget;
}

const VariableList& Resources::variables() const {
  if (variables_) return *variables_;
  static BlockMemory noMemory;
  static const VariableList none{BlockAllocator<Variable>(noMemory)};
  return none;
}

Resources::~Resources() {
  // Unrolled loops nest thousands of scopes; they are released iteratively,
  // and so are the spare scopes, which hold children of their own.
  std::vector<std::unique_ptr<Resources>> pending = std::move(children_);
  for (auto& spare : spares_) pending.push_back(std::move(spare));
  while (!pending.empty()) {
    std::unique_ptr<Resources> scope = std::move(pending.back());
    pending.pop_back();
    for (auto& child : scope->children_) pending.push_back(std::move(child));
    for (auto& spare : scope->spares_) pending.push_back(std::move(spare));
    scope->children_.clear();
    scope->spares_.clear();
  }
}

Variable* Resources::findHere(const SymbolKey& key) {
  // Most scopes of a program (an unrolled iteration's, a block's) declare nothing.
  if (variableIndex_.empty()) return nullptr;
  auto it = variableIndex_.find(key);
  return it == variableIndex_.end() ? nullptr : &(*variables_)[*it];
}

const RecentLookUp* Resources::foundHereAgain(RecentLookUp& recent, std::string_view name, bool& runTimeDependent) {
  if (recent.scope != this || recent.changes != counters_->symbolChanges || *recent.nameSlot == recent.nameChanges ||
      recent.asked != 1)
    return nullptr;
  // Names are declared once a scope: the one at the position is the one a search finds.
  if (!variables_ || recent.position >= variables_->size()) return nullptr;
  Variable& variable = (*variables_)[recent.position];
  if (!sameName(variable.name, name)) return nullptr;
  if (placedAt_ < counters_->placeChanges) place();
  recent.found = &variable;
  recent.nameChanges = *recent.nameSlot;
  recent.depth = depth_;
  counters_->scopesSearched += 1;
  // Read as the search reads a variable of the scope it starts from.
  runTimeDependent = depth_ <= runTimeDepth_;
  variable.lockedUse = depth_ <= lockedDepth_;
  return &recent;
}

void Resources::append(Variable&& variable, bool noted) {
  if (!variables_) variables_ = std::make_unique<VariableList>(BlockAllocator<Variable>(*memory_));
  variables_->push_back(std::move(variable));
  if (!noted) noteNameChange(variables_->back().name);
  const bool first = variableIndex_.empty();
  try {
    variableIndex_.insert(static_cast<uint32_t>(variables_->size() - 1));
  } catch (...) {
    variables_->pop_back();  // nothing is changed by a failed declaration
    throw;
  }
  // The scopes inside now ask this one for their names.
  if (first && counters_ && !children_.empty()) counters_->notePlaceChange(depth_);
}

const Variable* Resources::findHere(const SymbolKey& key) const { return const_cast<Resources*>(this)->findHere(key); }

Variable* Resources::getVariable(const std::string& name) {
  bool runTimeDependent = false;
  return lookUp(name, runTimeDependent);
}

Variable* Resources::getVariableAt(const void* site, const std::string& name) {
  bool runTimeDependent = false;
  return lookUp(name, runTimeDependent, site);
}

void CompilationCounters::growRecentLookUps() {
  // Each place's look-up moves to its slot of the new size (one of two
  // places that share a slot there is found by a search again).
  std::vector<RecentLookUp> kept(recentLookUps.size() * 2);
  recentMask = kept.size() - 1;
  for (const RecentLookUp& old : recentLookUps)
    if (old.site) kept[recentSlot(old.site)] = old;
  recentLookUps = std::move(kept);
  recentClashes = 0;
}

void CompilationCounters::notePlaceChange(int32_t depth) {
  const uint64_t change = ++placeChanges;
  const auto at = static_cast<size_t>(depth);
  if (at >= latestAtDepth.size()) {
    // Grown, the tree is made again from the latest change at each depth.
    latestAtDepth.resize(std::max<size_t>(64, 2 * (at + 1)), 0);
    placeChangesByDepth.assign(latestAtDepth.size() + 1, 0);
    for (size_t k = 0; k < latestAtDepth.size(); ++k)
      for (size_t i = k + 1; i < placeChangesByDepth.size(); i += i & (~i + 1))
        placeChangesByDepth[i] = std::max(placeChangesByDepth[i], latestAtDepth[k]);
  }
  latestAtDepth[at] = change;
  for (size_t i = at + 1; i < placeChangesByDepth.size(); i += i & (~i + 1)) placeChangesByDepth[i] = change;
}

uint64_t CompilationCounters::placeChangedUpTo(int32_t depth) const {
  uint64_t latest = 0;
  for (size_t i = std::min(static_cast<size_t>(depth) + 1, latestAtDepth.size()); i > 0; i -= i & (~i + 1))
    latest = std::max(latest, placeChangesByDepth[i]);
  return latest;
}

void Resources::placeInTree() {
  placedAt_ = counters_ ? counters_->placeChanges : 0;
  if (!parent_) {
    depth_ = 0;
    outer_ = nullptr;
    lockedDepth_ = valuesLocked_ ? 0 : -1;
    runTimeDepth_ = scopeKind_ != scopePlain ? 0 : -1;
    return;
  }
  depth_ = parent_->depth_ + 1;
  outer_ = !parent_->variableIndex_.empty() || !parent_->parent_ ? parent_ : parent_->outer_;
  lockedDepth_ = valuesLocked_ ? depth_ : parent_->lockedDepth_;
  runTimeDepth_ = scopeKind_ != scopePlain ? depth_ : parent_->runTimeDepth_;
}

void Resources::place() const {
  if (!counters_) return;
  // The scopes out to the first one placed right are placed again, from there inwards.
  std::vector<const Resources*> moved;
  for (const Resources* scope = this; scope && scope->placedAt_ < counters_->placeChanges; scope = scope->parent_) {
    if (!scope->parent_ || scope->placedAt_ >= counters_->placeChangedUpTo(scope->depth_ - 1)) {
      // Nothing around it changed since it was placed (a root's own changes place it at once).
      scope->placedAt_ = counters_->placeChanges;
      break;
    }
    moved.push_back(scope);
  }
  for (auto scope = moved.rbegin(); scope != moved.rend(); ++scope) const_cast<Resources*>(*scope)->placeInTree();
}

void Resources::notePlaceChange() {
  // Only the scopes inside this one, made before the change, may be moved:
  // without any, none is (a spare is placed again when it is reused).
  if (counters_ && !children_.empty()) counters_->notePlaceChange(depth_);
  if (parent_) parent_->place();
  placeInTree();
}

void Resources::chargeAsked(uint32_t asked) const {
  if (!counters_) return;
  counters_->lastAsked = asked;
  const uint64_t units = workRates::scopesAsked.unitsFor(asked);
  if (units == 0) return;
  if (counters_->deferredUnits)
    *counters_->deferredUnits += units;
  else if (budget_)
    budget_->count(units, workRates::scopesAsked.kind);
}

Variable* Resources::lookUp(std::string_view name, bool& runTimeDependent, const void* site) {
  // The scopes asked are work, charged as they are counted, and a look-up
  // found again is charged as the search that found it: a look-up from deep
  // inside scopes that each declare asks them all, and a loop's body may look
  // up its names through hundreds of them in every iteration.
  const RecentLookUp* recent = recentLookUpAt(site, name, runTimeDependent);
  if (!recent && site && counters_)
    if (RecentLookUp& last = counters_->recentLookUp(site); last.site == site)
      recent = foundHereAgain(last, name, runTimeDependent);
  if (recent) {
    chargeAsked(recent->asked);
    return recent->found;
  }
  if (counters_ && placedAt_ < counters_->placeChanges) place();
  // The name is hashed once for all scopes out to the program's root, and
  // only the scopes that declare variables are asked. A value read from a
  // scope whose values are locked, or through one, stays locked.
  const SymbolKey key(name);
  Resources* root = this;
  uint32_t asked = 0;
  for (Resources* scope = this; scope; scope = scope->outer_) {
    ++asked;
    if (const uint32_t position = scope->positionHere(key); position != noPosition) {
      Variable* v = &(*scope->variables_)[position];
      v->lockedUse = scope->depth_ <= lockedDepth_;
      runTimeDependent = scope->depth_ <= runTimeDepth_;
      if (counters_) {
        counters_->scopesSearched += asked;
        if (site) {
          const uint64_t& names = counters_->nameChangesOf(key.hash);
          RecentLookUp& recent = counters_->recentLookUpToKeep(site);
          recent = {site, this, v, counters_->symbolChanges, &names, names, scope->depth_, asked, position};
        }
      }
      chargeAsked(asked);
      return v;
    }
    root = scope;
  }
  runTimeDependent = runTimeDepth_ >= 0;
  Variable* found = root->constants_ ? root->constants_->getVariable(std::string(name)) : nullptr;
  if (found) found->lockedUse = found->lockedUse || lockedDepth_ >= 0;
  if (counters_) counters_->scopesSearched += asked;
  chargeAsked(asked);
  return found;
}

bool Resources::hasVariable(const std::string& name) { return getVariable(name) != nullptr; }

bool Resources::isDeclaredHere(const std::string& name) const {
  const SymbolKey key(name);
  return findHere(key) != nullptr || (constants_ && constants_->findHere(key) != nullptr);
}

bool Resources::isRunTimeDependent(const std::string& name) const {
  const SymbolKey key(name);
  if (counters_ && placedAt_ < counters_->placeChanges) place();
  // A scope of a run-time decision on the way to the variable, its own
  // included, or anywhere out to the root when no scope declares it.
  for (const Resources* scope = this; scope; scope = scope->outer_)
    if (scope->findHere(key)) return scope->depth_ <= runTimeDepth_;
  return runTimeDepth_ >= 0;
}

VarType Resources::getVariableType(const std::string& name) {
  Variable* v = getVariable(name);
  if (!v) fail(171, quotedProgramText(name));
  return v->varType;
}

Variable& Resources::declare(const std::string& name, Variable variable) {
  if (isDeclaredHere(name)) fail(165, quotedProgramText(name));
  variable.name = name;
  append(std::move(variable));
  return variables_->back();
}

Variable& Resources::declareConst(const std::string& name, EvalValueKind kind) {
  return declare(name, Variable{Value(0), {}, varConst, kind, -1, kind == kindArg, false});
}

Variable& Resources::declareCvar(const std::string& name, EvalValueKind kind) {
  return declare(name, Variable{Value(0), {}, varCvar, kind, -1, kind == kindArg, false});
}

Variable& Resources::declareString(const std::string& name, EvalValueKind kind) {
  return declare(name, Variable{Value(std::string()), {}, varString, kind, -1, kind == kindArg, false});
}

Variable& Resources::declareVar(const std::string& name, EvalValueKind kind) {
  Variable& v = declare(name, Variable{Value(0), {}, varVar, kindNone, -1, kind == kindArg, false});
  v.reg = allocateRegister();
  return v;
}

Variable& Resources::declareWave(const std::string& name, const std::string& waveName) {
  return declare(name, Variable{Value(waveName), {}, varWave, kindNone, -1, true, false});
}

Variable& Resources::declareWaveArgument(const std::string& name, EvalValueKind kind) {
  return declare(name, Variable{Value(std::string()), {}, varWave, kind, -1, true, false});
}

void Resources::addConstant(const std::string& name, double number, EvalValueKind kind) {
  declare(name, Variable{Value(number), {}, varConst, kind, -1, true, false});
}

namespace {

Variable& readable(Variable* v, const std::string& name, bool requireInit) {
  if (!v || (requireInit && !v->initialized)) fail(170, quotedProgramText(name));
  return *v;
}

/// Records an assigned value, unless an earlier use has locked the variable's value.
void storeAssigned(Variable& v, Value value, EvalValueKind kind) {
  if (!v.lockedUse) {
    v.value = std::move(value);
    v.kind = kind;
  }
  v.initialized = true;
}

}  // namespace

EvalResultValue Resources::readConst(const std::string& name, bool requireInit) {
  return readConst(getVariable(name), name, requireInit);
}

EvalResultValue Resources::readCvar(const std::string& name, bool requireInit) {
  return readCvar(getVariable(name), name, requireInit);
}

EvalResultValue Resources::readString(const std::string& name, bool requireInit) {
  return readString(getVariable(name), name, requireInit);
}

EvalResultValue Resources::readWave(const std::string& name, bool requireInit) {
  return readWave(getVariable(name), name, requireInit);
}

void Resources::rejectString(const std::string& name) { rejectString(getVariable(name), name); }

int32_t Resources::getRegister(const std::string& name) { return getRegister(getVariable(name), name); }

EvalResultValue Resources::readConst(Variable* found, const std::string& name, bool requireInit) {
  Variable& v = readable(found, name, requireInit);
  if (v.varType != varConst) fail(169, "const", varTypeToString(v.varType));
  return {varConst, v.kind, v.value, -1};
}

EvalResultValue Resources::readCvar(Variable* found, const std::string& name, bool requireInit) {
  Variable& v = readable(found, name, requireInit);
  if (v.varType != varCvar) fail(169, "CVAR", varTypeToString(v.varType));
  return {varCvar, v.kind, v.value, -1};
}

EvalResultValue Resources::readString(Variable* found, const std::string& name, bool requireInit) {
  Variable& v = readable(found, name, requireInit);
  if (v.varType != varString) fail(168, varTypeToString(v.varType), "string");
  // A text is shared with the variable, not copied.
  return {varString, v.kind, v.value.kind() == ValueKind::String ? v.value : Value(v.value.toString()), -1};
}

EvalResultValue Resources::readWave(Variable* found, const std::string& name, bool requireInit) {
  Variable& v = readable(found, name, requireInit);
  if (v.varType != varWave) fail(168, varTypeToString(v.varType), "wave");
  return {varWave, v.kind, v.value.kind() == ValueKind::String ? v.value : Value(v.value.toString()), -1};
}

void Resources::rejectString(Variable* found, const std::string& name) {
  Variable& v = readable(found, name, true);
  if (v.varType == varString) fail(168, "string", "var");
}

int32_t Resources::getRegister(Variable* v, const std::string& name) {
  if (!v) fail(170, quotedProgramText(name));
  if (v->reg > 0) return v->reg;
  v->reg = allocateRegister();
  return v->reg;
}

Variable& Resources::assignable(std::string_view name, VarType assigned, bool checkRunTime, const void* site) {
  bool runTimeDependent = false;
  Variable* v = lookUp(name, runTimeDependent, site);
  if (!v) fail(170, quotedProgramText(name));
  if (v->varType != assigned) fail(169, varTypeToString(assigned), varTypeToString(v->varType));
  if (checkRunTime && runTimeDependent) fail(218, varTypeToString(assigned));
  return *v;
}

void Resources::assignConst(std::string_view name, double number, EvalValueKind kind, bool allowRedefinition,
                            const void* site) {
  Variable& v = assignable(name, varConst, true, site);
  if (v.initialized && !allowRedefinition) fail(32);
  storeAssigned(v, Value(number), kind);
}

void Resources::assignCvar(std::string_view name, double number, EvalValueKind kind, const void* site) {
  Variable& v = assignable(name, varCvar, true, site);
  storeAssigned(v, Value(number), kind);
}

void Resources::assignFoundCvar(Variable& found, double number, EvalValueKind kind) {
  storeAssigned(found, Value(number), kind);
}

void Resources::assignFoundWave(Variable& found, const Value& waveName, EvalValueKind kind) {
  storeAssigned(found, waveName.kind() == ValueKind::String ? waveName : Value(waveName.toString()), kind);
}

void Resources::assignString(std::string_view name, const Value& text, EvalValueKind kind, const void* site) {
  Variable& v = assignable(name, varString, true, site);
  storeAssigned(v, text.kind() == ValueKind::String ? text : Value(text.toString()), kind);
}

void Resources::assignWave(std::string_view name, const Value& waveName, EvalValueKind kind, const void* site) {
  Variable& v = assignable(name, varWave, true, site);
  storeAssigned(v, waveName.kind() == ValueKind::String ? waveName : Value(waveName.toString()), kind);
}

void Resources::assignVar(std::string_view name, const void* site) {
  assignable(name, varVar, false, site).initialized = true;
}

Resources::Function& Resources::addFunction(const std::string& name, const std::string& signature, VarType returnType) {
  std::string key = Function::functionKey(name, signature);
  if (functionIndex_.find(key) != functionIndex_.end()) fail(165, quotedProgramText(name));
  functions_.push_back(std::make_unique<Function>(name, signature, returnType, *this));
  Function* function = functions_.back().get();
  // Calls found before may find this one now.
  noteSymbolChange();
  try {
    functionIndex_.emplace(std::move(key), function);
    functionsByName_[name].push_back(function);
  } catch (...) {
    functionIndex_.erase(Function::functionKey(name, signature));
    functions_.pop_back();
    throw;
  }
  return *function;
}

Resources::Function* Resources::findFunction(const std::string& name, const std::string& signature) const {
  const std::string key = Function::functionKey(name, signature);
  for (const Resources* scope = this; scope; scope = scope->parent_) {
    if (scope->functionIndex_.empty()) continue;
    auto found = scope->functionIndex_.find(key);
    if (found != scope->functionIndex_.end()) return found->second;
  }
  return nullptr;
}

bool Resources::hasFunction(const std::string& name, const std::string& signature) const {
  if (!signature.empty()) return findFunction(name, signature) != nullptr;
  for (const Resources* scope = this; scope; scope = scope->parent_)
    if (!scope->functionsByName_.empty() && scope->functionsByName_.contains(name)) return true;
  return false;
}

std::vector<std::string> Resources::listFunctionSignatures(const std::string& name) const {
  std::vector<std::string> out;
  for (const Resources* scope = this; scope; scope = scope->parent_) {
    if (scope->functionsByName_.empty()) continue;
    auto found = scope->functionsByName_.find(name);
    if (found == scope->functionsByName_.end()) continue;
    for (const Function* f : found->second) out.push_back(f->name + f->signature);
  }
  return out;
}

bool Resources::hasMain() const {
  const Resources* scope = this;
  while (scope->parent_) scope = scope->parent_;
  return scope->functionsByName_.contains("main");
}

const Resources* Resources::returnScope() const {
  const Resources* scope = this;
  while (scope->returnType_ == varNotype) {
    scope = scope->parent_;
    if (!scope) fail(167);
  }
  return scope;
}

VarType Resources::getReturnType() const { return returnScope()->returnType_; }
int32_t Resources::getReturnRegister() const { return returnScope()->returnRegister_; }
Value Resources::getReturnValue() const { return returnScope()->returnValue_; }

void Resources::setReturnRegister(int32_t reg) {
  returnScope();  // raises 167 outside a function before anything changes
  for (Resources* scope = this;;) {
    scope->returnRegister_ = reg;
    if (scope->returnType_ != varNotype) return;
    scope = scope->parent_;
  }
}

void Resources::setReturnValue(const Value& value) {
  returnScope();
  for (Resources* scope = this;;) {
    scope->returnValue_ = value;
    if (scope->returnType_ != varNotype) return;
    scope = scope->parent_;
  }
}

void Resources::markRunTimeDependent(int32_t kind) {
  const int32_t marked = scopeKind_ == scopePlain ? kind : scopeLoopedBranch;
  if (marked == scopeKind_) return;
  noteSymbolChange();
  const bool wasPlain = scopeKind_ == scopePlain;
  scopeKind_ = marked;
  if (wasPlain) notePlaceChange();
}

void Resources::writeName(std::string& out) const {
  size_t size = name_.size();
  for (const Resources* named = this; named->childName_; named = named->parent_)
    size += 1 + named->parent_->name_.size();
  out.resize(size);
  // From the end: each scope's own part, then ":" before it.
  char* end = out.data() + size;
  for (const Resources* scope = this;; scope = scope->parent_) {
    end -= scope->name_.size();
    std::memcpy(end, scope->name_.data(), scope->name_.size());
    if (!scope->childName_) break;
    *--end = ':';
  }
}

Resources& Resources::createChild(const std::string& childName) {
  if (spares_.empty()) {
    children_.push_back(std::make_unique<Resources>(childName, this));
    children_.back()->childName_ = true;
    if (counters_) ++counters_->scopeNames;
  } else {
    children_.push_back(std::move(spares_.back()));
    spares_.pop_back();
    children_.back()->reuseAs(childName);
  }
  return *children_.back();
}

void Resources::releaseChildren(size_t count) {
  // Enough for the scopes of one statement of common shapes; more would
  // hold memory that the next statement may not need.
  constexpr size_t keptSpares = 8;
  while (children_.size() > count) {
    if (spares_.size() < keptSpares) spares_.push_back(std::move(children_.back()));
    children_.pop_back();
  }
}

void Resources::reuseAs(const std::string& childName) {
  // Only the names of the variables that go find something else now, and
  // every name when the scope held functions or was marked or locked: an
  // unrolled loop's iterations reuse one scope, and the look-ups of the names
  // its body does not declare stay found, variables and functions.
  if (variables_)
    for (const Variable& variable : *variables_) noteNameChange(variable.name);
  if (!functions_.empty() || scopeKind_ != scopePlain || valuesLocked_) noteSymbolChange();
  // The same name as before (the iterations of a loop) is left as it is.
  if (name_ != childName) {
    name_.assign(childName);
    if (counters_) ++counters_->scopeNames;
  }
  scopeKind_ = scopePlain;
  returnType_ = varNotype;
  if (returnValue_.kind() != ValueKind::Int || returnValue_.toInt() != 0) returnValue_ = Value(0);
  returnRegister_ = 0;
  valuesLocked_ = false;
  parent_->place();
  placeInTree();
  // What the scope holds is let go; most scopes hold nothing.
  if (!variableIndex_.empty()) variableIndex_.clear();
  // The list keeps its first block: an unrolled loop's body that declares a
  // variable declares it again in the next iteration.
  if (variables_) variables_->clear();
  if (!functions_.empty() || !functionIndex_.empty() || !functionsByName_.empty()) {
    functionIndex_.clear();
    functionsByName_.clear();
    functions_.clear();
  }
  if (!children_.empty()) releaseChildren(0);
}

int32_t Resources::allocateRegister() {
  if (!counters_) throw ResourcesException("no registers outside a program scope");
  return counters_->nextRegister++;
}

std::string Resources::makeUniqueLabel(const std::string& prefix) {
  if (!counters_) throw ResourcesException("no labels outside a program scope");
  return (prefix.empty() ? std::string("label") : prefix) + std::to_string(counters_->nextLabel++);
}

uint64_t Resources::takeLabelNumber() {
  if (!counters_) throw ResourcesException("no labels outside a program scope");
  return counters_->nextLabel++;
}

std::mt19937_64& Resources::randomEngine() {
  if (!counters_) throw ResourcesException("no random engine outside a program scope");
  return counters_->random;
}

void Resources::dump(std::ostream& out) const {
  static const char* const kinds[] = {"", ", Loop", ", Branch", ", LoopedBranch"};
  out << "scope " << name() << " (" << static_cast<const void*>(this)
      << (scopeKind_ >= 0 && scopeKind_ <= 3 ? kinds[scopeKind_] : "") << (valuesLocked_ ? " L" : "") << ")\n";
  out << std::string(36, '-') << "\n";
  // Only the variables after "false" are listed: in the constants' scope that
  // skips the predefined constants; program scopes list all of theirs.
  const auto& all = variables();
  auto first = std::find_if(all.begin(), all.end(), [](const Variable& v) { return v.name == "false"; });
  first = first == all.end() ? all.begin() : std::next(first);
  for (auto it = first; it != all.end(); ++it) {
    const Variable& v = *it;
    switch (v.varType) {
    case varVar: out << "v: " << v.name << "(Reg: " << v.reg << ")"; break;
    case varString: out << "s: " << v.name << " -> " << v.value.toString(); break;
    case varWave: out << "w: " << v.name << " -> " << v.value.toString(); break;
    case varConst: out << "c: " << v.name << " -> " << v.value.toDouble(); break;
    case varCvar: out << "cv:" << v.name << " -> " << v.value.toDouble(); break;
    default: out << "?: " << v.name;
    }
    out << "\n";
  }
  for (const auto& f : functions_) out << "f: " << f->name << f->signature << "\n";
  out << "\n";
  for (const auto& child : children_) child->dump(out);
}

Resources::Function::Function(std::string functionName, std::string functionSignature, VarType type,
                              Resources& definingScope)
    : name(std::move(functionName)),
      signature(std::move(functionSignature)),
      returnType(type) {
  scopes_.push_back(std::make_unique<Resources>(name + signature, &definingScope));
  scopes_.back()->returnType_ = returnType;
  holdRecord();
}

namespace {

/// The bytes a text takes beyond its object: none while it lies inside.
uint64_t textBeyond(const std::string& text) {
  const auto* object = reinterpret_cast<const char*>(&text);
  const bool inside = text.data() >= object && text.data() < object + sizeof(std::string);
  return inside ? 0 : text.capacity() + 1;
}

}  // namespace

uint64_t Resources::Function::recordBytes() const {
  const Resources& definition = *scopes_.front();
  uint64_t bytes = sizeof(Function) + textBeyond(name) + textBeyond(signature) +
                   arguments.capacity() * sizeof(Variable) + scopes_.capacity() * sizeof(void*) +
                   callNumbers_.capacity() * sizeof(uint64_t);
  for (const Variable& argument : arguments) bytes += textBeyond(argument.name);
  // Its key and its name in the defining scope's two indices, with the
  // pointers to it there and in the scope's list.
  bytes += 2 * (sizeof(std::string) + name.size() + signature.size() + 1) + 4 * sizeof(void*);
  // The definition's scope, its name and the slots of its look-up table (a
  // slot and a byte of its group's metadata each).
  bytes += sizeof(Resources) + textBeyond(definition.name_) +
           definition.variableIndex_.bucket_count() * (sizeof(uint32_t) + 1);
  return bytes;
}

void Resources::Function::holdRecord() {
  CompileBudget* budget = scopes_.front()->budget_;
  if (!budget) return;
  const uint64_t bytes = recordBytes();
  if (held_.bytes() == 0)
    held_ = HeldBytes(*budget, bytes, Holding::functions);
  else if (bytes > held_.bytes())
    held_.add(*budget, bytes - held_.bytes());
}

bool Resources::Function::signaturesMatch(const std::string& a, const std::string& b) {
  if (a.size() <= 2 && b.size() <= 2) return true;
  std::string x = a, y = b;
  for (std::string* s : {&x, &y}) {
    replaceAll(*s, "cvar", "const");
    replaceAll(*s, "const", "var");
  }
  return x == y;
}

std::string Resources::Function::functionKey(const std::string& name, const std::string& signature) {
  // As signaturesMatch compares: any two of at most two characters match, and
  // const, cvar and var are alike (each is written "var", in one pass: every
  // call is looked up by its key). A name holds no zero byte.
  const std::string_view canonical = signature.size() <= 2 ? std::string_view("()") : std::string_view(signature);
  std::string key;
  key.reserve(name.size() + 1 + canonical.size());
  key.append(name).append(1, '\0');
  for (size_t k = 0; k < canonical.size();) {
    const std::string_view rest = canonical.substr(k);
    if (rest.starts_with("cvar") || rest.starts_with("const")) {
      key.append("var");
      k += rest[1] == 'v' ? 4 : 5;
    } else {
      key.push_back(canonical[k++]);
    }
  }
  return key;
}

bool Resources::Function::matches(const std::string& otherSignature) const {
  return signaturesMatch(signature, otherSignature);
}

void Resources::Function::declareArguments(const Expression* parameters) {
  if (!parameters) return;
  if (parameters->type == ePARAMLIST) {
    // The record and the definition's scope take the list as long as it is.
    const size_t count = parameters->children.size();
    arguments.reserve(arguments.size() + count);
    scope().reserveVariables(count);
    holdRecord();
    for (const Expression* p : parameters->children)
      if (p) addArgument(std::string(p->text), p->varType);
  } else {
    addArgument(std::string(parameters->text), parameters->varType);
  }
  holdRecord();
}

void Resources::Function::addArgument(const std::string& argumentName, int type) {
  switch (type) {
  case varVar:
    if (returnType != varVoid && returnType != varVar) fail(164, quotedProgramText(name), varTypeToString(returnType));
    scope().declareVar(argumentName, kindArg);
    break;
  case varString: scope().declareString(argumentName, kindArg); break;
  case varConst: scope().declareConst(argumentName, kindArg); break;
  case varWave: scope().declareWaveArgument(argumentName, kindArg); break;
  case varCvar: scope().declareCvar(argumentName, kindArg); break;
  default:
    fail(66, varTypeToString(type), quotedProgramText(name), quotedProgramText(argumentName),
         "const, cvar, string, wave or var");
  }
  arguments.push_back(Variable{Value(), argumentName, static_cast<VarType>(type), kindNone, -1, true, false});
}

void Resources::Function::resetScope() {
  const Resources& old = scope();
  auto fresh = std::make_unique<Resources>(name + signature, old.parent());
  // The look-up table takes every parameter of a long list without growing
  // on the way (its first group holds a short one).
  if (arguments.size() > 14) fresh->reserveVariables(arguments.size());
  // Nothing was looked up from the fresh scope yet: its making counted.
  for (const auto& argument : arguments) fresh->append(Variable(argument), true);
  fresh->returnType_ = old.returnType_;
  // The latest call begun is still going (its scope is the last) or has ended.
  const bool latestGoing = callNumbers_.back() == callsBegun_;
  fresh->returnValue_ = latestGoing ? old.returnValue_ : ended_.value;
  fresh->returnRegister_ = latestGoing ? old.returnRegister_ : ended_.reg;
  scopes_.push_back(std::move(fresh));
  callNumbers_.push_back(++callsBegun_);
}

void Resources::Function::endCall() {
  if (scopes_.size() < 2) return;  // the definition's scope stays
  if (callNumbers_.back() == callsBegun_) ended_ = {scopes_.back()->returnValue_, scopes_.back()->returnRegister_};
  scopes_.pop_back();
  callNumbers_.pop_back();
}

StaticResources::StaticResources(WarningCallback warn) : Resources("static"), warn_(std::move(warn)) {}

Variable* StaticResources::getVariable(const std::string& name) {
  if (name == "DEVICE_SAMPLE_RATE") sampleRateUsed_ = true;
  Variable* v = Resources::getVariable(name);
  if (v && (name == "AWG_MONITOR_TRIGGER" || name == "AWG_INTEGRATION_TRIGGER" || name == "AWG_INTEGRATION_ARM"))
    warn_(ErrorMessages::format(49, name, "'startQA' function"));
  return v;
}

GlobalResources::GlobalResources(StaticResources& constants) : Resources("global") {
  constants_ = &constants;
  counters_ = &ownCounters_;
}

}  // namespace vexal::awg
