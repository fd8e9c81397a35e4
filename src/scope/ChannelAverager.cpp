/*
 * Keeps one exponential average per sample index, so that successive records are averaged point by
 * point. `prepare` must know the record length before `merge` is called with rising indices: the
 * first record appends its values, later ones blend into them.
 */
#include "scope/ChannelAverager.h"

#include <cmath>
#include <limits>

#include "foundation/logging/Logging.h"

namespace vexal::detail {

void ChannelAverager::setWeight(int64_t weight) {
  if (weight == weight_) return;
  weight_ = weight;
  const int64_t w = weight < 1 ? 1 : weight;
  active_ = w != 1;
  values_.clear();
  // A weight of 3 gives 0.5: a stored 2 merged with a 4 becomes 3.
  alpha_ = 2.0f / (static_cast<float>(w) + 1.0f);
}

void ChannelAverager::prepare(uint64_t length, bool restart) {
  // The capacity stands for the prepared length; emptying the averages on a new weight leaves it
  // unchanged.
  if (values_.capacity() == length && !restart) return;
  decltype(values_)().swap(values_);
  values_.reserve(length);
}

float ChannelAverager::merge(float value, uint64_t index) {
  if (!active_) return value;
  if (values_.size() < index) {
    VEXAL_LOG(warning) << "Averager: data continuity violation, filling missing data with NaNs";
    values_.resize(index, std::numeric_limits<float>::quiet_NaN());
  }
  if (values_.size() == index) {
    values_.push_back(value);
  } else if (!std::isnan(value)) {
    // A NaN never enters an existing average, and a stored NaN is replaced by the first real
    // value.
    float& stored = values_[index];
    stored = std::isnan(stored) ? value : (1.0f - alpha_) * stored + alpha_ * value;
  }
  return values_[index];
}

}  // namespace vexal::detail
