// Writing one node tree in the chosen file format into a numbered save directory or a streaming series.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fileformats/saving/FileFormatProperties.h"

namespace vexal {

class CoreNodeTree;

/// The save target of one background saver: every single save goes into a new directory <name>_NNN of
/// the target directory (taken exclusively, so two savers never share one); a streaming series keeps the
/// directory <name>_autosave_NNN of its start and numbers its files on. Writers' failures that are
/// `QVException`s are logged at severity error as "Error: " + diagnostic information and end the save; so
/// does a save in ZView or SXM of results of which the format takes nothing ("Nothing was saved in the SXM
/// format, which holds images of grid data only: the results hold none.").
/// A save that fails, in whatever way, leaves nothing behind: not the directory it made, nor the files
/// it added to a series, nor their count.
class SaveInterface {
 public:
  explicit SaveInterface(std::string saveBase);

  /// Writes `tree` below `directory` (plus the saver's sub-folder) as `fileName` in the properties' format.
  /// An empty tree writes nothing; a target directory that cannot be created raises, and so do failures
  /// that are not `QVException`s. False when the save failed with a logged `QVException`, which
  /// `lastFailure` then holds.
  bool save(const CoreNodeTree& tree, const std::string& directory, const std::string& fileName,
            const FileFormatProperties& properties, const std::string& moduleLabel, const std::string& deviceType);
  /// The logged failure of the last `save` that returned false; null after one that did not.
  std::exception_ptr lastFailure() const { return lastFailure_; }

  /// One more than the highest index of the directories named exactly <name>_<digits> in the target
  /// folder, 0 when there is none. The name is compared as it is, never read as a pattern.
  uint64_t nextDirectoryIndex(const std::string& name) const;

  /// The folder the save directories go into: the target directory, then the sub-folder when set.
  std::string folder() const;
  uint64_t runningCount() const { return runningCount_; }

 private:
  // Takes the save directory <name>_NNN for the first free index from `index` on, creating it.
  uint64_t claimDirectory(const std::string& name, uint64_t index) const;
  void write(const CoreNodeTree& tree, const std::string& target, const std::string& name, uint64_t index,
             const FileFormatProperties& properties, const std::string& moduleLabel, const std::string& deviceType);

  uint64_t lastIndex_ = 0;
  uint64_t autosaveIndex_ = 0;
  std::string directory_;
  std::string saveBase_;
  uint64_t runningCount_ = 0;
  std::exception_ptr lastFailure_;
};

/// Copies every node of `from` with all its chunks into `into` (a missing node made empty of the same type
/// first). Unlike `CoreNodeTree::copyTo`, nodes with different numbers of chunks are copied as well.
void copyEveryNode(const CoreNodeTree& from, CoreNodeTree& into);

/// Tree k holds the k-th chunk of every node that has one, each with its header; the given tree's nodes
/// give up their chunks.
std::vector<CoreNodeTree> splitTreeByChunk(CoreNodeTree& tree);

}  // namespace vexal
