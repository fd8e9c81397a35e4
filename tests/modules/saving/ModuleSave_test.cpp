// The save parameters of a module and its background saver, end to end over the simulated data server.
#include <gtest/gtest.h>

#include <filesystem>

#include "fileformats/support/TestFiles.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/saving/support/SavingTestModule.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::folderEntries;

class ModuleSaveTest : public test::ModuleSessionFixture {
 protected:
  void SetUp() override {
    ModuleSessionFixture::SetUp();
    test::registerSavingTestModuleKind();
    saver_ = makeModuleByName(*session_, test::SavingTestModuleImpl::kName);
    session_->setModuleString(saver_, "save/directory", target_.path().string());
  }

  // Sets "save/save" to 1 and waits until the module reports it back at 0.
  void saveAndWait() {
    session_->setModuleInt(saver_, "save/save", 1);
    ASSERT_TRUE(eventually([&] { return session_->getModuleInt(saver_, "save/save") == 0; }));
  }

  testing::TempDirectory target_;
  uint64_t saver_ = 0;
};

TEST_F(ModuleSaveTest, SavesInEveryTextFormatIntoNumberedDirectoriesAndReturnsToZero) {
  EXPECT_EQ(session_->getModuleString(saver_, "save/filename"), "savingTestModule");
  EXPECT_EQ(session_->getModuleString(saver_, "save/csvseparator"), ";");
  EXPECT_EQ(session_->getModuleString(saver_, "save/csvlocale"), "C");
  session_->setModuleString(saver_, "save/filename", "run");

  session_->setModuleString(saver_, "save/fileformat", "csv");
  EXPECT_EQ(session_->getModuleInt(saver_, "save/fileformat"), 1);
  saveAndWait();
  EXPECT_EQ(folderEntries(target_.path() / "run_000"),
            (std::vector<std::string>{"dev8_demods_0_sample_00000.csv", "dev8_demods_0_sample_header_00000.csv",
                                      "dev8_imps_0_sample_00000.csv", "dev8_imps_0_sample_header_00000.csv",
                                      "structure.xml"}));

  session_->setModuleString(saver_, "save/fileformat", "sxm");
  saveAndWait();
  EXPECT_EQ(folderEntries(target_.path() / "run_001"),
            (std::vector<std::string>{"dev8_demods_0_sample_00000.sxm", "dev8_imps_0_sample_00000.sxm"}));

  session_->setModuleString(saver_, "save/fileformat", "zview");
  saveAndWait();
  EXPECT_EQ(folderEntries(target_.path() / "run_002"), (std::vector<std::string>{"dev8_imps_0_sample_00000.txt"}));

  session_->setModuleInt(saver_, "save/fileformat", 0);
  saveAndWait();
  EXPECT_EQ(folderEntries(target_.path() / "run_003"), (std::vector<std::string>{"run_00000.mat"}));
  session_->setModuleInt(saver_, "save/fileformat", 7);
  EXPECT_EQ(session_->getModuleInt(saver_, "save/fileformat"), 4);
  saveAndWait();
  EXPECT_EQ(folderEntries(target_.path() / "run_004"), (std::vector<std::string>{"run_00000.h5"}));
}

TEST_F(ModuleSaveTest, SeparatorAndLocaleReachTheCsvFiles) {
  session_->setModuleString(saver_, "save/fileformat", "csv");
  session_->setModuleString(saver_, "save/csvseparator", ",");
  session_->setModuleString(saver_, "save/csvlocale", "C.utf8");
  saveAndWait();
  const std::string file =
      testing::readFile(target_.path() / "savingTestModule_000" / "dev8_demods_0_sample_00000.csv");
  EXPECT_EQ(file.substr(0, 58), "chunk,timestamp,x,y,freq,phase,dio,trigger,auxin0,auxin1\r\n");
}

TEST_F(ModuleSaveTest, FileNamesAreCleanedWhenSet) {
  session_->setModuleString(saver_, "save/filename", "../x/y");
  EXPECT_EQ(session_->getModuleString(saver_, "save/filename"), "xy");
  session_->setModuleString(saver_, "save/filename", "a&b");
  EXPECT_EQ(session_->getModuleString(saver_, "save/filename"), "a&amp;b");
  session_->setModuleString(saver_, "save/fileformat", "csv");
  saveAndWait();
  EXPECT_EQ(folderEntries(target_.path()), (std::vector<std::string>{"a&amp;b_000"}));
}

TEST_F(ModuleSaveTest, EveryReadSavesWhenSaveOnReadIsSet) {
  session_->setModuleString(saver_, "save/fileformat", "csv");
  session_->setModuleInt(saver_, "save/saveonread", 1);
  for (int k = 0; k < 2; ++k) {
    CoreNodeTree results;
    session_->readModule(saver_, "");
    ASSERT_TRUE(eventually([&] { return session_->getModuleInt(saver_, "save/save") == 0; }));
  }
  EXPECT_EQ(folderEntries(target_.path()), (std::vector<std::string>{"savingTestModule_000", "savingTestModule_001"}));
  // Only the device nodes are saved.
  EXPECT_EQ(folderEntries(target_.path() / "savingTestModule_001").size(), 5u);
}

TEST_F(ModuleSaveTest, AFailedSaveIsReportedAndStillReturnsToZero) {
  test::LogCapture log;
  session_->setModuleString(saver_, "save/fileformat", "csv");
  session_->setModuleString(saver_, "save/csvlocale", "xx_YY.nowhere");
  saveAndWait();
  EXPECT_EQ(log.count("bad locale name 'xx_YY.nowhere'"), 1u);
  EXPECT_EQ(folderEntries(target_.path()), std::vector<std::string>{});
  // The module saves again.
  session_->setModuleString(saver_, "save/csvlocale", "C");
  saveAndWait();
  EXPECT_EQ(folderEntries(target_.path()), (std::vector<std::string>{"savingTestModule_000"}));
}

}  // namespace
}  // namespace vexal
