#include "modules/saving/ModuleSave.h"

#include "fileformats/saving/FileFormatProperties.h"
#include "fileformats/saving/SaveBackground.h"
#include "fileformats/saving/SaveInterface.h"
#include "foundation/utilities/CharacterReferences.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/framework/ModuleParamNumeric.h"
#include "modules/framework/ModuleParamString.h"

namespace vexal::detail {

ModuleSave::ModuleSave(CoreModuleImpl& owner, std::shared_ptr<SaveBackground> saveBackground, std::string fileName,
                       std::string moduleLabel)
    : owner_(owner),
      saveBackground_(std::move(saveBackground)),
      fileName_(std::move(fileName)),
      moduleLabel_(std::move(moduleLabel)) {
  std::mutex& mutex = owner_.parameterMutex();
  fileFormatParam_ = std::make_shared<ModuleParamInt>(
      mutex, "save/fileformat", 0, std::make_unique<ModuleValueIntRef<int>>(&fileFormat_), ModuleParamBase::Callback(),
      ModuleParamLimits<int64_t>(0, 4), kParamSettable);
  directoryParam_ = std::make_shared<ModuleParamString>(
      mutex, "save/directory", owner_.directory(),
      std::make_unique<ModuleValueRef<std::string>>(&owner_.mutableDirectory()),
      [this] { owner_.resetStateIfRunning(); }, kParamSettable);
  fileNameParam_ = std::make_shared<ModuleParamString>(
      mutex, "save/filename", fileName_, std::make_unique<ModuleValueRef<std::string>>(&fileName_),
      [this] { onFileNameChanged(); }, kParamSettable);
  csvSeparatorParam_ = std::make_shared<ModuleParamString>(
      mutex, "save/csvseparator", csvSeparator_, std::make_unique<ModuleValueRef<std::string>>(&csvSeparator_),
      ModuleParamBase::Callback(), kParamSettable);
  csvLocaleParam_ = std::make_shared<ModuleParamString>(mutex, "save/csvlocale", csvLocale_,
                                                        std::make_unique<ModuleValueRef<std::string>>(&csvLocale_),
                                                        ModuleParamBase::Callback(), kParamSettable);
  saveParam_ = std::make_shared<ModuleParamInt>(
      mutex, "save/save", 0, std::make_unique<ModuleValueRefVoid<int64_t>>(), [this] { onSaveChanged(); },
      ModuleParamLimits<int64_t>(0, 1), kParamSettable);
  saveOnReadParam_ = std::make_shared<ModuleParamInt>(
      mutex, "save/saveonread", 0, std::make_unique<ModuleValueIntRef<bool>>(&saveOnReadEnabled_),
      ModuleParamBase::Callback(), ModuleParamLimits<int64_t>(0, 1), kParamSettable);
  for (const std::shared_ptr<ModuleParamBase>& parameter : std::initializer_list<std::shared_ptr<ModuleParamBase>>{
           fileFormatParam_, directoryParam_, fileNameParam_, csvSeparatorParam_, csvLocaleParam_, saveParam_,
           saveOnReadParam_}) {
    owner_.registerParam(parameter);
  }
}

ModuleSave::~ModuleSave() = default;

void ModuleSave::onFileNameChanged() {
  escapeXml(fileName_);
  sanitizeFileName(fileName_);
  if (fileName_ != fileNameParam_->getString()) fileNameParam_->setString(fileName_);
  owner_.resetStateIfRunning();
}

void ModuleSave::onSaveChanged() {
  const int64_t value = saveParam_->getInt();
  saveRequested_ = value != 0;
  saveIdle_.store(value == 0);
}

void ModuleSave::queueResults(const CoreNodeTree& results, const std::string& deviceType) {
  resultCopy_.clear();
  // Node by node: a result tree whose nodes hold different numbers of chunks is saved too, instead of
  // failing on the module thread.
  copyEveryNode(results, resultCopy_);
  FileFormatProperties properties(fileFormat_, csvSeparator_, csvLocale_, owner_.directory());
  saveBackground_->enqueue(resultCopy_, fileName_, properties, moduleLabel_, deviceType);
}

void ModuleSave::processSaveRequest(const CoreNodeTree& results, const std::string& deviceType) {
  if (saveRequested_) {
    queueResults(results, deviceType);
    saveRequested_ = false;
  }
  if (saveBackground_->pendingCount() == 0 && !saveIdle_.exchange(true)) {
    // A save that failed leaves "save/save" at 1, so the caller sees that nothing was saved (the saver has
    // logged why); writing it again, 0 and then 1, asks for a new save.
    const uint64_t failed = saveBackground_->failedCount();
    if (failed == failuresSeen_) saveParam_->setQuiet(0);
    failuresSeen_ = failed;
  }
}

void ModuleSave::saveOnRead(const CoreNodeTree& results, const std::string& deviceType) {
  if (!saveOnReadEnabled_) return;
  saveParam_->setQuiet(1);
  saveIdle_.store(false);
  queueResults(results, deviceType);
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
