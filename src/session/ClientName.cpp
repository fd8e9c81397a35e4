// The first writer of the client name wins, also when several threads write at once.
#include "session/ClientName.h"

#include <mutex>

namespace vexal {
namespace {

struct ClientNameStore {
  std::mutex mutex;
  bool set = false;
  std::string name;
};

ClientNameStore& store() {
  static ClientNameStore instance;
  return instance;
}

}  // namespace

void setClientName(const std::string& name) {
  auto& s = store();
  const std::lock_guard lock(s.mutex);
  if (s.set) return;
  s.set = true;
  s.name = name;
}

std::string getClientName() {
  auto& s = store();
  const std::lock_guard lock(s.mutex);
  return s.name;
}

}  // namespace vexal
