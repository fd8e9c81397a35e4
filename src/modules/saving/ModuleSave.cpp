#include "modules/saving/ModuleSave.h"

#include "fileformats/common/SaveFileNames.h"
#include "fileformats/csv/CsvLine.h"
#include "fileformats/saving/FileFormatProperties.h"
#include "fileformats/saving/SaveBackground.h"
#include "fileformats/saving/SaveInterface.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/Utf8Text.h"
#include "modules/framework/CoreModuleImpl.h"

namespace vexal::detail {

namespace {
std::string quotedValue(const std::string& text);
}  // namespace

bool holdsData(const CoreNodeTree& results) {
  for (const auto& entry : results)
    if (entry.second->chunkCount() > 0) return true;
  return false;
}

ModuleSave::ModuleSave(CoreModuleImpl& owner, std::shared_ptr<SaveBackground> saveBackground, std::string fileName,
                       std::string moduleLabel, std::function<bool()> holdsResults)
    : owner_(owner),
      holdsResults_(std::move(holdsResults)),
      saveBackground_(std::move(saveBackground)),
      settlement_(std::make_shared<Settlement>()),
      fileName_(std::move(fileName)),
      moduleLabel_(std::move(moduleLabel)) {
  settlement_->save = this;
  // "save/save" goes back to 0 in the module's step once the saver has written every job; after the module
  // thread has ended, the saver's thread does it.
  saveBackground_->afterEachJob([settlement = settlement_, wake = owner_.wake_] {
    wake->raise();
    const std::lock_guard<std::mutex> lock(settlement->mutex);
    if (settlement->save != nullptr && settlement->save->threadEnded_) settlement->save->settleLocked();
  });
  saveBackground_->awaitOwnerOnStop();
  ModuleParameterRegistry& parameters = owner_.parameters();
  parameters.bound("save/fileformat", fileFormat_, {.limits = {0, 4}, .flags = kParamSettable | kParamChoicesOnly});
  parameters.bound("save/directory", owner_.mutableDirectory(), {.onChange = [this] { owner_.resetAfterSaves(); }});
  fileNameParam_ = parameters.bound("save/filename", fileName_, {.onChange = [this] { onFileNameChanged(); }});
  csvSeparatorParam_ =
      parameters.bound("save/csvseparator", csvSeparator_, {.onChange = [this] { onCsvSeparatorChanged(); }});
  csvLocaleParam_ = parameters.bound("save/csvlocale", csvLocale_, {.onChange = [this] { onCsvLocaleChanged(); }});
  saveParam_ = parameters.unbound<int64_t>("save/save", 0, {.limits = {0, 1}, .onChange = [this] { onSaveChanged(); }});
  parameters.bound("save/saveonread", saveOnReadEnabled_, {.limits = {0, 1}});
  owner_.saveRequest_ = [this](const std::string& fileName) { takeRequest(fileName); };
  owner_.saveThreadEnded_ = [this](bool ended) { onThreadEnded(ended); };
}

ModuleSave::~ModuleSave() {
  owner_.saveRequest_ = nullptr;
  owner_.saveThreadEnded_ = nullptr;
  const std::lock_guard<std::mutex> lock(settlement_->mutex);
  settlement_->save = nullptr;
}

void ModuleSave::onThreadEnded(bool ended) {
  {
    const std::lock_guard<std::mutex> lock(settlement_->mutex);
    threadEnded_ = ended;
    if (ended) settleLocked();
  }
  saveBackground_->ownerThreadEnded(ended);
}

void ModuleSave::settleLocked() {
  if (!requestedSaves_.empty() || saveBackground_->pendingCount() > 0) return;
  // A save that failed ends like one that succeeded, and its failure goes to the caller's next call. It is
  // kept before "save/save" falls to 0: a caller that sees the 0 finds the failure at its next call, and
  // its next 1 is a new request.
  std::string failedName;
  if (std::exception_ptr failure = saveBackground_->takeFailure(&failedName)) {
    // Raised by a later call, it must not pass for that call's own.
    try {
      std::rethrow_exception(failure);
    } catch (QVException& e) {
      e.appendToMessage(" This is the failure of an earlier save " + quotedValue(failedName) + " in the " +
                        owner_.moduleName() + " module, written after its call had returned.");
    } catch (...) {
    }
    owner_.keepSaveFailure(failure);
  }
  if (!saveIdle_.exchange(true)) saveParam_->setQuiet(0);
}

namespace {

/// The file name as "save/filename" takes it: the user's characters ("R&D" stays "R&D"), without what
/// would take a file out of its folder.
std::string cleanFileName(std::string fileName) {
  sanitizeFileName(fileName);
  return fileName;
}

}  // namespace

namespace {

/// The locale of CSV numbers of that name; the classic one for a name the system does not know, which a
/// save refuses by itself.
std::locale csvNumbersLocale(const std::string& name) {
  try {
    return std::locale(name.c_str());
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

/// A text of a parameter as a message quotes it: a line end or tab as its escape, a byte that is no
/// UTF-8 escaped.
std::string quotedValue(const std::string& text) {
  std::string quoted = "'";
  for (const char c : escapeInvalidUtf8(text)) {
    if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

void ModuleSave::onCsvSeparatorChanged() {
  const std::string fault = csvSeparatorFault(csvSeparator_, csvNumbersLocale(csvLocale_));
  if (fault.empty()) {
    acceptedCsvSeparator_ = csvSeparator_;
    return;
  }
  // Refused as a choice outside "save/fileformat" is: the separator in effect stays.
  const std::string refused = csvSeparator_;
  csvSeparatorParam_.setSilent(acceptedCsvSeparator_);
  VEXAL_THROW(QVAPIException("Module parameter " + owner_.parameterRoot() + csvSeparatorParam_->path() + " refuses " +
                             quotedValue(refused) + ": " + fault + "."));
}

void ModuleSave::onCsvLocaleChanged() {
  const std::string fault = csvSeparatorFault(csvSeparator_, csvNumbersLocale(csvLocale_));
  if (fault.empty()) {
    acceptedCsvLocale_ = csvLocale_;
    return;
  }
  const std::string refused = csvLocale_;
  csvLocaleParam_.setSilent(acceptedCsvLocale_);
  VEXAL_THROW(QVAPIException("Module parameter " + owner_.parameterRoot() + csvLocaleParam_->path() + " refuses " +
                             quotedValue(refused) + ": in the separator " + quotedValue(csvSeparator_) + " of " +
                             owner_.parameterRoot() + csvSeparatorParam_->path() + ", " + fault + "."));
}

void ModuleSave::onFileNameChanged() {
  fileName_ = cleanFileName(fileName_);
  if (fileName_ != fileNameParam_.value()) fileNameParam_.set(fileName_);
  owner_.resetAfterSaves();
}

void ModuleSave::onSaveChanged() {
  const int64_t value = saveParam_.value();
  if (value == 0) {
    // A 0 cancels no request already made: it only lets the next 1 count as a new request.
    const std::lock_guard<std::mutex> lock(settlement_->mutex);
    if (requestedSaves_.empty()) saveIdle_.store(true);
    return;
  }
  if (!holdsResults_()) VEXAL_THROW(nothingToSave());
  refuseLongName(fileName_);
  const std::lock_guard<std::mutex> lock(settlement_->mutex);
  requestedSaves_.push_back(fileName_);
  saveIdle_.store(false);
}

void ModuleSave::takeRequest(const std::string& fileName) {
  if (!holdsResults_()) VEXAL_THROW(nothingToSave());
  refuseLongName(fileName);
  {
    const std::lock_guard<std::mutex> lock(settlement_->mutex);
    requestedSaves_.push_back(cleanFileName(fileName));
  }
  saveIdle_.store(false);
  saveParam_->setQuiet(1);
  // Queued at once with the results held now; the name's change below resets a running measurement
  // only after that.
  owner_.serveSaves();
  fileNameParam_.set(fileName);
}

void ModuleSave::refuseLongName(const std::string& fileName) {
  // The longest name a save makes of the user's: its data file in MAT or HDF5, its folder in the other
  // formats, whose files are named after the nodes.
  const std::string name = cleanFileName(fileName);
  const std::string longest = fileFormat_ == FileFormatProperties::kMat    ? makeIndexedFileName(name, 0, "mat")
                              : fileFormat_ == FileFormatProperties::kHdf5 ? makeIndexedFileName(name, 0, "h5")
                                                                           : makeIndexedDirectoryName(name, 0);
  if (longest.size() <= kNameMax) return;
  // The saves asked for before stay; "save/save" set to 1 for this one falls back when none is outstanding.
  if (saveIdle_.load()) saveParam_->setQuiet(0);
  VEXAL_THROW(QVAPIException("Cannot save as " + quotedValue(fileName) + ": it makes a file or folder name of " +
                             std::to_string(longest.size()) + " bytes, more than the " + std::to_string(kNameMax) +
                             " bytes a file system takes for a name. Nothing was saved."));
}

QVAPIException ModuleSave::nothingToSave() {
  {
    const std::lock_guard<std::mutex> lock(settlement_->mutex);
    requestedSaves_.clear();
  }
  saveIdle_.store(true);
  saveParam_->setQuiet(0);
  const std::string text = "Nothing to save: the " + owner_.moduleName() +
                           " module holds no results (a read takes the results of a finished measurement).";
  VEXAL_LOG(warning) << text;
  return QVAPIException(text);
}

void ModuleSave::queueResults(const CoreNodeTree& results, const std::string& fileName, const std::string& deviceType) {
  resultCopy_.clear();
  // Node by node: a result tree whose nodes hold different numbers of chunks is saved too, instead of
  // failing on the module thread.
  copyEveryNode(results, resultCopy_);
  FileFormatProperties properties(fileFormat_, csvSeparator_, csvLocale_, owner_.directory());
  properties.csvLocaleParameter = owner_.parameterRoot() + csvLocaleParam_->path();
  saveBackground_->enqueue(resultCopy_, fileName, properties, moduleLabel_, deviceType);
}

void ModuleSave::processSaveRequest(const CoreNodeTree& results, const std::string& deviceType) {
  bool requested = false;
  {
    const std::lock_guard<std::mutex> lock(settlement_->mutex);
    requested = !requestedSaves_.empty();
  }
  if (requested && !holdsData(results)) {
    // Taken since the request was made (a reader of a finished measurement): the next call learns it.
    try {
      VEXAL_THROW(nothingToSave());
    } catch (...) {
      owner_.keepPendingException(std::current_exception());
    }
  }
  const std::lock_guard<std::mutex> lock(settlement_->mutex);
  for (const std::string& fileName : requestedSaves_) queueResults(results, fileName, deviceType);
  requestedSaves_.clear();
  settleLocked();
}

void ModuleSave::saveOnRead(const CoreNodeTree& results, const std::string& deviceType) {
  if (!saveOnReadEnabled_) return;
  saveParam_->setQuiet(1);
  saveIdle_.store(false);
  queueResults(results, fileName_, deviceType);
}

void ModuleSave::save(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                      const std::string& deviceType) {
  if (!properties.streamingSeries() && !saveIdle_.load()) return;
  FileFormatProperties inDirectory = properties;
  inDirectory.directory = owner_.directory();
  saveBackground_->enqueueLimited(tree, fileName, inDirectory, moduleLabel_, deviceType);
  saveIdle_.store(false);
}

}  // namespace vexal::detail
