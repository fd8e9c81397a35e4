// The save parameters of a module and its background saver, end to end over the simulated data server.
#include <gtest/gtest.h>

#include <filesystem>

#include "fileformats/support/TestFiles.h"
#include "modules/framework/support/ModuleSessionFixture.h"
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
    saver = session->makeModuleByName(test::SavingTestModuleImpl::kName);
    session->setModuleString(saver, "save/directory", target.path().string());
  }

  // Sets "save/save" to 1 and waits until the module reports it back at 0.
  void saveAndWait() {
    session->setModuleInt(saver, "save/save", 1);
    ASSERT_TRUE(eventually([&] { return session->getModuleInt(saver, "save/save") == 0; }));
  }

  testing::TempDirectory target;
  uint64_t saver = 0;
};

TEST_F(ModuleSaveTest, SavesInEveryTextFormatIntoNumberedDirectoriesAndReturnsToZero) {
  EXPECT_EQ(session->getModuleString(saver, "save/filename"), "savingTestModule");
  EXPECT_EQ(session->getModuleString(saver, "save/csvseparator"), ";");
  EXPECT_EQ(session->getModuleString(saver, "save/csvlocale"), "C");
  session->setModuleString(saver, "save/filename", "run");

  session->setModuleString(saver, "save/fileformat", "csv");
  EXPECT_EQ(session->getModuleInt(saver, "save/fileformat"), 1);
  saveAndWait();
  EXPECT_EQ(folderEntries(target.path() / "run_000"),
            (std::vector<std::string>{"dev8_demods_0_sample_00000.csv", "dev8_demods_0_sample_header_00000.csv",
                                      "dev8_imps_0_sample_00000.csv", "dev8_imps_0_sample_header_00000.csv",
                                      "structure.xml"}));

  session->setModuleString(saver, "save/fileformat", "sxm");
  saveAndWait();
  EXPECT_EQ(folderEntries(target.path() / "run_001"),
            (std::vector<std::string>{"dev8_demods_0_sample_00000.sxm", "dev8_imps_0_sample_00000.sxm"}));

  session->setModuleString(saver, "save/fileformat", "zview");
  saveAndWait();
  EXPECT_EQ(folderEntries(target.path() / "run_002"), (std::vector<std::string>{"dev8_imps_0_sample_00000.txt"}));

  session->setModuleInt(saver, "save/fileformat", 0);
  saveAndWait();
  EXPECT_EQ(folderEntries(target.path() / "run_003"), (std::vector<std::string>{"run_00000.mat"}));
  session->setModuleInt(saver, "save/fileformat", 7);
  EXPECT_EQ(session->getModuleInt(saver, "save/fileformat"), 4);
  saveAndWait();
  EXPECT_EQ(folderEntries(target.path() / "run_004"), (std::vector<std::string>{"run_00000.h5"}));
}

TEST_F(ModuleSaveTest, SeparatorAndLocaleReachTheCsvFiles) {
  session->setModuleString(saver, "save/fileformat", "csv");
  session->setModuleString(saver, "save/csvseparator", ",");
  session->setModuleString(saver, "save/csvlocale", "C.utf8");
  saveAndWait();
  const std::string file = testing::readFile(target.path() / "savingTestModule_000" / "dev8_demods_0_sample_00000.csv");
  EXPECT_EQ(file.substr(0, 58), "chunk,timestamp,x,y,freq,phase,dio,trigger,auxin0,auxin1\r\n");
}

TEST_F(ModuleSaveTest, FileNamesAreCleanedWhenSet) {
  session->setModuleString(saver, "save/filename", "../x/y");
  EXPECT_EQ(session->getModuleString(saver, "save/filename"), "xy");
  session->setModuleString(saver, "save/filename", "a&b");
  EXPECT_EQ(session->getModuleString(saver, "save/filename"), "a&amp;b");
  session->setModuleString(saver, "save/fileformat", "csv");
  saveAndWait();
  EXPECT_EQ(folderEntries(target.path()), (std::vector<std::string>{"a&amp;b_000"}));
}

TEST_F(ModuleSaveTest, EveryReadSavesWhenSaveOnReadIsSet) {
  session->setModuleString(saver, "save/fileformat", "csv");
  session->setModuleInt(saver, "save/saveonread", 1);
  for (int k = 0; k < 2; ++k) {
    CoreNodeTree results;
    session->readModule(saver, "");
    ASSERT_TRUE(eventually([&] { return session->getModuleInt(saver, "save/save") == 0; }));
  }
  EXPECT_EQ(folderEntries(target.path()), (std::vector<std::string>{"savingTestModule_000", "savingTestModule_001"}));
  // Only the device nodes are saved.
  EXPECT_EQ(folderEntries(target.path() / "savingTestModule_001").size(), 5u);
}

TEST_F(ModuleSaveTest, AFailedSaveIsReportedAndStillReturnsToZero) {
  test::LogCapture log;
  session->setModuleString(saver, "save/fileformat", "csv");
  session->setModuleString(saver, "save/csvlocale", "xx_YY.nowhere");
  saveAndWait();
  EXPECT_EQ(log.count("bad locale name 'xx_YY.nowhere'"), 1u);
  EXPECT_EQ(folderEntries(target.path()), std::vector<std::string>{});
  // The module saves again.
  session->setModuleString(saver, "save/csvlocale", "C");
  saveAndWait();
  EXPECT_EQ(folderEntries(target.path()), (std::vector<std::string>{"savingTestModule_000"}));
}

}  // namespace
}  // namespace vexal
