// Factory base that makes objects owned by a shared pointer from the moment they exist.
#pragma once

#include <memory>
#include <utility>

namespace vexal {

/// Base of classes whose objects must be shared from birth (they hand out references to themselves,
/// as runnables do to their runner threads). `make` constructs, takes ownership and then calls the
/// hook, so the hook may already use shared-from-this.
template <class T>
class SharedMaker {
 public:
  virtual ~SharedMaker() = default;

  template <class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    std::shared_ptr<T> object(new T(std::forward<Args>(args)...));
    static_cast<SharedMaker<T>&>(*object).afterMakeShared();
    return object;
  }

 protected:
  /// Called once, right after the new object is owned by a shared pointer.
  virtual void afterMakeShared() {}
};

}  // namespace vexal
