#include "fileformats/saving/SaveInterface.h"

#include <algorithm>
#include <boost/exception/diagnostic_information.hpp>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "fileformats/common/PrintfText.h"
#include "fileformats/common/SaveFileNames.h"
#include "fileformats/csv/CSVInterfaceWrapper.h"
#include "fileformats/csv/CsvLine.h"
#include "fileformats/hdf5/HDF5InterfaceWrapper.h"
#include "fileformats/mat/MATInterfaceWrapper.h"
#include "fileformats/sxm/SxmInterfaceWrapper.h"
#include "fileformats/zview/ZViewInterfaceWrapper.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/DurableFolders.h"
#include "foundation/utilities/ExitGuard.h"
#include "foundation/utilities/QVFolder.h"
#include "foundation/utilities/TextUtil.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kDirectoryErrorCode = 0x8011;
// How many taken directory names a save skips before it gives up.
constexpr uint64_t kClaimAttempts = 1000;

// The index of a directory named <prefix><digits>, when it is one.
std::optional<uint64_t> indexAfter(const std::string& entry, const std::string& prefix) {
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  uint64_t index = 0;
  for (std::size_t k = prefix.size(); k < entry.size(); ++k) {
    const char c = entry[k];
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // An index beyond 64 bits is nobody's: no save makes one.
    if (index > (UINT64_MAX - digit) / 10) return std::nullopt;
    index = index * 10 + digit;
  }
  return index;
}

bool holdsChunks(const CoreNodeTree& tree) {
  return std::any_of(tree.begin(), tree.end(),
                     [](const auto& entry) { return entry.second && entry.second->chunkCount() > 0; });
}

/// A save of results in a format that takes none of them writes nothing the caller asked for: it fails as a
/// save the system refuses does, with the reason.
[[noreturn]] void failNothingWritten(const char* format, const char* holds) {
  VEXAL_THROW(QVAPIException(std::string("Nothing was saved in the ") + format + " format, which holds " + holds +
                             " only: the results hold none."));
}

// Never throws: it runs on the way out of a failed save as well.
void removeIfEmpty(const fs::path& path) noexcept {
  std::error_code error;
  if (fs::is_directory(path, error) && fs::is_empty(path, error) && !error) {
    fs::remove(path, error);  // someone else's file appeared meanwhile: then the directory stays
  }
}

/// What a save that fails must not leave behind: the directory it made, with everything in it, or in a
/// series that goes on in an existing directory, the files it added there (the files it appended to hold
/// the series' earlier saves and stay).
class Leftovers {
 public:
  void madeDirectory(fs::path directory) { made_ = std::move(directory); }
  void addingTo(const fs::path& directory) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) {
      made_ = directory;
      return;
    }
    series_ = directory;
    for (auto entry = fs::directory_iterator(directory, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
      before_.insert(entry->path().filename().string());
    }
  }
  // Never throws: it runs on the way out of a failed save.
  void remove() const noexcept {
    std::error_code error;
    if (!made_.empty()) fs::remove_all(made_, error);
    if (series_.empty()) return;
    std::vector<fs::path> added;
    for (auto entry = fs::directory_iterator(series_, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
      if (before_.count(entry->path().filename().string()) == 0) added.push_back(entry->path());
    }
    for (const fs::path& path : added) fs::remove_all(path, error);
  }

 private:
  fs::path made_;
  fs::path series_;
  std::set<std::string> before_;
};

}  // namespace

SaveInterface::SaveInterface(std::string saveBase) : saveBase_(std::move(saveBase)) {}

std::string SaveInterface::folder() const {
  fs::path folder(directory_);
  if (!saveBase_.empty()) folder /= saveBase_;
  return folder.string();
}

uint64_t SaveInterface::nextDirectoryIndex(const std::string& name) const {
  const fs::path path(folder());
  if (!fs::exists(path)) return 0;
  const std::string prefix = cleanSaveName(name) + "_";
  std::optional<uint64_t> highest;
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    if (!entry.is_directory()) continue;
    const auto index = indexAfter(entry.path().filename().string(), prefix);
    if (index && (!highest || *index > *highest)) highest = index;
  }
  if (!highest) return 0;
  return *highest == UINT64_MAX ? *highest : *highest + 1;
}

uint64_t SaveInterface::claimDirectory(const std::string& name, uint64_t index) const {
  const fs::path parent(folder());
  makeDirectories(parent);
  for (uint64_t attempt = 0; attempt < kClaimAttempts && index < UINT64_MAX; ++attempt, ++index) {
    const fs::path candidate = parent / makeIndexedDirectoryName(name, index);
    std::error_code error;
    // Creation is the claim: whoever creates the directory owns the index, and a loser tries the next one.
    if (createDirectoryDurably(candidate, error)) return index;
    // Taken, by a directory (which is no error) or by a file of that name.
    if (!error || error == std::errc::file_exists) continue;
    VEXAL_THROW(QVException("Could not create directory '" + candidate.string() + "'. " + error.message(),
                            kDirectoryErrorCode));
  }
  // Savers racing for names take a few indices each; a run this long means the names never become free.
  VEXAL_THROW(QVException("Could not claim a save directory for the name '" + cleanSaveName(name) + "' in '" +
                              parent.string() + "': the next " + std::to_string(kClaimAttempts) +
                              " numbered names exist already.",
                          kDirectoryErrorCode));
}

bool SaveInterface::save(const CoreNodeTree& tree, const std::string& directory, const std::string& fileName,
                         const FileFormatProperties& properties, const std::string& moduleLabel,
                         const std::string& deviceType) {
  lastFailure_ = nullptr;
  if (directory != directory_) {
    makeDirectories(fs::path(directory));
    directory_ = directory;
  }
  if (tree.empty()) return true;

  const std::string target = folder();
  // The user's characters, without what would leave the folder.
  std::string name = fileName;
  sanitizeFileName(name);
  const bool single = !properties.streamingSeries();
  const uint64_t countBefore = runningCount_;
  uint64_t index = 0;
  bool claimed = false;
  bool written = false;
  Leftovers leftovers;
  // A single save that wrote nothing leaves no directory behind; a failed save leaves no file behind.
  const ExitGuard tidy([&] {
    if (!written) {
      leftovers.remove();
      runningCount_ = countBefore;
    } else if (claimed) {
      removeIfEmpty(fs::path(target) / makeIndexedDirectoryName(name, index));
    }
  });
  try {
    if (!single) {
      name += "_autosave";
      if (properties.mode == FileFormatProperties::kStartSeries) {
        autosaveIndex_ = claimDirectory(name, nextDirectoryIndex(name));
        leftovers.madeDirectory(fs::path(target) / makeIndexedDirectoryName(name, autosaveIndex_));
      } else {
        leftovers.addingTo(fs::path(target) / makeIndexedDirectoryName(name, autosaveIndex_));
      }
      index = autosaveIndex_;
    } else {
      index = claimDirectory(name, nextDirectoryIndex(name));
      claimed = true;
      leftovers.madeDirectory(fs::path(target) / makeIndexedDirectoryName(name, index));
      lastIndex_ = index;
    }
    if (properties.mode != FileFormatProperties::kContinueSeries) runningCount_ = 0;
    write(tree, target, name, index, properties, moduleLabel, deviceType);
    written = true;
  } catch (const QVException& error) {
    VEXAL_LOG(error) << "Error: " << boost::diagnostic_information(error);
    lastFailure_ = std::current_exception();
  }
  return written;
}

void SaveInterface::write(const CoreNodeTree& tree, const std::string& target, const std::string& name, uint64_t index,
                          const FileFormatProperties& properties, const std::string& moduleLabel,
                          const std::string& deviceType) {
  switch (properties.format) {
  case FileFormatProperties::kMat:
    if (properties.streamingSeries()) {
      // Every chunk of a series becomes a file of its own, numbered on across the series.
      CoreNodeTree copy;
      copyEveryNode(tree, copy);
      for (const CoreNodeTree& part : splitTreeByChunk(copy)) {
        MATInterfaceWrapper writer(target, name, index, runningCount_);
        runningCount_ += writer.save(part);
      }
    } else {
      MATInterfaceWrapper writer(target, name, index, runningCount_);
      runningCount_ += writer.save(tree);
    }
    return;
  case FileFormatProperties::kCsv: {
    CSVInterfaceWrapper writer(target, name, index, runningCount_, properties.csvSeparator, false);
    uint64_t chunks = 0;
    try {
      chunks = writer.save(tree, properties.csvLocale);
    } catch (const UnknownCsvLocale& error) {
      if (properties.csvLocaleParameter.empty()) throw;
      throw UnknownCsvLocale(std::string(error.what()) + " in " + properties.csvLocaleParameter);
    }
    writer.finalize();
    runningCount_ += chunks;
    return;
  }
  case FileFormatProperties::kZView: {
    ZViewInterfaceWrapper writer(target, name, index, !properties.streamingSeries());
    runningCount_ += WriteNodeToZView::write(writer, tree);
    if (writer.chunksWritten() == 0 && holdsChunks(tree)) failNothingWritten("ZView", "impedance samples and sweeps");
    return;
  }
  case FileFormatProperties::kSxm: {
    SxmInterfaceWrapper writer(target, name, index, runningCount_);
    runningCount_ += writer.save(tree);
    if (writer.imagesWritten() == 0 && holdsChunks(tree)) failNothingWritten("SXM", "images of grid data");
    return;
  }
  case FileFormatProperties::kHdf5: {
    HDF5InterfaceWrapper writer(target, name, index, moduleLabel, deviceType, runningCount_,
                                properties.streamingSeries(), properties.passFileCounter);
    runningCount_ += writer.save(tree);
    return;
  }
  default: VEXAL_THROW(QVAPIException("Invalid file format: " + printfText("%d.", properties.format)));
  }
}

void copyEveryNode(const CoreNodeTree& from, CoreNodeTree& into) {
  for (const auto& [path, node] : from) {
    if (!node) continue;
    std::shared_ptr<qvNode>& target = into[path];
    if (!target) target = node->cloneEmpty();
    node->copyTo(*target, node->chunkCount());
  }
}

std::vector<CoreNodeTree> splitTreeByChunk(CoreNodeTree& tree) {
  std::vector<CoreNodeTree> parts;
  for (auto& [path, node] : tree) {
    if (!node) continue;
    for (std::size_t k = 0; node->chunkCount() > 0; ++k) {
      if (parts.size() < k + 1) parts.emplace_back();
      std::shared_ptr<qvNode> piece = node->cloneEmpty();
      parts[k][path] = piece;
      piece->growBy(1);
      piece->setLastChunkHeader(node->lastChunkHeader());
      node->moveFirstChunkData(*piece);
    }
  }
  return parts;
}

}  // namespace vexal
