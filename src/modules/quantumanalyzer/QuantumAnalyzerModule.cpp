// The quantum analyzer module: event intake, the history of transformed results and its hand-over.
#include "modules/quantumanalyzer/QuantumAnalyzerModule.h"

#include <boost/regex.hpp>
#include <chrono>
#include <cmath>
#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/TextUtil.h"
#include "nodes/HistoryBound.h"
#include "nodes/NodePath.h"
#include "nodes/records/EventPayload.h"

namespace vexal {
namespace detail {

namespace {

// Turns polled vector events into a per-path history of transformed results and hands that history
// to readers. A step polls one event, and a newer vector in it or a changed transform parameter
// raises a change counter. When that counter is ahead of the processed count, the step appends the
// latest vector of each path to its history. Reads drain this history under their own rules for
// completed and open entries. The current values are kept apart from the history, so clearing or
// reading the history does not lose the latest vectors.
constexpr auto kIdleSleep = std::chrono::milliseconds(20);
/// A history entry's header refreshes its time and name at most once per second (microseconds).
constexpr uint64_t kHeaderRefreshUs = 1'000'000;

// A chunk may exist without samples, so counting chunks alone is not enough.
bool holdsData(const qvNode& node) { return node.chunkCount() > 0 && !node.allChunksEmpty(); }

// Returns null when there is no chunk or the last one is empty. The pointer leads into the node's
// own samples, so it must not be used after they are cleared or grow.
const CoreVectorData* lastVector(const qvData<CoreVectorData>& node) {
  if (node.chunks().empty() || node.chunks().back()->samples.empty()) return nullptr;
  return &node.chunks().back()->samples.back();
}

}  // namespace

// With shiftI 1, shiftQ 0, rotation 90, scalingI 2 and scalingQ 3, the value (1, 0) is shifted to
// (2, 0), rotated to (0, 2) and scaled to (0, 6), up to rounding.
std::vector<std::complex<double>> IqTransform::apply(const std::vector<std::complex<double>>& values) const {
  const double theta = rotationDegrees * 3.141592653589793 / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  std::vector<std::complex<double>> out;
  out.reserve(values.size());
  for (const std::complex<double>& value : values) {
    const double a = value.real() + shiftI;
    const double b = value.imag() + shiftQ;
    out.emplace_back(scalingI * (c * a - s * b), scalingQ * (s * a + c * b));
  }
  return out;
}

QuantumAnalyzerModuleImpl::QuantumAnalyzerModuleImpl(const ModuleContext& context)
    : CoreModuleImpl(kName, context),
      eventBuffer_(std::make_unique<QVEvent>()) {
  ModuleParameterRegistry& p = parameters();
  // The handler only counts; the next step does the work, so several parameter changes between two
  // steps cost one history update.
  const auto transformChanged = [this] { ++changeCount_; };
  p.bound("historylength", historyLength_);
  clearHistoryParam_ = p.bound("clearhistory", clearHistory_, {.onChange = [this] { onClearHistory(); }});
  p.bound("shifti", transform_.shiftI, {.onChange = transformChanged});
  p.bound("shiftq", transform_.shiftQ, {.onChange = transformChanged});
  p.bound("rotation", transform_.rotationDegrees, {.onChange = transformChanged});
  p.bound("scalingi", transform_.scalingI, {.onChange = transformChanged});
  p.bound("scalingq", transform_.scalingQ, {.onChange = transformChanged});
}

QuantumAnalyzerModuleImpl::~QuantumAnalyzerModuleImpl() = default;

// Both checks run on every call: the timestamp check comes first in its own statement, and the
// exchange clears the flag before the result is combined. Transform changes are reported through
// the flag, as they leave the last timestamp alone.
bool QuantumAnalyzerModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  const bool changed = checkNewData(lastTimestamp, lastTimestamp_);
  return historyChanged_.exchange(false) || changed;
}

SubscriptionAcceptance QuantumAnalyzerModuleImpl::acceptSubscription(const PathSignalPair& request, bool internal) {
  // It keeps vectors only: it would drop the samples and scope waves of other streams, and other settings, for ever.
  static const boost::regex resultVector("/dev[0-9]+/.*/result/(.*/)?wave");
  // The expression must match the whole path: "/dev12/x/0/result/wave" and
  // "/dev12/x/0/result/1/wave" pass, "/dev12/x/0/sample" does not. Nodes that do not stream are
  // judged by whether they hold a vector, and internal requests skip both tests.
  const std::string& path = request.path();
  if (!internal && (nodeStreams(path) ? !boost::regex_match(path, resultVector) : !nodeHoldsVector(path)))
    return {false, nullptr, "It keeps vectors only: the results of quantum analyzers and settings that hold vectors."};
  pendingPaths_.push_back(request.path());
  return {};
}

// Rests only when the poll brought no usable vector, so a filled queue is worked off without
// pauses. After finish, vector events are still polled but dropped.
void QuantumAnalyzerModuleImpl::step() {
  session().pollEventRaw(*eventBuffer_, 0);
  if (requestInitialValues_ && !finished()) {
    requestInitialValues_ = false;
    for (const std::string& path : pendingPaths_) session().getAsEvent(NodePath(path));
    pendingPaths_.clear();
  }
  const auto type = eventBuffer_->valueType;
  if ((type != QV_VALUE_TYPE_VECTOR_DATA && type != QV_VALUE_TYPE_FENWY_RESULT_LOGGER_VECTOR) ||
      eventBuffer_->count == 0) {
    rest(kIdleSleep);
  } else if (!finished()) {
    takeEvent();
  }
  if (changeCount_ > processedCount_) updateHistory();
}

std::shared_ptr<QuantumAnalyzerModuleImpl::VectorNode>
QuantumAnalyzerModuleImpl::getOrCreateNode(NodeMap& map, const std::string& path) {
  // The lookup inserts a null pointer for an unknown path, which is filled at once, so callers
  // never get null.
  auto& node = map[path];
  if (!node) {
    node = std::make_shared<VectorNode>(true);
    node->setTimeBase(session().getTimeBase(path));
    node->setMultiChunk(true);
  }
  return node;
}

void QuantumAnalyzerModuleImpl::takeEvent() {
  const EventPayload event = EventPayload::wholeDataArea(*eventBuffer_);
  // Lower case makes spellings that differ only in case share one node.
  const std::string path = lowerCase(std::string(event.path()));
  const std::shared_ptr<VectorNode> node = getOrCreateNode(currentValues_, path);
  node->appendData(event);
  if (!holdsData(*node) || node->lastChunkTimestamp() <= lastTimestamp_) return;
  lastTimestamp_ = node->lastChunkTimestamp();
  // Only the latest vector is kept, so that the current values do not grow with the stream.
  auto& chunk = *node->chunks().back();
  if (chunk.samples.size() > 1) {
    // This has to be a copy, since clearing the chunk destroys the sample it comes from.
    const CoreVectorData latest = chunk.samples.back();
    chunk.clear();
    chunk.samples.push_back(latest);
  }
  ++changeCount_;
}

void QuantumAnalyzerModuleImpl::updateHistory() {
  // Catches up in one go: with 5 changes counted and 3 processed, a single pass covers both
  // outstanding ones.
  processedCount_ = changeCount_;
  for (const auto& [path, current] : currentValues_) {
    const CoreVectorData* latest = lastVector(*current);
    if (latest == nullptr) continue;
    const std::shared_ptr<VectorNode> entries = getOrCreateNode(history_, path);
    const CoreVectorData* previous = lastVector(*entries);
    // A changed transform leaves the vector's timestamp as it was, so the result joins the open
    // entry instead of starting a new one. An empty last chunk counts as timestamp 0.
    if (entries->chunkCount() == 0 || latest->timestamp > (previous ? previous->timestamp : 0)) {
      // Must come before the history grows, because afterwards the last header belongs to the new
      // entry.
      if (entries->chunkCount() > 0) entries->lastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
      // The history keeps at most "historylength" entries; the oldest completed ones go first.
      growHistory(*entries, historyLength_);
      entries->setLastChunkHeader(makeChunkHeader());
    }
    appendTransformed(*current, *entries);
    // This chunk timestamp is the change count, not a device time.
    entries->setLastChunkTimestamp(changeCount_);
  }
  historyChanged_ = true;
}

void QuantumAnalyzerModuleImpl::appendTransformed(const VectorNode& current, VectorNode& history) const {
  const CoreVectorData* latest = lastVector(current);
  if (latest == nullptr || history.chunkCount() == 0) return;
  auto& samples = history.chunks().back()->samples;
  samples.emplace_back();
  CoreVectorData& stored = samples.back();
  // Copies the vector whole first; only complex double elements are then replaced by transformed
  // ones, other types stay as received.
  stored.assign(*latest);
  if (latest->elementType == QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE)
    stored.setComplexData(transform_.apply(latest->toComplexVector()));
}

// With a template time of 5,000,000, a header made at 5,900,000 reuses its time and name, and one
// made at 6,000,001 renews both. Each entry gets its own copy, so marking one as finished leaves
// the others and the template unmarked.
std::shared_ptr<ChunkHeader> QuantumAnalyzerModuleImpl::makeChunkHeader() {
  ChunkHeader fresh(lastTimestamp_, std::string());
  if (fresh.system_time > headerTemplate_.system_time + kHeaderRefreshUs) {
    headerTemplate_ = fresh;
    headerTemplate_.history_name = chunkNames_->generate(lastTimestamp_);
  }
  return std::make_shared<ChunkHeader>(headerTemplate_);
}

void QuantumAnalyzerModuleImpl::readSpecifics(CoreNodeTree& tree) {
  switch (awaitResults(tree)) {
  case ResultHandOver::Outcome::delivered: return;
  case ResultHandOver::Outcome::threadStopped:
    VEXAL_LOG(warning) << "Thread exited during locked read of " << kName << " module.";
    return;
  case ResultHandOver::Outcome::timedOut: VEXAL_THROW(QVAPIException(unansweredText("read")));
  }
}

void QuantumAnalyzerModuleImpl::handOverResults(CoreNodeTree& tree) { transferResults(tree); }

void QuantumAnalyzerModuleImpl::transferResults(CoreNodeTree& tree) {
  tree.clear();
  // Hands over the nodes themselves, then empties the map so that a second read does not get them
  // again.
  if (finished()) {
    for (auto& [path, node] : history_) tree.emplace(path, node);
    history_.clear();
    return;
  }
  for (const auto& [path, node] : history_) {
    // Also skips nodes emptied by a clear, which have no last header to ask.
    if (!holdsData(*node)) continue;
    // Of 4 entries with the last one open, 3 are transferred out and 1 is copied. The open one
    // stays behind, so later vectors can still be compared with it.
    const uint64_t open = node->lastChunkHeader()->isFinished() ? 0 : 1;
    auto& target = tree[path];
    if (!target) target = node->cloneEmpty();
    if (node->chunkCount() > open) node->transfer(*target, node->chunkCount() - open);
    node->copyTo(*target, open);
  }
}

void QuantumAnalyzerModuleImpl::onClearHistory() {
  if (!clearHistory_) return;
  resetStateIfRunning();
  // Should setting 0 run this handler again, the check at the top ends it.
  clearHistoryParam_.set(0);
}

// Does nothing unless a clear was requested. The current values stay, so the next change fills the
// history again from them.
void QuantumAnalyzerModuleImpl::resetState() {
  if (!clearHistory_) return;
  for (auto& [path, node] : history_) node->resizeChunks(0);
  clearHistory_ = false;
}

}  // namespace detail

std::shared_ptr<detail::QuantumAnalyzerModuleImpl> QuantumAnalyzerModule::makeImpl(const ModuleContext& context) {
  return detail::QuantumAnalyzerModuleImpl::make(context);
}

QuantumAnalyzerModule::QuantumAnalyzerModule(const ModuleContext& context) : CoreModule(makeImpl(context)) {}

}  // namespace vexal
