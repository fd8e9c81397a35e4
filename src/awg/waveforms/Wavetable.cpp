#include "awg/waveforms/Wavetable.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"

#include <algorithm>
#include <limits>

namespace vexal::awg {
namespace {

uint64_t roundUp(uint64_t x, uint64_t step) { return step ? (x + step - 1) / step * step : x; }

uint64_t heldBytes(const Signal& signal) { return signal.samples.size() * sizeof(double) + signal.markers.size(); }

std::string sampleMemoryDetail(uint64_t bytes, uint64_t limit) {
  return "its waveforms' samples would take " + std::to_string(bytes) + " bytes, at most " + std::to_string(limit) +
         " may be held";
}

}  // namespace

size_t Wavetable::NameHash::operator()(const std::string& name) const {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return static_cast<size_t>(hash);
}

Wavetable::Wavetable(const DeviceConstants& constants, uint32_t startAddress)
    : constants_(&constants),
      nextAddress_(startAddress),
      dataStart_(startAddress),
      indices_(static_cast<int32_t>(constants.waveIndexCount)) {}

std::string Wavetable::makeWaveformName(const std::string& base) {
  return "__" + base + "_" + std::to_string(currentLine_) + "_" + std::to_string(nameCounter_++);
}

void Wavetable::requireSampleMemory(uint64_t samples) const {
  // A count beyond any memory asks for all there is, without wrapping round.
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  const uint64_t bytes = samples > most / sampleMemoryBytes(1) ? most : sampleMemoryBytes(samples);
  const uint64_t needed = bytes > most - sampleMemory_ ? most : sampleMemory_ + bytes;
  if (needed > sampleMemoryLimit_)
    throw CompileLimitException(compilerMemoryText(sampleMemoryDetail(needed, sampleMemoryLimit_)));
}

void Wavetable::holdSamples(const Signal& signal, uint64_t before) const {
  const uint64_t now = heldBytes(signal);
  if (now <= before) return;
  sampleMemory_ += now - before;
  if (sampleMemory_ > sampleMemoryLimit_)
    throw CompileLimitException(compilerMemoryText(sampleMemoryDetail(sampleMemory_, sampleMemoryLimit_)));
}

void Wavetable::makeSamples(Waveform& waveform) {
  Signal& signal = waveform.signal;
  if (!signal.placeholder) return;
  const uint64_t before = heldBytes(signal);
  const uint64_t wanted = uint64_t{signal.channels} * signal.length;
  if (wanted > signal.samples.size()) requireSampleMemory(wanted - signal.samples.size());
  signal.ensureSize();
  holdSamples(signal, before);
}

void Wavetable::registerWaveform(const WaveformPtr& waveform) {
  holdSamples(waveform->signal);
  waveforms_.push_back(waveform);
  nameIndex_.emplace(waveform->name, waveforms_.size() - 1);
  if (waveform->kind == WaveformKind::Generated && !waveform->functionName.empty())
    generatedByFunction_[waveform->functionName].push_back(waveform);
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
  auto candidates = generatedByFunction_.find(functionName);
  if (candidates == generatedByFunction_.end()) return nullptr;
  for (const auto& waveform : candidates->second)
    if (!waveform->modified && waveform->arguments.size() == arguments.size() &&
        std::equal(arguments.begin(), arguments.end(), waveform->arguments.begin()))
      return waveform;
  return nullptr;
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

bool Wavetable::hasWaveform(const std::string& name) const { return nameIndex_.count(name) != 0; }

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
      signal.samples.resize(padded * signal.channels, 0.0);
      signal.markers.resize(padded * signal.channels, 0);
    }
    signal.length = padded;
  }
}

bool Wavetable::cancelled() const {
  auto callback = cancelCallback_.lock();
  return callback && callback->cancel();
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
