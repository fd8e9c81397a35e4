// Deadline tests against a shared clock snapshot.
#include "foundation/threading/Timeout.h"

namespace vexal {

Timeout::Timeout() : m_tracker(std::make_shared<TimeTracker>()), m_deadline(m_tracker->now()) {}

Timeout::Timeout(TimeTracker& tracker, int64_t durationNs, uint64_t refreshInterval)
    : m_tracker(tracker.shared_from_this()), m_duration(durationNs), m_deadline(m_tracker->now() + durationNs),
      m_refreshInterval(refreshInterval) {}

void Timeout::restart() { m_deadline = m_tracker->now() + m_duration; }

int64_t Timeout::reset() {
  m_stopped = false;
  m_refreshCounter = 0;
  m_deadline = m_tracker->now() + m_duration;
  return m_deadline;
}

bool Timeout::expired() {
  if (m_stopped) {
    return m_lastResult;
  }
  m_lastResult = m_tracker->now() > m_deadline;
  return m_lastResult;
}

bool Timeout::expiredRefreshing() {
  if (m_stopped) {
    return m_lastResult;
  }
  if (m_refreshCounter == m_refreshInterval) {
    m_refreshCounter = 0;
    m_tracker->update();
    if (m_stopped) {
      return m_lastResult;
    }
  } else {
    ++m_refreshCounter;
  }
  m_lastResult = m_deadline < m_tracker->now();
  return m_lastResult;
}

} // namespace vexal
