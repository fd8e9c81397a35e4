// The "save/..." parameters of a saving module and the save jobs they make for its background saver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "modules/framework/ParamHandle.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {
class SaveBackground;
struct FileFormatProperties;
}  // namespace vexal

namespace vexal::detail {

class CoreModuleImpl;

/// Whether some node of the results holds a chunk: something to save.
bool holdsData(const CoreNodeTree& results);

/// What a saving module (sweeper, zoom FFT, data acquisition, recorder, scope) keeps for saving: the seven
/// parameters "save/fileformat", "save/directory", "save/filename", "save/csvseparator", "save/csvlocale",
/// "save/save" and "save/saveonread", registered on the module, and the module's background saver. A save
/// request ("save/save" set to 1, or a read while "save/saveonread" is 1) copies the module's results into
/// the saver's queue; "save/save" reads 1 until the saver has nothing left, then 0, also when a save
/// failed: the failure is then raised by the caller's next call to the module, and a new request saves
/// again. A save request while the module holds no results fails with a warning, instead of writing nothing
/// silently. The saves asked for outlive the module thread: whatever ends it (a lost connection, a failure, a
/// stop), the module queues them with the results it holds as the thread ends, and once the saver has
/// written them "save/save" falls to 0 and a failure among them is kept for the caller's next call; a stop
/// waits (within the saver's bound) until they are written. Requests and parameters are served on the module
/// thread; the saver's thread settles "save/save" after a thread that has ended.
class ModuleSave {
 public:
  /// Registers the seven parameters on `owner`; "save/directory" is bound to the owner's save directory.
  /// `holdsResults` tells, on the owner's thread, whether the owner has results to save.
  ModuleSave(CoreModuleImpl& owner, std::shared_ptr<SaveBackground> saveBackground, std::string fileName,
             std::string moduleLabel, std::function<bool()> holdsResults);
  ~ModuleSave();
  ModuleSave(const ModuleSave&) = delete;
  ModuleSave& operator=(const ModuleSave&) = delete;

  /// The service of a module's `save(fileName)` (the owner's `save` has it run on the module thread, or on
  /// the caller's once the thread has ended): queues a job with the results held now, under the file name
  /// given, "save/save" reads 1, and then the name becomes "save/filename" (whose change resets a running
  /// measurement after the job took its results). Nothing to save fails. Each call makes a job of its own,
  /// also while an earlier one is still being written.
  void takeRequest(const std::string& fileName);
  /// Once per step of the owner, after its measurement work: queues a requested save, and once the saver has
  /// no job left, keeps the first failure among its jobs for the caller's next call and sets "save/save"
  /// back to 0.
  void processSaveRequest(const CoreNodeTree& results, const std::string& deviceType);
  /// When a reader fetches the results: with "save/saveonread" 1, queues them and sets "save/save" to 1.
  void saveOnRead(const CoreNodeTree& results, const std::string& deviceType);
  /// Saves a caller's tree in the given mode; in modes 0 and 1 only when no earlier save is outstanding.
  void save(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
            const std::string& deviceType);
  /// The saver, which the owner adds as a child of its thread when that starts.
  std::shared_ptr<SaveBackground> getSaveBackground() const { return saveBackground_; }

 private:
  /// What the saver's thread reaches of this object, which may go before the saver does.
  struct Settlement {
    std::mutex mutex;
    ModuleSave* save = nullptr;
  };

  /// The owner's thread has ended (after its last queue of the saves asked for) or starts again.
  void onThreadEnded(bool ended);
  /// "save/save" back to 0, and the first failure kept for the caller, once the saver has nothing left and
  /// no request waits to be queued. Under the settlement's lock.
  void settleLocked();
  void onFileNameChanged();
  /// A separator that cannot separate the fields of the CSV files, in the numbers of "save/csvlocale"
  /// (`csvSeparatorFault`), is refused; so is a locale in whose numbers the separator would be ambiguous.
  /// The value in effect stays.
  void onCsvSeparatorChanged();
  void onCsvLocaleChanged();
  void onSaveChanged();
  void queueResults(const CoreNodeTree& results, const std::string& fileName, const std::string& deviceType);
  /// A save with nothing to save: "save/save" goes back to 0, a warning is logged, and the text of the
  /// returned failure is the one the caller receives.
  QVAPIException nothingToSave();
  /// A save whose file or folder name, made of `fileName` in the format in effect, would be longer than a
  /// file system takes is refused by its own call, as one with nothing to save is, instead of failing in
  /// the background.
  void refuseLongName(const std::string& fileName);

  /// The longest name of a file or folder that common file systems take, in bytes.
  static constexpr std::size_t kNameMax = 255;

  CoreModuleImpl& owner_;
  std::function<bool()> holdsResults_;
  CoreNodeTree resultCopy_;
  std::shared_ptr<SaveBackground> saveBackground_;
  // The file names of the save requests made since the module thread last looked: one job each, so a
  // request followed quickly by another under a new name is not lost.
  std::vector<std::string> requestedSaves_;
  std::atomic<bool> saveIdle_{true};
  /// The owner's thread has ended: the saver's thread settles "save/save" after each job. Under the
  /// settlement's lock, which also guards `requestedSaves_` and the settling.
  bool threadEnded_ = false;
  std::shared_ptr<Settlement> settlement_;
  // Bound to the parameters below, which read their initial values from them.
  bool saveOnReadEnabled_ = false;
  int fileFormat_ = 0;
  std::string fileName_;
  std::string moduleLabel_;
  std::string csvSeparator_ = ";";
  std::string csvLocale_ = "C";
  std::string acceptedCsvSeparator_ = csvSeparator_;
  std::string acceptedCsvLocale_ = csvLocale_;
  StringParam fileNameParam_;
  StringParam csvSeparatorParam_;
  StringParam csvLocaleParam_;
  IntParam saveParam_;
};

}  // namespace vexal::detail
