// The save parameters of a module and its background saver, end to end over the simulated data server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/make_shared.hpp>

#include "fileformats/support/TestFiles.h"
#include "foundation/logging/LoggingCore.h"
#include "foundation/threading/Runnable.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/saving/support/SavingTestModule.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ReadOnlyFolder.h"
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
  // A number that names no format is refused: clamped, it would pick one the caller did not ask for.
  EXPECT_THROW(session_->setModuleInt(saver_, "save/fileformat", 7), QVAPIException);
  EXPECT_EQ(session_->getModuleInt(saver_, "save/fileformat"), 0);
  session_->setModuleInt(saver_, "save/fileformat", 4);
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

TEST_F(ModuleSaveTest, ASeparatorThatCouldBePartOfANumberOrEndALineIsRefusedAndTheOneInEffectStays) {
  // The failure of a setting reaches the caller at the next call.
  const auto refusal = [&]() -> std::string {
    std::string failure;
    EXPECT_TRUE(eventually([&] {
      try {
        session_->getModuleString(saver_, "save/csvseparator");
        return false;
      } catch (const QVException& error) {
        failure = error.what();
        return true;
      }
    }));
    return failure;
  };
  const std::string parameter = "Module parameter savingTestModule/save/csvseparator refuses ";
  const struct {
    std::string separator;
    std::string message;
  } cases[] = {
      {".", parameter + "'.': '.' can be part of a number."},
      {"5", parameter + "'5': '5' can be part of a number."},
      {"e", parameter + "'e': 'e' can be part of a number."},
      {"-", parameter + "'-': '-' can be part of a number."},
      {"+", parameter + "'+': '+' can be part of a number."},
      {"", parameter + "'': an empty separator runs the fields together."},
      {"\n", parameter + "'\\n': '\\n' ends a line."},
      {"\t\r", parameter + "'\\t\\r': '\\r' ends a line."},
      {"\"", parameter + "'\"': '\"' encloses texts."},
  };
  session_->setModuleString(saver_, "save/csvseparator", "|");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.separator);
    session_->setModuleString(saver_, "save/csvseparator", c.separator);
    EXPECT_EQ(refusal(), c.message);
    EXPECT_EQ(session_->getModuleString(saver_, "save/csvseparator"), "|");
  }
  // The files are written with the separator in effect.
  session_->setModuleString(saver_, "save/csvseparator", ",");
  session_->setModuleString(saver_, "save/fileformat", "csv");
  saveAndWait();
  const std::string file =
      testing::readFile(target_.path() / "savingTestModule_000" / "dev8_demods_0_sample_00000.csv");
  EXPECT_EQ(file.substr(0, 58), "chunk,timestamp,x,y,freq,phase,dio,trigger,auxin0,auxin1\r\n");
}

TEST_F(ModuleSaveTest, FileNamesKeepTheUsersCharactersAndStayInTheFolder) {
  // Only what would take the files out of the folder goes; "&", "<", ">" and references are the user's text.
  const struct {
    const char* name;
    const char* kept;  // "save/filename", the folder's name and the file's
  } cases[] = {
      {"R&D", "R&D"},   {"a<b>c", "a<b>c"}, {"x&amp;y", "x&amp;y"}, {"&#65;&#x2F;", "&#65;&#x2F;"},
      {"../x/y", "xy"}, {"..\\z", "z"},
  };
  session_->setModuleString(saver_, "save/fileformat", "hdf5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->setModuleString(saver_, "save/filename", c.name);
    EXPECT_EQ(session_->getModuleString(saver_, "save/filename"), c.kept);
    saveAndWait();
    EXPECT_EQ(folderEntries(target_.path() / (std::string(c.kept) + "_000")),
              (std::vector<std::string>{std::string(c.kept) + "_00000.h5"}));
  }
  EXPECT_EQ(folderEntries(target_.path()).size(), std::size(cases));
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

// What keeps a save from being written: a folder that cannot be made (a file stands in its way), a folder
// in which nothing can be created, a writer that refuses its settings (a CSV locale that does not exist).
enum class Cause { kFolderCannotBeMade, kReadOnlyFolder, kWriterRefuses };

struct FailureCase {
  const char* name;
  Cause cause;
  // The save is asked for by the module's save call, else by setting "save/save" to 1.
  bool byCall;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedModuleSave : public ModuleSaveTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void SetUp() override {
    ModuleSaveTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = target_.path() / "saves";
    session_->setModuleString(saver_, "save/filename", "run");
    switch (GetParam().cause) {
    case Cause::kFolderCannotBeMade:
      testing::writeFile(target_.path() / "afile", "not a folder");
      folder_ = target_.path() / "afile" / "saves";
      failure_ = "Could not create directory '" + folder_.string() + "'. ";
      break;
    case Cause::kReadOnlyFolder:
      fs::create_directories(folder_);
      readOnly_ = std::make_unique<testing::ReadOnlyFolder>(folder_);
      if (!readOnly_->active()) GTEST_SKIP() << "no folder here refuses new files to this user";
      failure_ = "Could not access directory '" + folder_.string() + "'.";
      break;
    case Cause::kWriterRefuses:
      session_->setModuleString(saver_, "save/fileformat", "csv");
      session_->setModuleString(saver_, "save/csvlocale", "xx_YY.nowhere");
      failure_ = "bad locale name 'xx_YY.nowhere' in savingTestModule/save/csvlocale";
      break;
    }
    session_->setModuleString(saver_, "save/directory", folder_.string());
  }

  void removeCause() {
    switch (GetParam().cause) {
    case Cause::kFolderCannotBeMade: fs::remove(target_.path() / "afile"); break;
    case Cause::kReadOnlyFolder: readOnly_->release(); break;
    case Cause::kWriterRefuses: session_->setModuleString(saver_, "save/csvlocale", "C"); break;
    }
  }

  // Asks for a save and waits until "save/save" is back at 0; the text of the failure that a call raised on
  // the way (the request itself, a read of "save/save" or the call after it), empty when none did.
  std::string saveAndAwaitItsEnd() {
    std::string failure;
    const auto raised = [&](const auto& call) {
      try {
        call();
        return false;
      } catch (const QVException& error) {
        if (failure.empty()) failure = error.what();
        return true;
      }
    };
    raised([&] {
      if (GetParam().byCall) {
        session_->saveModule(saver_, "run");
      } else {
        session_->setModuleInt(saver_, "save/save", 1);
      }
    });
    int64_t save = 1;
    EXPECT_TRUE(eventually([&] {
      return !raised([&] { save = session_->getModuleInt(saver_, "save/save"); }) && save == 0;
    })) << "\"save/save\" stays at 1";
    raised([&] { session_->getModuleInt(saver_, "save/save"); });
    return failure;
  }

  fs::path folder_;
  std::string failure_;
  std::unique_ptr<testing::ReadOnlyFolder> readOnly_;
};

TEST_P(FailedModuleSave, EndsRaisesItsFailureAtTheNextCallAndTheNextRequestIsServed) {
  test::LogCapture log;
  EXPECT_EQ(saveAndAwaitItsEnd().rfind(failure_, 0), 0u) << "the failure reaches the caller";
  EXPECT_EQ(log.count(failure_), 1u) << "and the log";
  // Asked again while the cause is there, the module says again why it cannot save.
  EXPECT_EQ(saveAndAwaitItsEnd().rfind(failure_, 0), 0u);
  removeCause();
  EXPECT_EQ(saveAndAwaitItsEnd(), "");
  EXPECT_EQ(folderEntries(folder_), (std::vector<std::string>{"run_000"}));
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedModuleSave,
                         ::testing::Values(FailureCase{"FolderCannotBeMadeBySave", Cause::kFolderCannotBeMade, false},
                                           FailureCase{"FolderCannotBeMadeByCall", Cause::kFolderCannotBeMade, true},
                                           FailureCase{"ReadOnlyFolderBySave", Cause::kReadOnlyFolder, false},
                                           FailureCase{"ReadOnlyFolderByCall", Cause::kReadOnlyFolder, true},
                                           FailureCase{"WriterRefusesBySave", Cause::kWriterRefuses, false},
                                           FailureCase{"WriterRefusesByCall", Cause::kWriterRefuses, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleSaveTest, AFolderRemovedSinceTheLastSaveIsMadeAgain) {
  const fs::path folder = target_.path() / "saves";
  session_->setModuleString(saver_, "save/directory", folder.string());
  saveAndWait();
  fs::remove_all(folder);
  saveAndWait();
  EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"savingTestModule_000"}));
}

/// Holds a thread that logs a record containing a text inside its log call until it is released, as a disk
/// that does not answer would hold it; the records of other threads pass.
class LogRecordHold {
 public:
  explicit LogRecordHold(std::string text)
      : wasEnabled_(logging::isLoggingEnabled()),
        backend_(boost::make_shared<Backend>(std::move(text))),
        sink_(boost::make_shared<boost::log::sinks::unlocked_sink<Backend>>(backend_)) {
    boost::log::core::get()->add_sink(sink_);
    logging::setLoggingEnabled(true);
  }
  ~LogRecordHold() {
    release();
    boost::log::core::get()->remove_sink(sink_);
    logging::setLoggingEnabled(wasEnabled_);
  }
  LogRecordHold(const LogRecordHold&) = delete;
  LogRecordHold& operator=(const LogRecordHold&) = delete;

  /// Whether a thread is held now.
  bool holding() const {
    std::lock_guard<std::mutex> lock(backend_->mutex);
    return backend_->held > 0;
  }
  void release() {
    std::lock_guard<std::mutex> lock(backend_->mutex);
    backend_->released = true;
    backend_->changed.notify_all();
  }

 private:
  struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
    explicit Backend(std::string text) : text(std::move(text)) {}
    void consume(const boost::log::record_view& record) {
      const auto message = boost::log::extract<std::string>("Message", record);
      if (!message || message->find(text) == std::string::npos) return;
      std::unique_lock<std::mutex> lock(mutex);
      ++held;
      changed.wait(lock, [this] { return released; });
      --held;
    }
    const std::string text;
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool released = false;
  };

  bool wasEnabled_;
  boost::shared_ptr<Backend> backend_;
  boost::shared_ptr<boost::log::sinks::unlocked_sink<Backend>> sink_;
};

TEST_F(ModuleSaveTest, AClearedModuleNamesTheSaverThatDidNotStop) {
  // The ZView writer refuses a template that is a named pipe, and the saver logs the failed job: held in
  // that log call, it does not stop when the module is cleared.
  const fs::path templates = fs::path(std::getenv("HOME")) / ".config/Tessaline/Quorvel/WebServer";
  fs::create_directories(templates);
  const fs::path pipe = templates / "savefile_template.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  LogRecordHold hold("Could not read save template " + pipe.string() + ": it is not a regular file");
  session_->setModuleString(saver_, "save/fileformat", "zview");
  session_->setModuleInt(saver_, "save/save", 1);
  ASSERT_TRUE(eventually([&] { return hold.holding(); }));

  test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  session_->clearModule(saver_);
  const auto waited = std::chrono::steady_clock::now() - start;
  std::size_t named = 0;
  for (const auto& [severity, text] : log.records()) {
    if (severity >= logging::Severity::warning && text.find("SaveBackgroundTest") != std::string::npos) ++named;
  }
  EXPECT_EQ(named, 1u) << "one record names the thread that did not stop";
  EXPECT_LT(waited, std::chrono::milliseconds(3 * threading::kDefaultJoinTimeoutMs / 2)) << "waited for it once";

  // Let go, the saver ends its failed job: it leaves no save folder behind. Later readers of the template
  // find a plain file.
  std::ofstream(templates / "plain.txt") << "${frequency}\n";
  fs::rename(templates / "plain.txt", pipe);
  hold.release();
  const fs::path directory = target_.path() / "savingTestModule_000";
  EXPECT_TRUE(eventually([&] { return !fs::exists(directory); }));
}

}  // namespace
}  // namespace vexal
