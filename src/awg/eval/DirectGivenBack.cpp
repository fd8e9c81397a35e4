// Waveforms that iterations of unrolled loops made and dropped, given back
// once nothing can name them.
//
// A generated waveform is named by its name, a text. In an iteration whose
// statements all go the direct way, a waveform's name reaches only the wave
// variables those statements assign and the arguments of the waveform calls
// they make (the table's look-ups of equal calls), and no program text can
// spell it (Compiler::mayGiveBack_). The general dispatch may hand a name to
// anything (a node, a text, a parameter, another variable): a waveform made
// is given back only while it has evaluated nothing since, and only once the
// variable that held it is gone with the iteration's scope or holds another
// waveform. The table keeps it where anything else still holds its record,
// or where a look-up may still find or count it (Wavetable::giveBack).
#include "awg/eval/Compiler.h"
#include "awg/eval/DirectEvaluation.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <algorithm>
#include <string>

namespace vexal::awg {
namespace {

/// Waveforms kept noted while their variables outside the iteration hold
/// them: beyond, the oldest are kept by the table for good.
constexpr size_t mostDropped = 64;

}  // namespace

void DirectEvaluation::noteDropped(const std::shared_ptr<Waveform>& made) {
  const Compiler& c = compiler_;
  if (droppedSince_ != c.dispatches_) {
    dropped_.clear();
    droppedSince_ = c.dispatches_;
  }
  // A variable assigned again drops the waveform it held.
  if (!declared_ && assignedWave_)
    for (Dropped& dropped : dropped_)
      if (dropped.holder == assignedWave_) dropped.holder = nullptr;
  if (!made || !iterating_ || !assignedWave_) return;
  // Only a waveform made by this call: the generator may find an equal one.
  const auto& waveforms = c.wavetable_->waveforms();
  if (waveforms.empty() || waveforms.back() != made) return;
  if (dropped_.size() >= mostDropped) dropped_.erase(dropped_.begin());
  dropped_.push_back({made.get(), waveforms.size() - 1, assignedWave_, declared_ != nullptr});
}

void DirectEvaluation::giveBackDropped(bool whole) {
  const Compiler& c = compiler_;
  if (!whole || droppedSince_ != c.dispatches_) {
    dropped_.clear();
    return;
  }
  // The waveforms written first, then those made of them: a call one of
  // whose arguments names a waveform given back is never made again.
  Wavetable& table = *c.wavetable_;
  namesGivenBack_.clear();
  for (Dropped& dropped : dropped_) {
    if ((dropped.holder && !dropped.scoped) || !dropped.waveform->modified) continue;
    std::string name = dropped.waveform->name;
    if (dropped.waveform == lastWaveform_) lastWaveform_ = nullptr;
    if (table.giveBack(dropped.position, dropped.waveform)) namesGivenBack_.push_back(std::move(name));
    dropped.waveform = nullptr;
  }
  if (!namesGivenBack_.empty())
    for (Dropped& dropped : dropped_) {
      if (!dropped.waveform || (dropped.holder && !dropped.scoped)) continue;
      const std::vector<Value>& arguments = dropped.waveform->arguments;
      const bool orphaned = std::any_of(arguments.begin(), arguments.end(), [&](const Value& argument) {
        return argument.kind() == ValueKind::String &&
               std::find(namesGivenBack_.begin(), namesGivenBack_.end(), argument.text()) != namesGivenBack_.end();
      });
      if (!orphaned) continue;
      if (dropped.waveform == lastWaveform_) lastWaveform_ = nullptr;
      table.giveBack(dropped.position, dropped.waveform, true);
      dropped.waveform = nullptr;
    }
  size_t kept = 0;
  for (const Dropped& dropped : dropped_)
    if (dropped.holder && !dropped.scoped) dropped_[kept++] = dropped;
  dropped_.resize(kept);
}

}  // namespace vexal::awg
