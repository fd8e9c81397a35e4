#include "awg/waveforms/Wavetable.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace vexal::awg {
namespace {

uint64_t roundUp(uint64_t x, uint64_t step) { return step ? (x + step - 1) / step * step : x; }

uint64_t heldBytes(const Signal& signal) { return signal.samples.size() * sizeof(double) + signal.markers.size(); }

/// 64-bit FNV-1a over bytes, continuing from `hash`.
uint64_t fnv(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < size; ++k) {
    hash ^= bytes[k];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

constexpr uint64_t fnvStart = 0xcbf29ce484222325ull;

template <typename T>
uint64_t mix(uint64_t hash, T value) {
  return fnv(hash, &value, sizeof value);
}

/// One argument's part of a generated waveform's key. Values compare equal
/// within 2^-52 (see Value): a double below 2 in magnitude is keyed by its
/// cell of width 2^-40 (its multiple of 2^-40, rounded), so that equal values
/// share a cell unless they lie on either side of a cell's edge, within 2^-52
/// of it: such an argument is on the edge, and `other` is the part of the
/// cell on the edge's other side. Larger doubles are equal only when they are
/// the same double.
struct ArgumentKey {
  uint64_t part = 0;
  uint64_t other = 0;
  bool edge = false;
};

constexpr double cellsPerUnit = 1099511627776.0;  // 2^40
constexpr double edgeWidth = 1.0 / 4096.0;        // 2^-52 in cells

ArgumentKey argumentKey(const Value& argument) {
  ArgumentKey key;
  const uint64_t kind = mix(fnvStart, static_cast<int32_t>(argument.kind()));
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
      key.part = mix(kind, static_cast<int64_t>(fraction >= 0.5 ? below + 1 : below));
      key.edge = std::fabs(fraction - 0.5) <= edgeWidth;
      key.other = mix(kind, static_cast<int64_t>(fraction >= 0.5 ? below : below + 1));
    } else {
      uint64_t bits;
      std::memcpy(&bits, &x, sizeof x);
      key.part = mix(kind, bits);
    }
  } break;
  case ValueKind::String: {
    const std::string text = argument.toString();
    key.part = fnv(kind, text.data(), text.size());
  } break;
  default: key.part = kind; break;
  }
  return key;
}

/// Hashing a text byte by byte costs this many copies of it.
constexpr uint64_t hashCost = 32;
/// Units of work of registering a waveform, besides its texts.
constexpr uint64_t registrationUnits = 12;

/// The most arguments on a cell's edge whose both cells a look-up tries:
/// beyond, it compares with every waveform of the function.
constexpr size_t mostEdges = 4;

}  // namespace

size_t Wavetable::NameHash::operator()(const std::string& name) const {
  return fnv(fnvStart, name.data(), name.size());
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
  budget_.spendOnText(4 * base.size());
  return "__" + base + "_" + std::to_string(currentLine_) + "_" + std::to_string(nameCounter_++);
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
  // Zeros cost little, but many of them take a while: they count as text.
  budget_.spendOnText((wanted - have) * sizeof(double));
  if (signal.samples.size() < wanted) signal.samples.resize(wanted, 0.0);
  if (signal.markers.size() < wanted) signal.markers.resize(wanted, 0);
  holdSamples(signal, before);
}

uint64_t Wavetable::recordBytes(const Waveform& waveform) {
  // The record, its control block and the entries of the indices that find it.
  uint64_t bytes = sizeof(Waveform) + 128 + 2 * waveform.name.size() + waveform.functionName.size();
  for (const Value& argument : waveform.arguments)
    bytes += sizeof(Value) + (argument.kind() == ValueKind::String ? argument.toString().size() : 0);
  return bytes;
}

uint64_t Wavetable::generatedKey(const std::string& functionName, const std::vector<Value>& arguments) {
  uint64_t hash = mix(fnv(fnvStart, functionName.data(), functionName.size()), arguments.size());
  for (const Value& argument : arguments) hash = mix(hash, argumentKey(argument).part);
  return hash;
}

void Wavetable::registerWaveform(const WaveformPtr& waveform) {
  holdSamples(waveform->signal);
  const uint64_t record = recordBytes(*waveform);
  // Its record made, named, hashed (its arguments too) and entered in the indices.
  budget_.spend(registrationUnits);
  budget_.spendOnText(hashCost * record);
  budget_.hold(record, Holding::waveforms);
  recordMemory_ += record;
  waveforms_.push_back(waveform);
  nameIndex_.emplace(waveform->name, waveforms_.size() - 1);
  if (waveform->kind == WaveformKind::Generated && !waveform->functionName.empty()) {
    const Generated entry{generatedCount_++, waveform};
    generatedByKey_[generatedKey(waveform->functionName, waveform->arguments)].push_back(entry);
    generatedByFunction_[waveform->functionName].push_back(entry);
  }
}

Wavetable::WaveformPtr Wavetable::newGeneratedWaveform(const std::string& name) {
  auto waveform = std::make_shared<Waveform>(makeWaveformName(name), WaveformKind::Generated, constants_);
  registerWaveform(waveform);
  return waveform;
}

Wavetable::WaveformPtr Wavetable::addGeneratedWaveform(Signal signal, const std::string& functionName,
                                                       std::vector<Value> arguments) {
  auto waveform = std::make_shared<Waveform>(makeWaveformName(functionName), WaveformKind::Generated, constants_);
  waveform->signal = std::move(signal);
  waveform->functionName = functionName;
  waveform->arguments = std::move(arguments);
  waveform->line = static_cast<int32_t>(currentLine_);
  registerWaveform(waveform);
  return waveform;
}

Wavetable::WaveformPtr Wavetable::findGeneratedWaveform(const std::string& functionName,
                                                        const std::vector<Value>& arguments) const {
  uint64_t textBytes = functionName.size();
  std::vector<ArgumentKey> keys;
  keys.reserve(arguments.size());
  std::vector<size_t> edges;
  for (const Value& argument : arguments) {
    if (argument.kind() == ValueKind::String) textBytes += argument.toString().size();
    keys.push_back(argumentKey(argument));
    if (keys.back().edge) edges.push_back(keys.size() - 1);
  }
  budget_.spendOnText((hashCost + 1) * textBytes);  // hashed, and compared where keys agree
  auto matches = [&](const Generated& entry) {
    budget_.spend(1, WorkKind::lookups);
    const Waveform& waveform = *entry.waveform;
    return waveform.functionName == functionName && waveform.arguments.size() == arguments.size() &&
           std::equal(arguments.begin(), arguments.end(), waveform.arguments.begin());
  };
  std::optional<Generated> found;
  auto firstIn = [&](std::vector<Generated>& entries) {
    // A modified waveform is never found again: it leaves the index, so that
    // a loop that changes what it generates does not make the look-up longer.
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [](const Generated& entry) { return entry.waveform->modified; }),
        entries.end());
    for (const Generated& entry : entries) {
      if (found && entry.order > found->order) return;
      if (matches(entry)) {
        found = entry;
        return;
      }
    }
  };
  if (edges.size() > mostEdges) {
    // Too many cells to try: every earlier waveform of the function is compared.
    if (auto all = generatedByFunction_.find(functionName); all != generatedByFunction_.end()) firstIn(all->second);
    return found ? found->waveform : nullptr;
  }
  // An argument on a cell's edge is tried in both its cells; the first
  // waveform registered among those that match is the one a comparison with
  // every earlier waveform of the function finds first.
  const uint64_t start = mix(fnv(fnvStart, functionName.data(), functionName.size()), arguments.size());
  for (uint32_t choice = 0; choice < (1u << edges.size()); ++choice) {
    uint64_t hash = start;
    for (size_t k = 0, e = 0; k < keys.size(); ++k) {
      const bool other = e < edges.size() && edges[e] == k && ((choice >> e++) & 1) != 0;
      hash = mix(hash, other ? keys[k].other : keys[k].part);
    }
    if (auto bucket = generatedByKey_.find(hash); bucket != generatedByKey_.end()) firstIn(bucket->second);
  }
  return found ? found->waveform : nullptr;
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
  auto waveform = std::make_shared<Waveform>(name, kind, constants_);
  waveform->file = std::make_shared<Waveform::File>();
  waveform->file->path = path;
  // A clash is marked without reading the earlier file.
  if (auto earlier = nameIndex_.find(name); earlier != nameIndex_.end()) {
    waveforms_[earlier->second]->nameClash = true;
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

Wavetable::WaveformPtr Wavetable::getWaveform(const std::string& name) const {
  budget_.spendOnText(hashCost * name.size());
  auto it = nameIndex_.find(name);
  if (it == nameIndex_.end()) return nullptr;
  const WaveformPtr& waveform = waveforms_[it->second];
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
  budget_.spendOnText(hashCost * name.size());
  return nameIndex_.count(name) != 0;
}

void Wavetable::checkWaveform(const std::string& name) const {
  WaveformPtr waveform = getWaveform(name);
  if (!waveform) throw WavetableException(ErrorMessages::format(223, name));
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
  if (waveform->index != -1) throw WavetableException(ErrorMessages::format(240, waveform->name));
  indices_.setCursor(0);
  waveform->index = indices_.allocate(index);
}

void Wavetable::assignWaveIndexImplicit() {
  for (const auto& waveform : std::vector<WaveformPtr>(used_))
    if (waveform->index == -1) waveform->index = indices_.allocate(indices_.nextFree());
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
    if (!signal.placeholder) {
      const uint64_t before = heldBytes(signal);
      requireSampleMemory((padded - length) * signal.channels);
      signal.samples.resize(padded * signal.channels, 0.0);
      signal.markers.resize(padded * signal.channels, 0);
      holdSamples(signal, before);
    }
    signal.length = padded;
  }
}

void Wavetable::requireLoad(const Waveform& waveform) const {
  if (!waveform.load) throw WavetableException(ErrorMessages::format(238, waveform.name));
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
