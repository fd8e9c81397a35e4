// What the API session reaches of a module it created: the operations it forwards and the stop it asks for.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvAPI.h"

namespace vexal {

class CoreNodeTree;
class CoreVectorData;
class PointerRepository;
class qvNode;

/// A measurement module as the session holds it in its registry: the public module object of the
/// module framework implements it. Every operation may wait for the module's thread; none is safe
/// to call from two threads at once without the object's own serialisation.
class SessionModule {
 public:
  virtual ~SessionModule() = default;

  virtual void execute() = 0;
  virtual void finish() = 0;
  virtual bool finished() = 0;
  /// From 0 to 1.
  virtual double progress() = 0;
  virtual void trigger() = 0;
  virtual void save(const std::string& fileName) = 0;
  /// Asks the module's thread to end and returns at once.
  virtual void requestStop() = 0;
  /// Ends the module for good (a clear): asks its threads to stop and waits for them, its saves asked for
  /// included, then rethrows the failure it still holds for a caller (a queued setting or a save that
  /// failed). The base only asks for the stop.
  virtual void end() { requestStop(); }
  virtual bool isStopped() = 0;
  /// Starts the module's thread again when it has ended and no stop request stands; waits for the end
  /// of a thread that is ending.
  virtual void restart() = 0;
  /// Waits until a thread that a failure ended has handed its failure over to the session; returns at
  /// once when the thread runs or a caller asked it to stop.
  virtual void awaitFailedThread() = 0;

  /// The parameters that match the path.
  virtual CoreNodeTree get(const std::string& path) = 0;
  virtual double getDouble(const std::string& path) = 0;
  virtual int64_t getInt(const std::string& path) = 0;
  virtual std::string getString(const std::string& path) = 0;
  /// As `getString`, for a text that may be long: a module that holds it shares it rather than copying.
  virtual std::shared_ptr<const std::string> getSharedString(const std::string& path) {
    return std::make_shared<const std::string>(getString(path));
  }
  virtual CoreVectorData getVector(const std::string& path) = 0;
  virtual void setDouble(const std::string& path, double value) = 0;
  virtual void setInt(const std::string& path, int64_t value) = 0;
  /// The text is taken over: a program text may be tens of megabytes.
  virtual void setString(const std::string& path, std::string value) = 0;
  virtual void setComplex(const std::string& path, const std::complex<double>& value) = 0;
  virtual void setVector(const std::string& path, const CoreVectorData& value) = 0;
  virtual std::vector<std::string> listNodes(const std::string& path, uint32_t flags) = 0;
  virtual std::string listNodesJSON(const std::string& path, uint32_t flags) = 0;

  virtual void subscribe(const std::string& path) = 0;
  virtual void unsubscribe(const std::string& path) = 0;
  /// Keeps a snapshot of the results inside the module for `selectNextNode`.
  virtual void read(const std::string& path) = 0;
  /// Puts the results into the caller's tree.
  virtual void readInto(CoreNodeTree& tree) = 0;
  /// Moves the snapshot's cursor to the next node and reports its path, value type and chunk count.
  virtual void selectNextNode(std::string& path, QVValueType_enum& type, uint64_t& chunkCount) = 0;
  /// The path and node under the snapshot's cursor.
  virtual std::pair<std::string, std::shared_ptr<qvNode>> currentNode() = 0;
  /// Memory handed to C callers for this module's events.
  virtual PointerRepository& pointerRepository() = 0;
};

}  // namespace vexal
