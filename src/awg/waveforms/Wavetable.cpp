#include "awg/waveforms/Wavetable.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"

#include <boost/container/small_vector.hpp>
#include <boost/container_hash/hash.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vexal::awg {
namespace {

/// The most bytes a generated name adds to its base: "__", "_" and "_", the
/// line (32 bits) and the running number (64 bits).
constexpr size_t generatedNameExtra = 4 + 10 + 20;

/// The bytes of a declared wave's record, hashed as the record is, for a
/// generated name of `name` bytes.
constexpr uint64_t declaredRecordBytes(size_t name) { return sizeof(Waveform) + 128 + 2 * name; }

uint64_t roundUp(uint64_t x, uint64_t step) { return step ? (x + step - 1) / step * step : x; }

uint64_t heldBytes(const Signal& signal) { return signal.samples.size() * sizeof(double) + signal.markers.size(); }

/// A hash of a text, a word at a time.
uint64_t textHash(std::string_view text) { return boost::hash<std::string_view>()(text); }

constexpr uint64_t hashStart = 0xcbf29ce484222325ull;

/// Mixes the bits of a number (of at most 64 bits) into `hash`: a multiply
/// and a shift rather than a step per byte.
template <typename T>
uint64_t mix(uint64_t hash, T value) {
  static_assert(sizeof(T) <= sizeof(uint64_t));
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof value);
  const uint64_t x = (hash ^ bits) * 0x9e3779b97f4a7c15ull;
  return x ^ (x >> 31);
}

/// One argument's parts of a generated waveform's keys. Values compare equal
/// within 2^-52 (see Value): a double below 2 in magnitude is keyed by its
/// cell of width 2^-40 on two grids, one whose cells are centred on the
/// multiples of 2^-40 (`part`) and one whose cells start there (`offset`),
/// so that equal values share a cell of a grid unless they lie on either side
/// of one of its edges, within 2^-52 of it: such an argument is on that
/// grid's edge, and `other` (`offsetOther`) is the part of the cell on the
/// edge's other side. The edges of the two grids lie half a cell apart, so
/// that no argument is on the edges of both. Larger doubles are equal only
/// when they are the same double, and other values only when they are the
/// same: both grids key them alike, never on an edge.
struct ArgumentKey {
  uint64_t part = 0;
  uint64_t other = 0;
  bool edge = false;
  uint64_t offset = 0;
  uint64_t offsetOther = 0;
  bool offsetEdge = false;
  /// The part on a grid where the argument is on no edge, and that grid.
  uint64_t sure() const { return edge ? offset : part; }
  bool sureOnOffset() const { return edge; }
};

constexpr double cellsPerUnit = 1099511627776.0;  // 2^40
constexpr double edgeWidth = 1.0 / 4096.0;        // 2^-52 in cells
/// Marks the parts of the grid whose cells start at the multiples.
constexpr int32_t offsetGrid = 0x4f;

ArgumentKey argumentKey(const Value& argument) {
  ArgumentKey key;
  const uint64_t kind = mix(hashStart, static_cast<int32_t>(argument.kind()));
  switch (argument.kind()) {
  case ValueKind::Int: key.part = mix(kind, argument.toInt()); break;
  case ValueKind::Uint: key.part = mix(kind, argument.toUint()); break;
  case ValueKind::Bool: key.part = mix(kind, argument.toBool()); break;
  case ValueKind::Double: {
    const double x = argument.toDouble();
    if (std::fabs(x) < 2.0) {
      const double scaled = x * cellsPerUnit;  // exact: a power of two
      const double below = std::floor(scaled);
      const double fraction = scaled - below;  // exact below 2^52
      const auto cell = static_cast<int64_t>(below);
      key.part = mix(kind, fraction >= 0.5 ? cell + 1 : cell);
      key.edge = std::fabs(fraction - 0.5) <= edgeWidth;
      key.other = mix(kind, fraction >= 0.5 ? cell : cell + 1);
      const uint64_t offsetKind = mix(kind, offsetGrid);
      key.offset = mix(offsetKind, cell);
      key.offsetEdge = fraction <= edgeWidth || fraction >= 1.0 - edgeWidth;
      key.offsetOther = mix(offsetKind, fraction < 0.5 ? cell - 1 : cell + 1);
      return key;
    }
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof x);
    key.part = mix(kind, bits);
  } break;
  case ValueKind::String: {
    const std::string& text = argument.text();
    key.part = mix(kind, textHash(text));
  } break;
  default: key.part = kind; break;
  }
  key.offset = key.part;
  return key;
}

/// The parts of a call's arguments, and positions among them: most calls have
/// few arguments, whose parts are then kept without a heap allocation.
using ArgumentKeys = boost::container::small_vector<ArgumentKey, 8>;
using Positions = boost::container::small_vector<size_t, 8>;

/// Whether every argument is keyed alike on both grids (none is a double below
/// 2 in magnitude): the call's keys on the two grids are then the same, and
/// so are the waveforms either index keeps under it, which are kept in the
/// second grid's alone. A call agrees on it with every call whose keys agree
/// with its own, which are all that a look-up of it compares.
bool keyedAlike(const ArgumentKeys& keys) {
  return std::all_of(keys.begin(), keys.end(), [](const ArgumentKey& key) { return key.offset == key.part; });
}

/// The part of a function's name in the keys of its calls.
uint64_t functionHash(const std::string& functionName) { return mix(hashStart, textHash(functionName)); }

/// The key of a function's call on one grid from the parts of its arguments;
/// `flipped` picks, for each argument on that grid's edge (`edges`, in
/// order), the cell on the edge's other side.
uint64_t callKey(uint64_t functionHash, const ArgumentKeys& keys, bool offset, const Positions& edges = {},
                 uint32_t flipped = 0) {
  uint64_t hash = mix(functionHash, keys.size());
  for (size_t k = 0, e = 0; k < keys.size(); ++k) {
    const bool other = e < edges.size() && edges[e] == k && ((flipped >> e++) & 1) != 0;
    const ArgumentKey& key = keys[k];
    hash = mix(hash, offset ? (other ? key.offsetOther : key.offset) : (other ? key.other : key.part));
  }
  return hash;
}

/// The key of an argument's cell on a grid at its position in the call.
uint64_t positionKey(size_t position, bool offset, uint64_t part) {
  return mix(mix(mix(hashStart, position), offset), part);
}

/// The most arguments on a grid's edges whose both cells a look-up tries, on
/// the grid where fewer are (so that calls of up to twice as many arguments
/// never need more): beyond, it compares with the waveforms of the function
/// that share the cell of one argument at its position, the one whose cell
/// the fewest share.
constexpr size_t mostEdges = 8;

}  // namespace

size_t Wavetable::NameHash::operator()(const std::string& name) const { return textHash(name); }

Wavetable::NameProbe Wavetable::probeOf(std::string_view name) {
  return NameProbe{name, static_cast<uint32_t>(textHash(name))};
}

Wavetable::Wavetable(const DeviceConstants& constants, uint32_t startAddress, CompileBudget& budget)
    : constants_(&constants),
      nextAddress_(startAddress),
      dataStart_(startAddress),
      budget_(budget),
      account_(budget.account()),
      indices_(static_cast<int32_t>(constants.waveIndexCount)) {}

Wavetable::~Wavetable() {
  // Given back to the account the table shares: the budget may be gone.
  account_->removeSamples(sampleMemory_);
  account_->remove(recordMemory_, Holding::waveforms);
}

std::string Wavetable::makeWaveformName(const std::string& base) {
  budget_.spend(workRates::waveformName, base.size());
  // Written into one text: a loop that declares a wave names one in every iteration.
  // A short base is written on the stack and copied once.
  char line[16];
  char counter[24];
  char* lineEnd = std::to_chars(line, std::end(line), currentLine_).ptr;
  char* counterEnd = std::to_chars(counter, std::end(counter), nameCounter_++).ptr;
  const size_t lineSize = static_cast<size_t>(lineEnd - line);
  const size_t counterSize = static_cast<size_t>(counterEnd - counter);
  const size_t size = 4 + base.size() + lineSize + counterSize;
  char written[64];
  if (size <= sizeof written) {
    char* at = written;
    *at++ = '_';
    *at++ = '_';
    at = std::copy(base.begin(), base.end(), at);
    *at++ = '_';
    at = std::copy(line, lineEnd, at);
    *at++ = '_';
    at = std::copy(counter, counterEnd, at);
    return std::string(written, size);
  }
  std::string name;
  name.reserve(size);
  name.append("__").append(base).append(1, '_').append(line, lineEnd).append(1, '_').append(counter, counterEnd);
  return name;
}

void Wavetable::requireSampleMemory(uint64_t samples) const { budget_.requireSamples(samples); }

void Wavetable::holdSamples(const Signal& signal, uint64_t before) const {
  const uint64_t now = heldBytes(signal);
  if (now <= before) return;
  sampleMemory_ += now - before;
  budget_.holdSampleBytes(now - before);
}

void Wavetable::makeSamples(Waveform& waveform) {
  Signal& signal = waveform.signal;
  const uint64_t before = heldBytes(signal);
  const uint64_t wanted = uint64_t{signal.channels} * signal.length;
  const uint64_t have = std::min<uint64_t>(signal.samples.size(), signal.markers.size());
  if (wanted <= have) return;
  requireSampleMemory(wanted - have);
  // Zeros cost little, but many of them take a while in fresh memory.
  budget_.spend(workRates::zeroSamples, wanted - have);
  if (signal.samples.size() < wanted) signal.samples.resize(wanted, 0.0);
  if (signal.markers.size() < wanted) signal.markers.resize(wanted, 0);
  holdSamples(signal, before);
}

void Wavetable::padSamples(Waveform& waveform, uint64_t length) {
  Signal& signal = waveform.signal;
  const uint64_t wanted = length * signal.channels;
  const uint64_t have = std::min<uint64_t>(signal.samples.size(), signal.markers.size());
  const uint64_t before = heldBytes(signal);
  if (wanted > have) requireSampleMemory(wanted - have);
  signal.samples.resize(wanted, 0.0);
  signal.markers.resize(wanted, 0);
  holdSamples(signal, before);
}

uint64_t Wavetable::recordBytes(const Waveform& waveform) {
  // The record, its control block and the entries of the indices that find it.
  uint64_t bytes = sizeof(Waveform) + 128 + 2 * waveform.name.size() + waveform.functionName.size();
  for (const Value& argument : waveform.arguments)
    bytes += sizeof(Value) + (argument.kind() == ValueKind::String ? argument.text().size() : 0);
  return bytes;
}

void Wavetable::registerWaveform(const WaveformPtr& waveform) {
  holdSamples(waveform->signal);
  const uint64_t record = recordBytes(*waveform);
  const bool generated = waveform->kind == WaveformKind::Generated && !waveform->functionName.empty();
  ArgumentKeys keys;
  uint64_t function = 0;
  uint64_t offsetKey = 0;
  uint64_t offsetEntry = 0;
  if (generated) {
    function = functionHash(waveform->functionName);
    keys.reserve(waveform->arguments.size());
    for (const Value& argument : waveform->arguments) keys.push_back(argumentKey(argument));
    // Its entry in the index of the second grid, held as its record is.
    offsetKey = callKey(function, keys, true);
    offsetEntry = entryBytes + (generatedByOffsetKey_.contains(offsetKey) ? 0 : keyBucketBytes);
  }
  // Its record made, named, hashed (its arguments too) and entered in the indices.
  budget_.spend(workRates::waveformRecord, 1);
  budget_.spend(workRates::textHash, record);
  budget_.hold(record + offsetEntry, Holding::waveforms);
  recordMemory_ += record + offsetEntry;
  enter(waveform);
  if (generated) {
    const Generated entry{waveform.get(), waveforms_.size() - 1};
    if (!keyedAlike(keys)) generatedByKey_.add(callKey(function, keys, false), entry);
    generatedByOffsetKey_.add(offsetKey, entry);
    auto& waveforms = generatedByFunction_[waveform->functionName];
    waveforms.all.push_back({entry.waveform, static_cast<uint32_t>(entry.position), 0});
    if (waveforms.indexed) indexPositions(waveforms, entry);
  }
}

void Wavetable::indexPositions(FunctionWaveforms& function, const Generated& entry) const {
  const std::vector<Value>& arguments = entry.waveform->arguments;
  uint64_t bytes = 0;
  auto enter = [&](uint64_t key) {
    bytes += entryBytes + (function.byPosition.add(key, entry) ? positionBucketBytes : 0);
  };
  for (size_t k = 0; k < arguments.size(); ++k) {
    const ArgumentKey key = argumentKey(arguments[k]);
    enter(positionKey(k, false, key.part));
    if (key.offset != key.part) enter(positionKey(k, true, key.offset));
  }
  budget_.spend(workRates::arguments, arguments.size());
  budget_.hold(bytes, Holding::waveforms);
  recordMemory_ += bytes;
}

// The direct evaluation counts on it charging no more than declarationUnitsAtMost.
std::string Wavetable::declareWaveform(const std::string& variable) {
  const uint32_t number = nameCounter_;
  std::string name = makeWaveformName(variable);
  // Charged as the record it stands for, whose bytes are held once it is made.
  budget_.spend(workRates::waveformRecord, 1);
  budget_.spend(workRates::textHash, declaredRecordBytes(name.size()));
  declared_.add(variable, currentLine_, number);
  holdDeclaredNames();
  return name;
}

uint64_t Wavetable::declarationUnitsAtMost(size_t variable) {
  return workRates::waveformName.unitsFor(variable) + workRates::waveformRecord.unitsFor(1) +
         workRates::textHash.unitsFor(declaredRecordBytes(variable + generatedNameExtra));
}

void Wavetable::holdDeclaredNames() const {
  if (declared_.bytes() <= declaredHeld_) return;
  const uint64_t more = declared_.bytes() - declaredHeld_;
  budget_.hold(more, Holding::waveforms);
  declaredHeld_ += more;
  recordMemory_ += more;
}

Wavetable::WaveformPtr Wavetable::newGeneratedWaveform(const std::string& name) {
  auto waveform = std::make_shared<Waveform>(makeWaveformName(name), WaveformKind::Generated, constants_);
  registerWaveform(waveform);
  return waveform;
}

Wavetable::WaveformPtr Wavetable::addGeneratedWaveform(Signal signal, const std::string& functionName,
                                                       std::vector<Value> arguments) {
  auto waveform = std::make_shared<Waveform>(makeWaveformName(functionName), WaveformKind::Generated, constants_,
                                             std::move(signal));
  waveform->functionName = functionName;
  waveform->arguments = std::move(arguments);
  waveform->line = static_cast<int32_t>(currentLine_);
  registerWaveform(waveform);
  return waveform;
}

const RepeatedLookUps::Found* Wavetable::foundAgainOf(const std::string& functionName,
                                                      const std::vector<Value>& arguments) const {
  if (arguments.size() > RepeatedLookUps::mostArguments) return nullptr;
  // Only the arguments' bits are made: a look-up of a call never made again
  // (a waveform modified in every iteration) pays for no others.
  boost::container::small_vector<ArgumentBits, RepeatedLookUps::mostArguments> bits;
  for (const Value& argument : arguments) bits.push_back(ArgumentBits::of(argument));
  return repeated_.find(functionName, ArgumentBits::textKey(functionName), bits.data(), arguments.size());
}

Wavetable::WaveformPtr Wavetable::findGeneratedWaveform(const std::string& functionName,
                                                        const std::vector<Value>& arguments,
                                                        bool foundAgainMissed) const {
  auto function = generatedByFunction_.find(functionName);
  if (function == generatedByFunction_.end()) return nullptr;
  // Found again without a search, charged what that costs (as the direct
  // evaluation charges it).
  if (const RepeatedLookUps::Found* again = foundAgainMissed ? nullptr : foundAgainOf(functionName, arguments)) {
    budget_.spend(workRates::textHash, again->textBytes);
    budget_.spend(foundAgainUnits(arguments.size()), workRates::callFoundAgain.kind);
    ++comparisons_;
    return again->waveform;
  }
  uint64_t textBytes = functionName.size();
  ArgumentKeys keys;
  keys.reserve(arguments.size());
  Positions edges, offsetEdges;
  for (const Value& argument : arguments) {
    if (argument.kind() == ValueKind::String) textBytes += argument.text().size();
    keys.push_back(argumentKey(argument));
    if (keys.back().edge) edges.push_back(keys.size() - 1);
    if (keys.back().offsetEdge) offsetEdges.push_back(keys.size() - 1);
  }
  budget_.spend(workRates::textHash, textBytes);  // hashed, and compared where keys agree
  budget_.spend(workRates::arguments, arguments.size());
  auto matches = [&](const Generated& entry) {
    const Waveform& waveform = *entry.waveform;
    ++comparisons_;
    if (waveform.functionName != functionName || waveform.arguments.size() != arguments.size()) {
      budget_.spend(workRates::comparison, 1);
      return false;
    }
    size_t compared = 0;
    bool equal = true;
    while (compared < arguments.size() && equal) {
      equal = arguments[compared] == waveform.arguments[compared];
      ++compared;
    }
    budget_.spend(workRates::comparison, 1);
    budget_.spend(workRates::arguments, compared);
    return equal;
  };
  // The entry found, where its index keeps it: only a look-up in the same
  // list erases from it again, and nothing is modified in between.
  const Generated* found = nullptr;
  auto firstIn = [&](KeyedChains<Generated>& index, KeyedChains<Generated>::Chain& entries) {
    // A modified waveform is never found again: it leaves the index, so that
    // a loop that changes what it generates does not make the look-up longer.
    index.removeIf(entries, [](const Generated& entry) { return entry.waveform->modified; });
    index.forEach(entries, [&](const Generated& entry) {
      if (found && entry.position > found->position) return false;
      if (!matches(entry)) return true;
      found = &entry;
      return false;
    });
  };
  const bool offset = offsetEdges.size() < edges.size();
  const Positions& tried = offset ? offsetEdges : edges;
  if (tried.size() <= mostEdges) {
    // An argument on a cell's edge is tried in both its cells; the first
    // waveform registered among those that match is the one a comparison
    // with every earlier waveform of the function finds first.
    auto& index = offset || keyedAlike(keys) ? generatedByOffsetKey_ : generatedByKey_;
    budget_.spend(workRates::probedArguments, ((uint64_t{1} << tried.size()) - 1) * keys.size());
    const uint64_t named = functionHash(functionName);
    for (uint32_t flipped = 0; flipped < (1u << tried.size()); ++flipped)
      if (auto* bucket = index.find(callKey(named, keys, offset, tried, flipped))) firstIn(index, *bucket);
    if (!found) return nullptr;
    // Kept, to be found again while it is unmodified.
    const WaveformPtr& waveform = waveforms_[found->position];
    noteFound(functionName, arguments, waveform);
    return waveform;
  }
  // Too many edges on both grids: every argument lies in one cell of a grid
  // on which it is on no edge, and an equal waveform shares that cell at the
  // argument's position. Those of the cell the fewest waveforms share are compared.
  FunctionWaveforms& waveforms = function->second;
  if (!waveforms.indexed) {
    waveforms.indexed = true;
    for (const Registered& entry : waveforms.all) {
      if (!entry.waveform)
        budget_.spend(workRates::arguments, entry.argumentsGivenBack);
      else if (!entry.waveform->modified)
        indexPositions(waveforms, Generated{entry.waveform, entry.position});
    }
  }
  KeyedChains<Generated>::Chain* fewest = nullptr;
  for (size_t k = 0; k < keys.size(); ++k) {
    auto* bucket = waveforms.byPosition.find(positionKey(k, keys[k].sureOnOffset(), keys[k].sure()));
    if (!bucket) return nullptr;
    if (!fewest || bucket->size < fewest->size) fewest = bucket;
  }
  if (fewest) firstIn(waveforms.byPosition, *fewest);
  return found ? waveforms_[found->position] : nullptr;
}

void Wavetable::noteFound(const std::string& functionName, const std::vector<Value>& arguments,
                          const WaveformPtr& found) const {
  repeated_.note(functionName, arguments, found);
  // The slots added, held as the records of the waveforms they find.
  const uint64_t slots = repeated_.grownBytesAtMost();
  if (slots > repeatedHeld_) {
    budget_.hold(slots - repeatedHeld_, Holding::waveforms);
    recordMemory_ += slots - repeatedHeld_;
    repeatedHeld_ = slots;
  }
}

bool Wavetable::giveBack(size_t position, const Waveform* waveform, bool neverCalledAgain) {
  if (position >= waveforms_.size() || waveforms_[position].get() != waveform) return false;
  const WaveformPtr& held = waveforms_[position];
  // Only this table holds the record (no node, copy, text kept or look-up
  // found again), nothing finds it by its arguments (a modified waveform is
  // never found again, nor one whose call is never made again) and nothing
  // placed or loaded it.
  if (held.use_count() != 1 || !(waveform->modified || neverCalledAgain) || waveform->kind != WaveformKind::Generated ||
      waveform->functionName.empty() || waveform->file || waveform->load || waveform->index != -1 ||
      waveform->useCount > 1)
    return false;
  auto function = generatedByFunction_.find(waveform->functionName);
  // A function indexed by its arguments' cells counts the entries of each
  // cell, modified or not, to choose the cell compared: they stay.
  if (function == generatedByFunction_.end() || function->second.indexed) return false;
  auto named = nameIndex_.find(probeOf(waveform->name));
  if (named == nameIndex_.end() || named->position != position) return false;
  // The entries a look-up would have passed over without a charge, or that
  // only an equal call would compare.
  ArgumentKeys keys;
  keys.reserve(waveform->arguments.size());
  for (const Value& argument : waveform->arguments) keys.push_back(argumentKey(argument));
  const uint64_t hashed = functionHash(waveform->functionName);
  // A key left without entries goes too (a look-up finds nothing under it
  // either way), with what the second grid's index held for it.
  auto remove = [&](KeyedChains<Generated>& index, uint64_t key) {
    if (auto* chain = index.find(key))
      index.removeIf(*chain, [&](const Generated& entry) { return entry.position == position; });
    return index.forgetIfEmpty(key);
  };
  if (!keyedAlike(keys)) remove(generatedByKey_, callKey(hashed, keys, false));
  const bool keyGone = remove(generatedByOffsetKey_, callKey(hashed, keys, true));
  std::vector<Registered>& all = function->second.all;
  auto entry =
      std::lower_bound(all.begin(), all.end(), position, [](const Registered& e, size_t p) { return e.position < p; });
  // An unmodified one stays in its place for the work of an indexing by
  // position (a modified one it passes over).
  if (entry != all.end() && entry->position == position) {
    if (waveform->modified)
      all.erase(entry);
    else
      *entry = {nullptr, entry->position, static_cast<uint32_t>(waveform->arguments.size())};
  }
  nameIndex_.erase(named);
  // What it was charged for at its registration and since: its record and
  // its entry in the index of the second grid, and its samples.
  const uint64_t record = std::min(recordMemory_, recordBytes(*waveform) + entryBytes + (keyGone ? keyBucketBytes : 0));
  const uint64_t samples = std::min(sampleMemory_, heldBytes(waveform->signal));
  recordMemory_ -= record;
  sampleMemory_ -= samples;
  budget_.release(record, Holding::waveforms);
  budget_.releaseSampleBytes(samples);
  waveforms_[position].reset();
  ++givenBack_;
  return true;
}

Wavetable::WaveformPtr Wavetable::copyWaveform(const WaveformPtr& source) {
  requireSampleMemory(source->signal.samples.size());
  auto copy = std::make_shared<Waveform>(*source);
  copy->name = makeWaveformName(source->name);
  copy->useCount = 1;
  copy->modified = false;
  copy->playConfig = 0;
  registerWaveform(copy);
  return copy;
}

Wavetable::WaveformPtr Wavetable::addCsvWaveform(const std::string& name, const std::string& path, WaveformKind kind) {
  // The file's record, with its control block and its path, is held as the waveform's is.
  const uint64_t fileRecord = sizeof(Waveform::File) + 32 + path.size();
  budget_.hold(fileRecord, Holding::waveforms);
  recordMemory_ += fileRecord;
  auto waveform = std::make_shared<Waveform>(name, kind, constants_);
  waveform->file = std::make_shared<Waveform::File>();
  waveform->file->path = path;
  // A clash is marked without reading the earlier file.
  if (const WaveformPtr* earlier = findPtr(name)) {
    (*earlier)->nameClash = true;
    waveform->nameClash = true;
  }
  registerWaveform(waveform);
  return waveform;
}

Wavetable::WaveformPtr Wavetable::addFileWaveform(const std::string& name, const Signal& signal,
                                                  const std::string& path, WaveformKind kind) {
  WaveformPtr waveform = addCsvWaveform(name, path, kind);
  waveform->signal = signal;
  waveform->address = nextAddress_;
  return waveform;
}

Wavetable::WaveformPtr Wavetable::addUnreadFileWaveform(const std::string& name, const std::string& path) {
  WaveformPtr waveform = addCsvWaveform(name, path, WaveformKind::BinaryFile);
  waveform->address = nextAddress_;
  waveform->unread = true;
  return waveform;
}

// The direct evaluation charges an element's look-up as this one
// (nameLookupUnits) where it finds the waveform by registeredWaveform.
Wavetable::WaveformPtr Wavetable::getWaveform(const std::string& name) const {
  budget_.spend(nameLookupUnits(name.size()), workRates::textHash.kind);
  const WaveformPtr* found = findPtr(name);
  if (!found) return nullptr;
  const WaveformPtr& waveform = *found;
  if (waveform->unread) readFile(*waveform);
  return waveform;
}

void Wavetable::readFile(Waveform& waveform) const {
  if (!fileParser_)
    throw WavetableException("cannot read the samples of waveform '" + waveform.name + "': waveform " +
                             (waveform.kind == WaveformKind::TextFile ? "text" : "binary") +
                             " files are not supported by this compiler build");
  fileParser_(waveform);
  waveform.unread = false;
  holdSamples(waveform.signal);
}

bool Wavetable::hasWaveform(const std::string& name) const {
  budget_.spend(workRates::textHash, name.size());
  return findPtr(name) != nullptr;
}

Wavetable::WaveformPtr Wavetable::findWaveform(const std::string& name) const {
  budget_.spend(workRates::textHash, name.size());
  const WaveformPtr* found = findPtr(name);
  if (!found) return nullptr;
  budget_.spend(nameLookupUnits(name.size()), workRates::textHash.kind);
  const WaveformPtr& waveform = *found;
  if (waveform->unread) readFile(*waveform);
  return waveform;
}

void Wavetable::enter(const WaveformPtr& waveform) const {
  // Places are kept in 32 bits: as many records would take terabytes.
  if (waveforms_.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("too many waveforms");
  waveforms_.push_back(waveform);
  nameIndex_.insert(NamePlace{static_cast<uint32_t>(waveforms_.size() - 1), probeOf(waveform->name).hash});
}

const Wavetable::WaveformPtr* Wavetable::findPtr(const std::string& name) const {
  if (auto it = nameIndex_.find(probeOf(name)); it != nameIndex_.end()) return &waveforms_[it->position];
  if (!declared_.take(name)) return nullptr;
  holdDeclaredNames();  // a run split in two
  // A declared wave's record, made at its first look-up as the declaration
  // would have made it.
  auto waveform = std::make_shared<Waveform>(name, WaveformKind::Generated, constants_);
  const uint64_t record = recordBytes(*waveform);
  budget_.hold(record, Holding::waveforms);
  recordMemory_ += record;
  enter(waveform);
  return &waveforms_.back();
}

void Wavetable::checkWaveform(const std::string& name) const {
  WaveformPtr waveform = getWaveform(name);
  if (!waveform) throw WavetableException(ErrorMessages::format(223, quotedProgramText(name)));
  if (!waveform->file && waveform->functionName.empty()) throw WavetableException(ErrorMessages::get(224));
}

uint32_t Wavetable::getWaveformLength(const std::string& name) const {
  checkWaveform(name);
  return static_cast<uint32_t>(getWaveform(name)->signal.length);
}

void Wavetable::loadSamples(const WaveformPtr& waveform) {
  if (waveform->unread) readFile(*waveform);
  if (waveform->kind != WaveformKind::TextFile) return;
  waveform->signal.ensureSize();
  if (!waveform->signal.samples.empty()) return;
  readFile(*waveform);
}

bool Wavetable::reserveWaveMemory(int64_t key, uint64_t size) {
  reservations_[key] = size;
  uint64_t total = 0;
  for (const auto& entry : reservations_) total += entry.second;
  return total < constants_->cacheSize;
}

void Wavetable::forEachWaveform(const std::function<void(const WaveformPtr&)>& function, Order order) const {
  std::vector<WaveformPtr> visit = used_;
  if (order == Order::Index)
    std::stable_sort(visit.begin(), visit.end(),
                     [](const WaveformPtr& a, const WaveformPtr& b) { return a->index < b->index; });
  else if (order == Order::Address)
    std::stable_sort(visit.begin(), visit.end(), [](const WaveformPtr& a, const WaveformPtr& b) {
      return static_cast<int32_t>(a->address) < static_cast<int32_t>(b->address);
    });
  for (const auto& waveform : visit) function(waveform);
}

void Wavetable::assignIndex(const WaveformPtr& waveform, int32_t index) {
  if (waveform->index == index) return;
  if (waveform->index != -1) throw WavetableException(ErrorMessages::format(240, quotedProgramText(waveform->name)));
  indices_.setCursor(0);
  waveform->index = indices_.allocate(index);
}

void Wavetable::assignWaveIndexImplicit() {
  for (const auto& waveform : std::vector<WaveformPtr>(used_))
    if (waveform->index == -1) {
      indexFailureLine_ = waveform->line;  // the waveform that finds no index is reported where it was made
      waveform->index = indices_.allocate(indices_.nextFree());
    }
  indexFailureLine_ = -1;
  int32_t b = indices_.nextFree();
  while (!indices_.empty() && indices_.cursor() < indices_.largestUsed()) {
    WaveformPtr filler = addGeneratedWaveform(Signal::makePlaceholder(constants_->minWaveLength, {0}), "filler", {});
    used_.push_back(filler);
    filler->load = true;
    filler->index = indices_.allocate(b);
    b = indices_.cursor();
    while (indices_.isUsed(b)) ++b;
    indices_.setCursor(b);
  }
}

void Wavetable::alignWaveformSizes() {
  for (const auto& waveform : used_) {
    Signal& signal = waveform->signal;
    uint64_t length = signal.length;
    if (length == 0) continue;
    uint64_t padded = std::max<uint64_t>(roundUp(length, constants_->waveLengthGranularity), constants_->minWaveLength);
    if (padded == length) continue;
    if (!signal.placeholder) padSamples(*waveform, padded);
    signal.length = padded;
  }
}

void Wavetable::requireLoad(const Waveform& waveform) const {
  if (!waveform.load) throw WavetableException(ErrorMessages::format(238, quotedProgramText(waveform.name)));
}

void Wavetable::assignWaveformAllocationSizes() {
  for (const auto& waveform : used_) {
    if (cancelled()) continue;
    requireLoad(*waveform);
    loadSamples(waveform);
    waveform->allocationSize = static_cast<uint32_t>(roundUp(waveform->getMemorySize(), 64));
  }
}

}  // namespace vexal::awg
