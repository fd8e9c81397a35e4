// The device settings module made by name on the simulated data server: a save and a load of a
// device round trip its settings through a file, with the order of the load's writes in the server's
// request log; the error reporting by "throwonerror"; the settings file's name; the device list.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "foundation/utilities/ExitGuard.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/tree/CoreNodeTree.h"
#include "session/ApiSession.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/NamedPipe.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

using logging::Severity;
using test::LogCapture;
using testing::eventually;
using testing::readFile;
using testing::TempDirectory;
using testing::writeFile;

/// "errortext" of a failing command that holds the whole message it raises or logs.
constexpr const char* kWholeMessage = "";

/// A command that fails on the file it finds.
struct FailingCommand {
  const char* name;
  const char* devices;
  const char* command;
  std::optional<std::string> fileContent;  // none: no file
  const char* text;                        // "errortext" afterwards; kWholeMessage: the message
  std::string message;                     // the message of the log line or the exception
};

/// Settings folder of its own, the simulated data server with the further settings of round trips
/// on two devices, a session, and one device settings module.
class DeviceSettingsTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    config_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", folder_.path().c_str());
    start({"--devices", "dev1234,dev5678", "--settings-nodes", "20"});
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    module_ = makeModuleByName(*session_, "deviceSettings");
  }
  void TearDown() override {
    session_.reset();
    stop();
  }

  std::filesystem::path defaultFile() const {
    return folder_.path() / "Tessaline/Quorvel/WebServer/setting/settings.xml";
  }

  /// Runs one command; the failure text of the module when it failed with an exception. A command
  /// that fails marks the module finished before its exception reaches the session, so a caller that
  /// expects the failure waits for the exception itself.
  std::optional<std::string> run(const std::string& command, int64_t throwOnError = 1, bool untilFailure = false) {
    try {
      session_->setModuleString(module_, "command", command);
      session_->setModuleInt(module_, "throwonerror", throwOnError);
      session_->executeModule(module_);
      std::optional<std::string> failure;
      const bool ended = eventually([&] {
        try {
          return session_->getModuleInt(module_, "finished") == 1 && !untilFailure;
        } catch (const std::exception& e) {
          failure = e.what();
          return true;
        }
      });
      EXPECT_TRUE(ended) << command << " did not finish";
      return failure;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

  std::string errorText() { return session_->getModuleString(module_, "errortext"); }

  /// Runs a load of dev1234 that fails: with "throwonerror" 1 it raises the message and the module is
  /// renewed, otherwise it raises nothing.
  void failingLoad(int64_t throwOnError, const std::string& message) {
    const std::optional<std::string> failure = run("load", throwOnError, throwOnError == 1);
    if (throwOnError == 1) {
      EXPECT_EQ(failure, message);
      renewModule("dev1234");
    } else {
      EXPECT_EQ(failure, std::nullopt);
    }
  }

  /// A new module for the devices, in the place of one whose thread ended with a failure.
  void renewModule(const std::string& devices) {
    session_->clearModule(module_);
    module_ = makeModuleByName(*session_, "deviceSettings");
    session_->setModuleString(module_, "device", devices);
  }

  /// Runs each failing command with each "throwonerror" and checks what it reports where; '@' in a text
  /// stands for the settings file.
  void expectFailures(const std::vector<FailingCommand>& cases) {
    const std::string file = defaultFile().string();
    auto withFile = [&](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, file);
      return text;
    };
    for (const auto& c : cases) {
      for (const int64_t throwOnError : {0, 1, 2}) {
        SCOPED_TRACE(std::string(c.name) + ", throwonerror " + std::to_string(throwOnError));
        std::filesystem::remove(defaultFile());
        if (c.fileContent) {
          std::filesystem::create_directories(defaultFile().parent_path());
          writeFile(defaultFile(), *c.fileContent);
        }
        session_->setModuleString(module_, "device", c.devices);
        LogCapture log;
        const std::optional<std::string> failure = run(c.command, throwOnError, throwOnError == 1);
        if (throwOnError == 1) {
          ASSERT_TRUE(failure.has_value());
          // The command's own message is caught by its handler, which reports it once more.
          const std::string handler =
              std::string(c.command) == "save" ? "Error during saving of settings" : "Error during loading of settings";
          const std::string expected = withFile(c.message);
          EXPECT_TRUE(failure->find(expected) != std::string::npos || failure->rfind(handler, 0) == 0) << *failure;
          // The module thread ended with the failure: a new module for the next case.
          session_->clearModule(module_);
          module_ = makeModuleByName(*session_, "deviceSettings");
        } else {
          EXPECT_EQ(failure, std::nullopt);
          // A failed load's text says as much as its message.
          EXPECT_EQ(errorText(), withFile(c.text == kWholeMessage ? c.message : c.text));
          bool logged = false;
          for (const auto& [severity, text] : log.records())
            logged |= severity == Severity::error && text.rfind(withFile(c.message), 0) == 0;
          EXPECT_EQ(logged, throwOnError == 0);
        }
        if (c.fileContent) {
          EXPECT_TRUE(readFile(defaultFile()) == *c.fileContent) << "the file was changed";
        }
      }
    }
  }

  boost::json::value serverValue(const std::string& path) { return control({{"cmd", "get"}, {"path", path}})["value"]; }
  void setServerValue(const std::string& path, const boost::json::value& value) {
    control({{"cmd", "set"}, {"path", path}, {"value", value}});
  }

  /// Requests of the module's session since `since`, as (name, path).
  std::vector<std::pair<std::string, std::string>> moduleRequests(int64_t since) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto log = control({{"cmd", "requests"}, {"since", since}})["requests"].as_array();
    for (const auto& entry : log) {
      const auto& request = entry.as_object();
      std::string path = request.contains("path") ? std::string(request.at("path").as_string()) : "";
      out.emplace_back(std::string(request.at("name").as_string()), path);
    }
    return out;
  }
  int64_t logLength() { return control({{"cmd", "requests"}})["next"].to_number<int64_t>(); }

  TempDirectory folder_;
  std::unique_ptr<test::ScopedEnv> config_;
  std::unique_ptr<ApiSession> session_;
  uint64_t module_ = 0;
};

TEST_F(DeviceSettingsTest, ASavedDeviceIsLoadedBackWithFeaturesOffFirstAndOneSyncAtTheEnd) {
  session_->setModuleString(module_, "device", "dev1234");
  ASSERT_EQ(run("save"), std::nullopt);
  EXPECT_EQ(errorText(), "");
  // The file of the defaults, made without setting "path" or "filename"; an independent reader takes it.
  ASSERT_TRUE(std::filesystem::exists(defaultFile()));
  EXPECT_EQ(std::system(("xmllint --noout " + defaultFile().string()).c_str()), 0);

  const std::vector<std::string> changed = {"/dev1234/demods/0/rate",
                                            "/dev1234/qas/0/thresholds/3/level",
                                            "/dev1234/sigouts/0/gain",
                                            "/dev1234/raw/awgs/0/sweeps/0/node",
                                            "/dev1234/qas/0/integration/weights/5/real",
                                            "/dev1234/qas/0/integration/weights/7/real",
                                            "/dev1234/qas/0/integration/weights/6/real",
                                            "/dev1234/extrefs/1/demodselect",
                                            "/dev1234/sigouts/0/autorange"};
  std::vector<boost::json::value> saved;
  for (const auto& path : changed) saved.push_back(serverValue(path));
  setServerValue(changed[0], 5.0);
  setServerValue(changed[1], 99.0);
  setServerValue(changed[2], boost::json::array{0.0, 3.0});
  setServerValue(changed[3], "changed  text");
  setServerValue(changed[4], boost::json::object{{"elementType", 5}, {"vector", boost::json::array{9.0}}});
  setServerValue(changed[5], boost::json::object{{"elementType", 7}, {"vector", boost::json::array{}}});
  setServerValue(changed[6], boost::json::object{{"elementType", 6}, {"vector", boost::json::array{120, 0}}});
  setServerValue(changed[7], 1);
  setServerValue(changed[8], 0);

  const int64_t since = logLength();
  ASSERT_EQ(run("load"), std::nullopt);
  EXPECT_EQ(errorText(), "");
  for (size_t k = 0; k < changed.size(); ++k) EXPECT_EQ(serverValue(changed[k]), saved[k]) << changed[k];

  // The load's writes: the features switched off come first, then a sync; the demodulator selection
  // of each reference comes before its enable; exactly one synchronous write; a sync at the end.
  const auto requests = moduleRequests(since);
  std::vector<std::pair<std::string, std::string>> writes;
  for (const auto& r : requests)
    if (r.first.rfind("set", 0) == 0 || r.first.rfind("syncSet", 0) == 0 || r.first == "vectorChunk" ||
        r.first == "sync")
      writes.push_back(r);
  ASSERT_FALSE(writes.empty());
  size_t k = 0;
  std::vector<std::string> switchedOff;
  for (; k < writes.size() && writes[k].first == "setInt"; ++k) switchedOff.push_back(writes[k].second);
  // In the order the device lists them.
  EXPECT_EQ(switchedOff,
            (std::vector<std::string>{"/dev1234/extrefs/0/enable", "/dev1234/extrefs/1/enable",
                                      "/dev1234/pids/0/enable", "/dev1234/pids/1/enable", "/dev1234/pids/2/enable",
                                      "/dev1234/pids/3/enable", "/dev1234/sigouts/0/autorange"}));
  ASSERT_LT(k, writes.size());
  EXPECT_EQ(writes[k].first, "sync");
  auto position = [&](const std::string& path) {
    for (size_t n = k + 1; n < writes.size(); ++n)
      if (writes[n].second == path) return n;
    return writes.size();
  };
  for (const char* reference : {"/dev1234/extrefs/0/", "/dev1234/extrefs/1/"}) {
    EXPECT_LT(position(std::string(reference) + "demodselect"), position(std::string(reference) + "enable"));
    EXPECT_LT(position(std::string(reference) + "enable"), writes.size());
  }
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.first.rfind("syncSet", 0) == 0; }),
            1);
  EXPECT_EQ(writes.back().first, "sync");
}

/// A value of the device element of a settings file, read by the property tree's own XML reader.
double savedValue(const std::filesystem::path& file, const std::string& elementPath) {
  boost::property_tree::ptree document;
  boost::property_tree::read_xml(file.string(), document);
  return document.get<double>("settings.deviceSettings.nodes." + elementPath);
}

TEST_F(DeviceSettingsTest, EverySaveWritesTheSettingsTheDeviceHasAtThatSave) {
  // Whatever the module did before, a save after the device changed writes the changed settings, and
  // the next module read gives them.
  TempDirectory target;
  const std::string order = "/dev1234/demods/0/order";
  const std::string rate = "/dev1234/demods/0/rate";
  // A save into a folder below a plain file reads the device and then cannot write.
  const std::string unwritable = "unwritable";
  writeFile(target.path() / "plain", "");
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> before;  // (command, file name) before the change
  } cases[] = {
      {"a save", {{"save", "first"}}},
      {"two saves", {{"save", "first"}, {"save", "first"}}},
      {"a save and a load", {{"save", "first"}, {"load", "first"}}},
      {"a save that cannot write", {{"save", unwritable}}},
      {"a save and one that cannot write", {{"save", "first"}, {"save", unwritable}}},
      {"a read not taken by a module read", {{"read", "first"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->clearModule(module_);
    module_ = makeModuleByName(*session_, "deviceSettings");
    session_->setModuleString(module_, "device", "dev1234");
    setServerValue(order, 3);
    setServerValue(rate, 1000.0);
    for (const auto& [command, file] : c.before) {
      const bool fails = file == unwritable;
      session_->setModuleString(module_, "path", (fails ? target.path() / "plain" / "folder" : target.path()).string());
      session_->setModuleString(module_, "filename", file);
      EXPECT_EQ(run(command, 2), std::nullopt);
      // A failed save leaves its reason in the text, as a failed load does.
      EXPECT_EQ(errorText(), fails ? "Error during saving of settings: Exception: Unable to write to file " +
                                         (target.path() / "plain" / "folder" / (unwritable + ".xml")).string()
                                   : "");
    }
    setServerValue(order, 7);
    setServerValue(rate, 333.0);
    ASSERT_EQ(serverValue(order), 7);
    ASSERT_EQ(serverValue(rate), 333.0);
    session_->setModuleString(module_, "path", target.path().string());
    session_->setModuleString(module_, "filename", "second");
    ASSERT_EQ(run("save"), std::nullopt);
    EXPECT_EQ(savedValue(target.path() / "second.xml", "demods.ch0.order"), 7.0);
    EXPECT_EQ(savedValue(target.path() / "second.xml", "demods.ch0.rate"), 333.0);
    CoreNodeTree tree;
    session_->readModuleInto(module_, tree);
    ASSERT_EQ(tree.count(order), 1u);
    EXPECT_EQ(tree.find(order)->second->lastValueAsDouble(), 7.0);
    EXPECT_EQ(tree.find(rate)->second->lastValueAsDouble(), 333.0);
  }
}

TEST_F(DeviceSettingsTest, ALoadThatStopsGivesTheSwitchedOffFeaturesBack) {
  session_->setModuleString(module_, "device", "dev1234");
  ASSERT_EQ(run("save"), std::nullopt);
  // The save is whole: a save cut short by an interrupt nobody asked for (a setting's flag left raised)
  // writes no device, and the load below would stop for want of one rather than at the complex write.
  ASSERT_EQ(savedValue(defaultFile(), "sigouts.ch0.autorange"), 1.0);
  // An answer to the complex write that is no answer to a write at all stops the load.
  control({{"cmd", "fault"}, {"on", "request"}, {"type", 48}, {"action", "wrong_type"}});
  ASSERT_EQ(serverValue("/dev1234/sigouts/0/autorange"), 1);
  ASSERT_TRUE(run("load", 0) == std::nullopt);
  EXPECT_EQ(errorText(),
            "Error during loading of settings: Exception: QVAPICommandException with status code: 32782. Command "
            "failed internally. The data server answered with the wrong kind of message (type 3).");
  EXPECT_EQ(serverValue("/dev1234/sigouts/0/autorange"), 1);
  EXPECT_EQ(serverValue("/dev1234/inputpwas/0/inputinterlock"), 1);
}

TEST_F(DeviceSettingsTest, ASaveThatASettingInterruptsLeavesTheFileAsItWasAndSaysSo) {
  // A file of both devices; another save of both is then interrupted by a setting.
  session_->setModuleString(module_, "device", "dev1234,dev5678");
  ASSERT_EQ(run("save"), std::nullopt);
  const std::string before = readFile(defaultFile());
  ASSERT_NE(before.find("dev5678"), std::string::npos);
  session_->setModuleString(module_, "command", "save");
  session_->setModuleInt(module_, "throwonerror", 0);
  // With the server held, the save cannot get past the first device's read before the setting below
  // comes: it is made after the pass that took the settings and served the execute.
  holdServer();
  const ExitGuard resume([this] { resumeServer(); });
  session_->executeModule(module_);
  session_->setModuleString(module_, "filename", "settings");
  resumeServer();
  EXPECT_TRUE(eventually([&] { return session_->getModuleInt(module_, "finished") == 1; }));
  EXPECT_EQ(errorText(), "Saving of settings interrupted");
  EXPECT_TRUE(readFile(defaultFile()) == before) << "the interrupted save changed the file";
  // Saved again without interruption, the file holds both devices again and the text is empty.
  ASSERT_EQ(run("save"), std::nullopt);
  EXPECT_EQ(errorText(), "");
  EXPECT_NE(readFile(defaultFile()).find("dev5678"), std::string::npos);
}

/// Settings whose element "settings" holds `depth` nested elements.
std::string nested(size_t depth) {
  std::string text = "<settings>";
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  for (size_t i = 0; i < depth; ++i) text += "</a>";
  return text + "</settings>";
}

/// Settings without devices, padded with white space to `size` bytes.
std::string padded(size_t size) {
  std::string text = "<settings>";
  text.resize(size - 11, ' ');
  return text + "</settings>";
}

constexpr size_t kLargestSettingsFile = size_t{32} << 20;

/// Settings of a device with 200,000 empty nodes in 0.8 MB: more elements than a file of that size holds.
std::string denseNodes() {
  std::string text = R"(<settings><deviceSettings deviceType="CIMRALI" deviceSerial="dev1234"><options/><nodes>)";
  for (size_t k = 0; k < 200'000; ++k) text += "<a/>";
  return text + "</nodes></deviceSettings></settings>";
}

/// Settings of the device whose demodulator rate, on line 3, is `rate`.
std::string withRate(const std::string& rate) {
  return "<settings>\n<deviceSettings deviceType=\"BRALOLI\" deviceSerial=\"dev1234\"><options/><nodes>\n"
         "<demods><ch0><rate>" +
         rate + "</rate></ch0></demods></nodes></deviceSettings></settings>";
}

TEST_F(DeviceSettingsTest, ErrorsGoToTheTextAndAsThrowOnErrorSays) {
  const std::string dense = denseNodes();
  const std::string tooMany = "@: too many elements for a settings file of " + std::to_string(dense.size()) + " bytes";
  expectFailures({
      {"missing file", "dev1234", "load", std::nullopt, "Settings file @ does not exist.",
       "Settings file @ does not exist."},
      {"old format", "dev1234", "save", "<ui><panel>1</panel></ui>",
       "Settings file @ is an old format file containing only ui settings.",
       "Settings file @ is an old format file containing only ui settings."},
      {"no element of the serial", "dev1234,dev5678", "load",
       R"(<settings><deviceSettings deviceType="BRALOLI" deviceSerial="dev1234"><options/><nodes/></deviceSettings></settings>)",
       "Settings file @ does not contain device settings for device dev5678",
       "Settings file @ does not contain device settings for device dev5678"},
      // A web page in the file's place is no file of the suite's other settings.
      {"malformed file to save into", "dev1234", "save", "<settings><head></settings>", kWholeMessage,
       "Error during saving of settings: Exception: Settings file @ cannot be read: @(1): unexpected end of data: the "
       "element 'settings' is not closed"},
      {"element without nodes", "dev1234", "load",
       R"(<settings><deviceSettings deviceType="BRALOLI" deviceSerial="dev1234"><options/></deviceSettings></settings>)",
       kWholeMessage, "Error loading settings: @(1): The device settings of dev1234 have no element 'nodes'"},
      {"element without options", "dev1234", "load",
       R"(<settings><deviceSettings deviceType="BRALOLI" deviceSerial="dev1234"><nodes/></deviceSettings></settings>)",
       kWholeMessage, "Error loading settings: @(1): The device settings of dev1234 have no element 'options'"},
      {"empty file", "dev1234", "load", "", kWholeMessage, "Error loading settings: @: no XML element"},
      // A value given by an entity of the document type is not read: the load fails where it stands
      // instead of leaving the setting as it was without a word.
      {"value of an entity", "dev1234", "load",
       "<!DOCTYPE settings [<!ENTITY n \"7\">]>\n<settings>\n<deviceSettings deviceType=\"BRALOLI\" "
       "deviceSerial=\"dev1234\"><options/><nodes><demods><ch0><rate>&n;</rate></ch0></demods></nodes>"
       "</deviceSettings></settings>",
       "Error loading settings: @(3): the entity &n; is not read: a settings file uses only &amp;, &lt;, &gt;, "
       "&quot;, &apos; and character references",
       "Error loading settings: @(3): the entity &n; is not read"},
      // A value that is no number would leave the setting as it was while the load reports success.
      {"value that is no number", "dev1234", "load", withRate("12abc"), kWholeMessage,
       "Error loading settings: @(3): The value '12abc' of the setting '/dev1234/demods/0/rate' is not a number"},
      {"value holding a reference to character 0", "dev1234", "load", withRate("1&#0;2"), kWholeMessage,
       "Error loading settings: @(3): The value '1&#0;2' of the setting '/dev1234/demods/0/rate' is not a number"},
      // Counted round at 64 bits, the reference would name "9".
      {"reference past the last character", "dev1234", "load", withRate("&#x10000000000000039;"), kWholeMessage,
       "Error loading settings: @(3): invalid numeric character entity"},
      {"comments only", "dev1234", "load", "<?xml version=\"1.0\"?>\n<!-- settings -->\n", kWholeMessage,
       "Error loading settings: @: no XML element"},
      {"no XML", "dev1234", "load", "\x01\x02 settings", kWholeMessage, "Error loading settings: @(1): expected <"},
      // Deep enough to run the reader's recursion off a module thread's stack.
      {"nested 50,000 elements deep", "dev1234", "load", nested(50'000), kWholeMessage,
       "Error loading settings: @(1): elements nested deeper than 256 levels"},
      {"nested 50,000 elements deep to save into", "dev1234", "save", nested(50'000), kWholeMessage,
       "Error during saving of settings: Exception: Settings file @ cannot be read: @(1): elements nested deeper than "
       "256 levels"},
      {"larger than any settings file", "dev1234", "load", padded(kLargestSettingsFile + 1), kWholeMessage,
       "Error loading settings: @: the file is larger than 33554432 bytes"},
      {"larger than any settings file to save into", "dev1234", "save", padded(kLargestSettingsFile + 1), kWholeMessage,
       "Error during saving of settings: Exception: Settings file @ cannot be read: @: the file is larger than "
       "33554432 bytes"},
      {"more elements than a file of its size holds", "dev1234", "load", dense, kWholeMessage,
       "Error loading settings: " + tooMany},
      {"more elements than a file of its size holds to save into", "dev1234", "save", dense, kWholeMessage,
       "Error during saving of settings: Exception: Settings file @ cannot be read: " + tooMany},
  });
}

TEST_F(DeviceSettingsTest, AFileWithoutTheDevicesSettingsOrWithTwoOfAnElementIsRefusedSayingWhy) {
  expectFailures({
      {"no element of the type", "dev1234", "load",
       R"(<settings><deviceSettings deviceType="CIMRALI" deviceSerial="dev9"><options/><nodes/></deviceSettings></settings>)",
       kWholeMessage,
       "Settings file @ does not contain suitable device settings for device dev1234: the device is of type "
       "'BRALOLI', the file holds device settings of type 'CIMRALI'"},
      // A type that differs only in a letter's case or a space is another type, and the text shows it.
      {"a type that differs only in case or a space", "dev1234", "load",
       "<settings><deviceSettings deviceType=\"braloli\" deviceSerial=\"dev9\"><options/><nodes/></deviceSettings>"
       "<deviceSettings deviceType=\" BRALOLI\" deviceSerial=\"dev8\"><options/><nodes/></deviceSettings>"
       "<deviceSettings deviceType=\"braloli\" deviceSerial=\"dev7\"><options/><nodes/></deviceSettings></settings>",
       kWholeMessage,
       "Settings file @ does not contain suitable device settings for device dev1234: the device is of type "
       "'BRALOLI', the file holds device settings of types 'braloli', ' BRALOLI'"},
      {"an empty type", "dev1234", "load",
       R"(<settings><deviceSettings deviceType="" deviceSerial="dev9"><options/><nodes/></deviceSettings></settings>)",
       kWholeMessage,
       "Settings file @ does not contain suitable device settings for device dev1234: the device is of type "
       "'BRALOLI', the file holds device settings of type ''"},
      // Given twice, the first would be taken and the other passed over without a word.
      {"element with nodes twice", "dev1234", "load",
       "<settings><deviceSettings deviceType=\"BRALOLI\" deviceSerial=\"dev1234\"><options/><nodes/>\n<nodes/>"
       "</deviceSettings></settings>",
       kWholeMessage,
       "Error loading settings: @(2): The device settings of dev1234 have more than one element 'nodes'"},
      {"element with options twice", "dev1234", "load",
       "<settings><deviceSettings deviceType=\"BRALOLI\" deviceSerial=\"dev1234\"><options/>\n\n<options/><nodes/>"
       "</deviceSettings></settings>",
       kWholeMessage,
       "Error loading settings: @(3): The device settings of dev1234 have more than one element 'options'"},
      {"no device settings", "dev1234", "load", "<settings><head/></settings>", kWholeMessage,
       "Settings file @ does not contain suitable device settings for device dev1234: the file holds no device "
       "settings"},
      {"HTML page to save into", "dev1234", "save",
       "<!DOCTYPE html>\n<html><head><title>x</title></head><body><p>settings</p></body></html>",
       "Settings file @ is an HTML document, no settings file.",
       "Settings file @ is an HTML document, no settings file."},
      {"XHTML page to save into", "dev1234", "save", "<HTML xmlns=\"http://www.w3.org/1999/xhtml\"><body/></HTML>",
       "Settings file @ is an HTML document, no settings file.",
       "Settings file @ is an HTML document, no settings file."},
      // A failed save leaves its whole reason in the text, as a failed load does.
      {"a load of a file cut short", "dev1234", "load",
       "<settings>\n<deviceSettings deviceType=\"BRALOLI\" deviceSerial=\"dev1234\">\n<options/>\n<nodes>\n"
       "<demods><ch0><rate>5</rate></ch0></demods>\n",
       kWholeMessage, "Error loading settings: @(4): unexpected end of data: the element 'nodes' is not closed"},
      // Of two "settings", the first would be read and the other passed over without a word.
      {"settings twice", "dev1234", "load",
       "<settings><deviceSettings deviceType=\"BRALOLI\" deviceSerial=\"dev1234\"><options/><nodes/>"
       "</deviceSettings></settings>\n\n<settings><deviceSettings deviceType=\"BRALOLI\" deviceSerial=\"dev1234\">"
       "<options/><nodes/></deviceSettings></settings>",
       kWholeMessage, "Error loading settings: @(3): The settings file gives the element 'settings' more than once"},
      {"settings twice to save into", "dev1234", "save", "<settings/>\n<settings><head/></settings>",
       "Settings file @ gives the element 'settings' more than once, no settings file.",
       "Settings file @ gives the element 'settings' more than once, no settings file."},
  });
}

TEST_F(DeviceSettingsTest, AHostileValueIsRefusedByNameAndTheTextsStayReadable) {
  // The rate as the file gives it, line 3, then a threshold level that comes after it in the device's list.
  const auto file = [](const std::string& rate) {
    return "<settings>\n<deviceSettings deviceType=\"BRALOLI\" deviceSerial=\"dev1234\"><options/><nodes>\n"
           "<demods><ch0>" +
           rate +
           "</ch0></demods><qas><ch0><thresholds><ch3><level>4.5</level></ch3></thresholds></ch0></qas>"
           "</nodes></deviceSettings></settings>";
  };
  const std::string path = defaultFile().string();
  const std::string rate = "/dev1234/demods/0/rate";
  const std::string level = "/dev1234/qas/0/thresholds/3/level";
  const struct {
    const char* name;
    std::string content;
    std::string message;  // "errortext", and the message raised with "throwonerror" 1
    double levelAfter;    // the later setting: written when the load goes on
  } cases[] = {
      {"a real setting given as complex", file(R"(<rate complextype="double"><real>777</real><imag>3</imag></rate>)"),
       "Settings file " + path + " was loaded except for the settings the device refused, which keep their values: '" +
           rate + "' (the settings file gives this real setting as complex)",
       4.5},
      {"a value holding a byte that is no UTF-8",
       file("<rate>77\xb9"
            "7</rate>"),
       "Error loading settings: " + path + "(3): The value '77\\xb97' of the setting '" + rate + "' is not a number",
       99.0},
      {"a long value with a character cut at the quote's end",
       file("<rate>" + std::string(63, '1') + "\xc3\xa4\xff</rate>"),
       "Error loading settings: " + path + "(3): The value '" + std::string(63, '1') + "...' of the setting '" + rate +
           "' is not a number",
       99.0},
  };
  session_->setModuleString(module_, "device", "dev1234");
  std::filesystem::create_directories(defaultFile().parent_path());
  for (const auto& c : cases) {
    for (const int64_t throwOnError : {2, 1}) {
      SCOPED_TRACE(std::string(c.name) + ", throwonerror " + std::to_string(throwOnError));
      writeFile(defaultFile(), c.content);
      setServerValue(rate, 250.0);
      setServerValue(level, 99.0);
      failingLoad(throwOnError, c.message);
      if (throwOnError != 1) EXPECT_EQ(errorText(), c.message);
      EXPECT_EQ(serverValue(rate), 250.0);
      EXPECT_EQ(serverValue(level), c.levelAfter);
    }
  }
}

/// The saved text with the first occurrence of `from` replaced by `to`, and the line `from` stood on.
std::pair<std::string, size_t> edited(const std::string& saved, const std::string& from, const std::string& to) {
  const size_t at = saved.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return {saved, 0};
  std::string text = saved;
  text.replace(at, from.size(), to);
  return {text,
          static_cast<size_t>(std::count(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1};
}

TEST_F(DeviceSettingsTest, EveryHandEditThatCannotBeReadFailsTheLoadAtItsLineNamingTheSetting) {
  session_->setModuleString(module_, "device", "dev1234");
  ASSERT_EQ(run("save"), std::nullopt);
  const std::string saved = readFile(defaultFile());
  const std::string file = defaultFile().string();
  const std::string weights = "/dev1234/qas/0/integration/weights/";
  const std::string gain = "/dev1234/sigouts/0/gain";
  const std::string text = "/dev1234/raw/awgs/0/sweeps/0/node";
  const struct {
    const char* name;
    std::string from;  // of the saved file
    std::string to;
    std::string message;  // after "Error loading settings: <file>(<line>): "
  } cases[] = {
      {"a letter for an integer element", "<real vectortype=\"uint16\">0,1,65535</real>",
       "<real vectortype=\"uint16\">abc</real>",
       "The element 'abc' of the vector setting '" + weights + "1/real' cannot be read: invalid stoul argument"},
      {"a letter after an integer element", "<real vectortype=\"uint8\">1,2,255</real>",
       "<real vectortype=\"uint8\">1,x</real>",
       "The element 'x' of the vector setting '" + weights + "0/real' cannot be read: invalid stoul argument"},
      {"an integer element out of range", "<real vectortype=\"uint32\">4294967295,7</real>",
       "<real vectortype=\"uint32\">1,99999999999</real>",
       "The element '99999999999' of the vector setting '" + weights +
           "2/real' cannot be read: stoul argument out of range"},
      {"a 64-bit element that is no number", "<real vectortype=\"uint64\">18446744073709551615</real>",
       "<real vectortype=\"uint64\">-</real>",
       "The element '-' of the vector setting '" + weights + "3/real' cannot be read: invalid stoull argument"},
      {"a double element out of range", "<real vectortype=\"double\">0.10000000000000001,",
       "<real vectortype=\"double\">1e999,",
       "The element '1e999' of the vector setting '" + weights + "5/real' cannot be read: stod argument out of range"},
      {"an element type name in upper case", "<real vectortype=\"uint16\">", "<real vectortype=\"UINT16\">",
       "The vector type 'UINT16' of the setting '" + weights +
           "1/real' is unknown: a vector type is a number from 0 to 8 or one of uint8, uint16, uint32, uint64, float, "
           "double, asciiz, complex_float, complex_double"},
      {"a complex element out of range", "<real vectortype=\"complex_double\">0.33333333333333331|2.5,-1|0</real>",
       "<real vectortype=\"complex_double\">1e999|0</real>",
       "The element '1e999|0' of the vector setting '" + weights +
           "8/real' cannot be read: bad lexical cast: source type value could not be interpreted as target"},
      {"a complex value without its imaginary part", "<gain complextype=\"double\">", "<gain complextype=\"double\">",
       "The complex setting '" + gain + "' has no imag part"},
      {"a complex value that lost its type", "<gain complextype=\"double\">", "<gain>",
       "The setting '" + gain + "' is given as elements without its type attribute"},
      {"a text holding a reference to character 0", "<node stringtype=\"text\"/>",
       "<node stringtype=\"text\">a&#0;b</node>", "The text 'a&#0;b' of the setting '" + text + "' holds character 0"},
      {"a text holding a reference to a surrogate", "<node stringtype=\"text\"/>",
       "<node stringtype=\"text\">a&#xD800;b</node>",
       "The text 'a\\xed\\xa0\\x80b' of the setting '" + text + "' holds a surrogate, no character"},
  };
  const std::string rate = "/dev1234/demods/0/rate";
  for (const auto& c : cases) {
    for (const int64_t throwOnError : {2, 1}) {
      SCOPED_TRACE(std::string(c.name) + ", throwonerror " + std::to_string(throwOnError));
      auto [content, line] = edited(saved, c.from, c.to);
      if (std::string(c.name) == "a complex value without its imaginary part") {
        // The part removed, on the lines after the element's start.
        const size_t imag = content.find("<imag>", content.find(c.to));
        content.erase(imag, content.find("</imag>", imag) + 7 - imag);
      }
      writeFile(defaultFile(), content);
      setServerValue(rate, 5.0);
      failingLoad(throwOnError, "Error loading settings: " + file + "(" + std::to_string(line) + "): " + c.message);
      if (throwOnError != 1) {
        EXPECT_EQ(errorText(), "Error loading settings: " + file + "(" + std::to_string(line) + "): " + c.message);
      }
      // Every value is read before the first write: nothing reached the device.
      EXPECT_EQ(serverValue(rate), 5.0);
    }
  }
}

TEST_F(DeviceSettingsTest, SettingsTheFileGivesNoValueForAreNamedAsSkippedAndTheRestIsLoaded) {
  session_->setModuleString(module_, "device", "dev1234");
  ASSERT_EQ(run("save"), std::nullopt);
  std::string content = readFile(defaultFile());
  const auto edit = [&](const std::string& from, const std::string& to) { content = edited(content, from, to).first; };
  edit("<real vectortype=\"uint16\">0,1,65535</real>", "<real vectortype=\"99\">0,1,65535</real>");
  const size_t orderAt = content.find("<order>", content.find("<demods>"));
  content.replace(orderAt, content.find("</order>", orderAt) + 8 - orderAt, "<order></order>");  // value removed
  const size_t level = content.find("<level>", content.find("<ch3>", content.find("<thresholds>")));
  content.erase(level, content.find("</level>", level) + 8 - level);  // the element removed
  writeFile(defaultFile(), content);
  const std::string rate = "/dev1234/demods/0/rate";
  const std::string order = "/dev1234/demods/0/order";
  const std::string level3 = "/dev1234/qas/0/thresholds/3/level";
  for (const int64_t throwOnError : {1, 2}) {
    SCOPED_TRACE(throwOnError);
    const boost::json::value savedRate = serverValue(rate);
    setServerValue(rate, 5.0);
    setServerValue(order, 7);
    setServerValue(level3, 99.0);
    // No failure: the settings keep their values as the log says, and the text names them.
    ASSERT_EQ(run("load", throwOnError), std::nullopt);
    const std::string prefix = "Settings file " + defaultFile().string() +
                               " was loaded except for the settings it gives no value for, which keep their values: ";
    const std::string text = errorText();
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    std::vector<std::string> named;
    for (size_t start = prefix.size(); start < text.size();) {
      const size_t end = text.find("), ", start);
      named.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
      start = end == std::string::npos ? text.size() : end + 3;
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"'/dev1234/demods/0/order' (no value)",
                                               "'/dev1234/qas/0/integration/weights/1/real' (vector type '99' unknown)",
                                               "'/dev1234/qas/0/thresholds/3/level' (not in the file)"}));
    EXPECT_EQ(serverValue(rate), savedRate);
    EXPECT_EQ(serverValue(order), 7);
    EXPECT_EQ(serverValue(level3), 99.0);
  }
}

TEST_F(DeviceSettingsTest, ALoadOfSeveralDevicesLoadsEveryDeviceTheFileHasAndNamesTheMissingOnesAtTheEnd) {
  const std::string rate1 = "/dev1234/demods/0/rate";
  const std::string rate2 = "/dev5678/demods/0/rate";
  setServerValue(rate1, 250.0);
  setServerValue(rate2, 500.0);
  const std::string file = defaultFile().string();
  const auto missing = [&](const std::string& devices) {
    return "Settings file " + file + " does not contain device settings for " + devices;
  };
  const struct {
    const char* saved;  // the devices of the file
    const char* loaded;
    std::string message;  // "" when every device is in the file
  } cases[] = {
      {"dev1234", "dev5678,dev1234", missing("device dev5678")},
      {"dev1234", "dev1234,dev5678", missing("device dev5678")},
      {"dev1234,dev5678", "dev9,dev1234,dev10,dev5678", missing("devices dev9, dev10")},
      {"dev1234,dev5678", "dev5678,dev1234,dev9", missing("device dev9")},
      {"dev5678,dev1234", "dev1234,dev5678", ""},
  };
  for (const auto& c : cases) {
    for (const int64_t throwOnError : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.saved) + " loaded as " + c.loaded + ", throwonerror " + std::to_string(throwOnError));
      session_->setModuleString(module_, "device", c.saved);
      ASSERT_EQ(run("save"), std::nullopt);
      setServerValue(rate1, 5.0);
      setServerValue(rate2, 6.0);
      session_->setModuleString(module_, "device", c.loaded);
      LogCapture log;
      if (c.message.empty()) {
        EXPECT_EQ(run("load", throwOnError), std::nullopt);
        EXPECT_EQ(errorText(), "");
      } else {
        const std::optional<std::string> failure = run("load", throwOnError, throwOnError == 1);
        if (throwOnError == 1) {
          EXPECT_EQ(failure, c.message);
          renewModule(c.loaded);
        } else {
          EXPECT_EQ(failure, std::nullopt);
          EXPECT_EQ(errorText(), c.message);
          EXPECT_EQ(log.contains(Severity::error, c.message), throwOnError == 0);
        }
      }
      // Every device of the list that the file has is loaded, whatever comes before it.
      EXPECT_EQ(serverValue(rate1), 250.0);
      EXPECT_EQ(serverValue(rate2), std::string(c.saved).find("dev5678") != std::string::npos ? 500.0 : 6.0);
      setServerValue(rate2, 500.0);
    }
  }
}

TEST_F(DeviceSettingsTest, ASettingsFileThatIsNoRegularFileIsRefusedAtOnce) {
  // A named pipe without a writer, a device and a folder in the place of the file: each command ends
  // with its error, and the thing in its place is left as it was.
  std::filesystem::create_directories(defaultFile().parent_path());
  const struct {
    const char* name;
    std::function<std::unique_ptr<testing::NamedPipe>()> make;
    std::filesystem::file_type type;
  } kinds[] = {
      {"named pipe", [&] { return std::make_unique<testing::NamedPipe>(defaultFile()); },
       std::filesystem::file_type::fifo},
      {"device",
       [&] {
         std::filesystem::create_symlink("/dev/null", defaultFile());
         return std::unique_ptr<testing::NamedPipe>();
       },
       std::filesystem::file_type::character},
      {"folder",
       [&] {
         std::filesystem::create_directory(defaultFile());
         return std::unique_ptr<testing::NamedPipe>();
       },
       std::filesystem::file_type::directory},
  };
  session_->setModuleString(module_, "device", "dev1234");
  for (const auto& kind : kinds) {
    for (const char* command : {"load", "save"}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + command);
      {
        // A pipe lets a reader that still waits in it go as it is removed.
        const auto pipe = kind.make();
        EXPECT_EQ(run(command, 2), std::nullopt);
        // A failed command's text names the file and the reason.
        const std::string failed = std::string(command) == "load" ? "Error during loading of settings: Exception: "
                                                                  : "Error during saving of settings: Exception: ";
        EXPECT_EQ(errorText().rfind(failed, 0), 0u) << errorText();
        EXPECT_NE(errorText().find(defaultFile().string()), std::string::npos) << errorText();
        EXPECT_EQ(std::filesystem::status(defaultFile()).type(), kind.type);
      }
      std::filesystem::remove(defaultFile());
    }
  }
}

TEST_F(DeviceSettingsTest, AFailedCommandSaysWhatFailedWithoutWhereInTheSourceItWasThrown) {
  const std::string file = defaultFile().string();
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string message;  // of the exception or the error logged
    bool thrown = true;   // the failure is an exception whose throw site goes to the log
  } cases[] = {
      {"a folder in the place of the file", [&] { std::filesystem::create_directories(defaultFile()); },
       "Error during loading of settings: Exception: Failed to open file '" + file + "' for reading."},
      {"a complex setting the server refuses",
       [&] {
         writeFile(defaultFile(),
                   R"(<settings><deviceSettings deviceType="BRALOLI" deviceSerial="dev1234"><options/><nodes>)"
                   R"(<sigouts><ch0><gain complextype="double"><real>1.5</real><imag>-2</imag></gain></ch0>)"
                   "</sigouts></nodes></deviceSettings></settings>");
         control({{"cmd", "fault"}, {"on", "request"}, {"type", {48, 49}}, {"action", "error"}, {"status", 0x8013}});
       },
       "Settings file " + file +
           " was loaded except for the settings the device refused, which keep their values: "
           "'/dev1234/sigouts/0/gain' (Attempt to set a read-only node)",
       false},
  };
  session_->setModuleString(module_, "device", "dev1234");
  for (const auto& c : cases) {
    for (const int64_t throwOnError : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + ", throwonerror " + std::to_string(throwOnError));
      std::filesystem::remove_all(defaultFile());
      std::filesystem::create_directories(defaultFile().parent_path());
      c.arrange();
      LogCapture log;
      failingLoad(throwOnError, c.message);
      if (throwOnError != 1) EXPECT_TRUE(log.contains(Severity::error, c.message));
      // Where it was thrown is for the log only.
      bool logged = false;
      for (const auto& [severity, text] : log.records()) {
        EXPECT_TRUE(severity == Severity::debug || text.find("\nSource: ") == std::string::npos) << text;
        logged |= severity == Severity::debug && text.find("\nSource: ") != std::string::npos;
      }
      EXPECT_EQ(logged, c.thrown);
    }
  }
  control({{"cmd", "clear_faults"}});
  std::filesystem::remove_all(defaultFile());
}

TEST_F(DeviceSettingsTest, ALoadOfANameTheSystemCannotFollowSaysWhyInsteadOfCallingItMissing) {
  std::filesystem::create_directories(defaultFile().parent_path());
  std::filesystem::create_symlink(defaultFile().filename(), defaultFile());
  session_->setModuleString(module_, "device", "dev1234");
  EXPECT_EQ(run("load", 2), std::nullopt);
  EXPECT_EQ(errorText(),
            "Settings file " + defaultFile().string() + " cannot be read: Too many levels of symbolic links.");
  std::filesystem::remove(defaultFile());
  EXPECT_EQ(run("load", 2), std::nullopt);
  EXPECT_EQ(errorText(), "Settings file " + defaultFile().string() + " does not exist.");
}

TEST_F(DeviceSettingsTest, TheFileNameNeverLeavesTheSettingsFolder) {
  TempDirectory target;
  session_->setModuleString(module_, "device", "dev1234");
  session_->setModuleString(module_, "path", target.path().string());
  const struct {
    const char* name;
    const char* file;
  } cases[] = {{"a/../b.xml", "ab.xml.xml"},   {"&#65;", "A.xml"}, {"a&b", "a&amp;b.xml"}, {"../../x", "x.xml"},
               {"&#47;etc&#47;y", "etcy.xml"}, {"..\\z", "z.xml"}};
  for (const auto& c : cases) {
    session_->setModuleString(module_, "filename", c.name);
    ASSERT_EQ(run("save"), std::nullopt) << c.name;
    EXPECT_TRUE(std::filesystem::exists(target.path() / c.file)) << c.name;
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(target.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, std::size(cases));
}

/// The device element of `serial` in a saved file's text, from its start tag to its end tag.
std::string deviceElementOf(const std::string& text, const std::string& serial) {
  const size_t start = text.rfind("<deviceSettings ", text.find("deviceSerial=\"" + serial + "\""));
  const size_t end = text.find("</deviceSettings>", start) + std::string("</deviceSettings>").size();
  return text.substr(start, end - start);
}

/// The text with every `from` replaced by `to`.
std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST_F(DeviceSettingsTest, ALoadOfOneDeviceTakesItsOwnSettingsElseThoseOfTheFirstOfItsTypeAndSaysWhose) {
  // A file saved from both devices (of one type), rates 111 and 222; each case loads one device from a
  // file made of the saved elements.
  const std::string rate1 = "/dev1234/demods/0/rate";
  const std::string rate2 = "/dev5678/demods/0/rate";
  setServerValue(rate1, 111.0);
  setServerValue(rate2, 222.0);
  session_->setModuleString(module_, "device", "dev1234,dev5678");
  ASSERT_EQ(run("save"), std::nullopt);
  const std::string saved = readFile(defaultFile());
  const std::string first = deviceElementOf(saved, "dev1234");
  const std::string second = deviceElementOf(saved, "dev5678");
  // The element of `serial` saved from `from`, with its rate and type.
  const auto element = [&](const std::string& from, const std::string& serial, const std::string& type,
                           const std::string& rate) {
    std::string text = from == "dev1234" ? first : second;
    text = replacedAll(text, "deviceSerial=\"" + from + "\"", "deviceSerial=\"" + serial + "\"");
    text = replacedAll(text, "deviceType=\"BRALOLI\"", "deviceType=\"" + type + "\"");
    return replacedAll(text, from == "dev1234" ? "<rate>111</rate>" : "<rate>222</rate>", "<rate>" + rate + "</rate>");
  };
  const auto file = [&](const std::vector<std::string>& elements) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings format=\"6\">\n";
    for (const std::string& e : elements) text += "  " + e + "\n";
    return text + "</settings>\n";
  };
  std::vector<std::string> fifty;
  for (int k = 0; k < 50; ++k)
    fifty.push_back(element("dev5678", "dev" + std::to_string(5629 + k), "BRALOLI", std::to_string(1000 + k)));
  const std::string path = defaultFile().string();
  const auto copied = [&](const std::string& device, const std::string& from) {
    return "Settings file " + path + " holds no settings of device " + device + ": the settings of device " + from +
           " of the same type were loaded";
  };
  const struct {
    const char* name;
    std::string content;
    const char* device;
    double rate;       // of the loaded device afterwards
    std::string text;  // "errortext" afterwards
  } cases[] = {
      {"the second device of a file of both", saved, "dev5678", 222.0, ""},
      {"the first device of a file of both", saved, "dev1234", 111.0, ""},
      {"a device whose own settings are of an older type",
       file({element("dev1234", "dev1234", "CIMRALI", "111"), element("dev5678", "dev9", "BRALOLI", "333")}), "dev1234",
       111.0, ""},
      {"the 50th device of a file of 50", file(fifty), "dev5678", 1049.0, ""},
      // Settings copied between devices of one type: the first of the type, and the text says whose.
      {"a device the file does not hold",
       file({element("dev1234", "dev9", "CIMRALI", "444"), element("dev1234", "dev8", "BRALOLI", "555"),
             element("dev5678", "dev7", "BRALOLI", "666")}),
       "dev5678", 555.0, copied("dev5678", "dev8")},
      {"a device element without serial",
       file({replacedAll(element("dev1234", "dev9", "BRALOLI", "777"), " deviceSerial=\"dev9\"", "")}), "dev1234",
       777.0,
       "Settings file " + path +
           " holds no settings of device dev1234: the settings of a device without serial of "
           "the same type were loaded"},
      // A serial as a user may type it still names the device (device ids have no letter case), and its
      // own settings are not passed over for those of the first device of its type.
      {"a serial of other letter case",
       file({element("dev5678", "dev9", "BRALOLI", "111"), element("dev1234", "DEV1234", "BRALOLI", "888")}), "dev1234",
       888.0, ""},
      {"a serial with a space",
       file({element("dev5678", "dev9", "BRALOLI", "111"), element("dev1234", " dev1234", "BRALOLI", "999")}),
       "dev1234", 999.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(defaultFile(), c.content);
    setServerValue(c.device == std::string("dev1234") ? rate1 : rate2, 5.0);
    session_->setModuleString(module_, "device", c.device);
    ASSERT_EQ(run("load", 2), std::nullopt);
    EXPECT_EQ(serverValue(c.device == std::string("dev1234") ? rate1 : rate2), c.rate);
    EXPECT_EQ(errorText(), c.text);
  }

  // The settings of a device given twice: which of them it means would be a guess.
  const std::string twice = file({second, element("dev1234", "dev5678", "BRALOLI", "888")});
  writeFile(defaultFile(), twice);
  setServerValue(rate2, 5.0);
  for (const char* devices : {"dev5678", "dev1234,dev5678"}) {
    SCOPED_TRACE(devices);
    session_->setModuleString(module_, "device", devices);
    EXPECT_EQ(run("load", 2), std::nullopt);
    // With both devices, the text also names dev1234, which the file lacks and which comes first.
    const std::string line =
        std::to_string(std::count(twice.begin(), twice.begin() + twice.rfind("<deviceSettings"), '\n') + 1);
    EXPECT_EQ(errorText().rfind("Error loading settings: " + path + "(" + line +
                                    "): The settings file gives the device settings of dev5678 more than once",
                                0),
              0u)
        << errorText();
    EXPECT_EQ(serverValue(rate2), 5.0);
  }
}

/// The values of a table row, each in its own JSON type.
template <class... T>
std::vector<boost::json::value> values(T&&... each) {
  std::vector<boost::json::value> out;
  (out.push_back(boost::json::value(std::forward<T>(each))), ...);
  return out;
}

/// A value as the simulated server gives it, exact: doubles in their shortest exact form, the sign of zero
/// included.
std::string exactly(const boost::json::value& value) { return boost::json::serialize(value); }

TEST_F(DeviceSettingsTest, EveryValueTypeComesBackExactlyThroughASaveAndALoad) {
  // Each round gives the settings of one table row, saves them, changes every one and loads the file: the
  // device has each value back as it was, bit for bit.
  boost::json::array everyByte;
  std::string everyByteHex;
  for (int byte = 1; byte <= 255; ++byte) {
    everyByte.push_back(byte);
    const char digits[] = "0123456789abcdef";
    everyByteHex += {digits[byte >> 4], digits[byte & 15]};
  }
  const std::string spaced = "  two  spaces\tTAB\nLF\x0b\x0c\rCR  ";
  boost::json::array spacedBytes;
  for (const char c : spaced) spacedBytes.push_back(static_cast<unsigned char>(c));
  const auto vector = [](int type, boost::json::array elements) {
    return boost::json::value(boost::json::object{{"elementType", type}, {"vector", std::move(elements)}});
  };
  const std::string weights = "/dev1234/qas/0/integration/weights/";
  const std::string level = "/dev1234/qas/0/thresholds/";
  using boost::json::array;
  const std::vector<std::pair<std::string, std::vector<boost::json::value>>> settings = {
      // Integers to 64 bits: a double holds 53.
      {"/dev1234/demods/0/harmonic", values(9007199254740993, INT64_MAX, INT64_MIN, -9007199254740993, 0)},
      {"/dev1234/demods/1/harmonic", values(-1, 9007199254740992, INT64_MAX - 1, INT64_MIN + 1, 123456789012345678)},
      {level + "0/level", values(0.1, 1.0 / 3.0, 5e-324, -0.0, 1.7976931348623157e308)},
      {level + "1/level", values(9007199254740993.0, 1e17, -2.2250738585072014e-308, 123456789012345680.0, 1e-5)},
      // Texts: every byte but 0, white space as written, characters of markup, nothing.
      {"/dev1234/raw/awgs/0/sweeps/0/node",
       values(boost::json::object{{"hex", everyByteHex}}, spaced, "   ", "", "a]]>b&amp;<c d=\"'\">")},
      {"/dev1234/sigouts/0/gain", values(array{1.0 / 3.0, -2.5e-310}, array{-0.0, 1e300}, array{0.0, 0.0},
                                         array{-1.0, 5e-324}, array{1e-5, 1e17})},
      // Vectors of each element type with their extremes; the text vector with every byte and white space.
      {weights + "0/real",
       values(vector(0, {0, 255, 1}), vector(0, {}), vector(0, {7}), vector(0, {255}), vector(0, {1, 2}))},
      {weights + "1/real",
       values(vector(1, {0, 65535}), vector(1, {}), vector(1, {1}), vector(1, {2}), vector(1, {3}))},
      {weights + "2/real",
       values(vector(2, {4294967295u, 0}), vector(2, {}), vector(2, {1}), vector(2, {2}), vector(2, {3}))},
      {weights + "3/real", values(vector(3, {18446744073709551615ull, 9007199254740993ull}), vector(3, {}),
                                  vector(3, {1}), vector(3, {0}), vector(3, {2}))},
      {weights + "4/real", values(vector(4, {0.1f, 1.17549435e-38f, 1.4e-45f, -3.4028235e38f}), vector(4, {}),
                                  vector(4, {-0.0f}), vector(4, {1.0f / 3.0f}), vector(4, {16777216.0f}))},
      {weights + "5/real", values(vector(5, {0.1, 5e-324, 1.7976931348623157e308, -0.0}), vector(5, {}),
                                  vector(5, {1.0 / 3.0}), vector(5, {9007199254740992.0}), vector(5, {1e-310}))},
      {weights + "6/real", values(vector(6, everyByte), vector(6, spacedBytes), vector(6, {32, 32, 32}), vector(6, {}),
                                  vector(6, {9, 10, 13}))},
      {weights + "7/real", values(vector(7, {array{0.1f, -1.4e-45f}}), vector(7, {}), vector(7, {array{1.0f, 2.0f}}),
                                  vector(7, {array{-0.0f, 3.4028235e38f}}), vector(7, {array{0.0f, 0.0f}}))},
      {weights + "8/real",
       values(vector(8, {array{1.0 / 3.0, -5e-324}, array{1e308, -0.0}}), vector(8, {}), vector(8, {array{1.0, 2.0}}),
              vector(8, {array{0.1, 0.2}}), vector(8, {array{-1.0, 1.0}}))},
  };
  session_->setModuleString(module_, "device", "dev1234");
  const size_t rounds = settings.front().second.size();
  for (size_t round = 0; round < rounds; ++round) {
    std::vector<std::string> before;
    for (const auto& [path, values] : settings) {
      setServerValue(path, values[round]);
      before.push_back(exactly(serverValue(path)));
    }
    ASSERT_EQ(run("save"), std::nullopt);
    // Every setting changed: to the value of the next round.
    for (const auto& [path, values] : settings) setServerValue(path, values[(round + 1) % rounds]);
    ASSERT_EQ(run("load", 2), std::nullopt);
    EXPECT_EQ(errorText(), "") << "round " << round;
    for (size_t k = 0; k < settings.size(); ++k)
      EXPECT_EQ(exactly(serverValue(settings[k].first)), before[k]) << settings[k].first << ", round " << round;
  }
}

TEST_F(DeviceSettingsTest, AWholeNumberBeyondTheIntegersIsRefusedForAnIntegerSettingOnly) {
  session_->setModuleString(module_, "device", "dev1234");
  ASSERT_EQ(run("save"), std::nullopt);
  const std::string saved = readFile(defaultFile());
  const std::string file = defaultFile().string();
  const std::string harmonic = "/dev1234/demods/0/harmonic";
  const std::string rate = "/dev1234/demods/0/rate";
  const struct {
    const char* name;
    std::string from;  // of the saved file
    std::string to;
    std::string message;  // after "Error loading settings: <file>(<line>): "; empty: loaded
  } cases[] = {
      {"2^63 for an integer", "<harmonic>1</harmonic>", "<harmonic>9223372036854775808</harmonic>",
       "The value '9223372036854775808' of the integer setting '/dev1234/demods/0/harmonic' is out of range "
       "(-9223372036854775808 to 9223372036854775807)"},
      {"-2^63 - 1 for an integer", "<harmonic>1</harmonic>", "<harmonic>-9223372036854775809</harmonic>",
       "The value '-9223372036854775809' of the integer setting '/dev1234/demods/0/harmonic' is out of range "
       "(-9223372036854775808 to 9223372036854775807)"},
      {"a whole number of 400 digits", "<harmonic>1</harmonic>", "<harmonic>" + std::string(400, '9') + "</harmonic>",
       "The value '" + std::string(64, '9') + "...' of the setting '/dev1234/demods/0/harmonic' is out of range"},
      // A setting of doubles takes it as the number it is.
      {"10^20 for a double", "<rate>1000</rate>", "<rate>100000000000000000000</rate>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [content, line] = edited(saved, c.from, c.to);
    writeFile(defaultFile(), content);
    setServerValue(harmonic, 5);
    setServerValue(rate, 5.0);
    ASSERT_EQ(run("load", 2), std::nullopt);
    if (c.message.empty()) {
      EXPECT_EQ(errorText(), "");
      EXPECT_EQ(serverValue(rate), 1e6);  // the device's largest rate
    } else {
      EXPECT_EQ(errorText(), "Error loading settings: " + file + "(" + std::to_string(line) + "): " + c.message);
      // Refused before the first write.
      EXPECT_EQ(serverValue(rate), 5.0);
      EXPECT_EQ(serverValue(harmonic), 5);
    }
  }
}

TEST_F(DeviceSettingsTest, APathHoldingCharacterZeroIsRefusedAndMakesNoFolder) {
  // The system would take the text before it for the whole path.
  TempDirectory target;
  const std::string folder = target.path().string() + "/a" + std::string(1, '\0') + "b";
  session_->setModuleString(module_, "device", "dev1234");
  session_->setModuleString(module_, "path", folder);
  const std::string message = "Settings file " + target.path().string() +
                              "/a\\0b/settings.xml cannot be used: its path holds character 0 (shown as \\0).";
  for (const char* command : {"save", "load"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(command, 2), std::nullopt);
    EXPECT_EQ(errorText(), message);
    EXPECT_FALSE(std::filesystem::exists(target.path() / "a"));
  }
  EXPECT_EQ(run("save", 1, true), message);
  EXPECT_FALSE(std::filesystem::exists(target.path() / "a"));
}

TEST_F(DeviceSettingsTest, TheDeviceListIsCheckedAndUsedTrimmed) {
  session_->setModuleString(module_, "device", " DEV1234, dev5678 ");
  ASSERT_EQ(run("read"), std::nullopt);
  CoreNodeTree tree;
  session_->readModuleInto(module_, tree);
  EXPECT_EQ(tree.count("/dev1234/demods/0/rate"), 1u);
  EXPECT_EQ(tree.count("/dev5678/demods/0/rate"), 1u);
  // A second read returns no device nodes.
  CoreNodeTree again;
  session_->readModuleInto(module_, again);
  EXPECT_EQ(again.count("/dev1234/demods/0/rate"), 0u);

  // A refused list does not stay in effect.
  session_->setModuleString(module_, "device", "dev1234,nodevice");
  std::optional<std::string> failure;
  EXPECT_TRUE(eventually([&] {
    try {
      session_->getModuleString(module_, "device");
    } catch (const std::exception& e) {
      failure = e.what();
    }
    return failure.has_value();
  }));
  EXPECT_EQ(failure, "One or more device serials in device list 'dev1234,nodevice' is ill formed");
  EXPECT_EQ(session_->getModuleString(module_, "device"), " DEV1234, dev5678 ");

  session_->setModuleString(module_, "device", "");
  try {
    session_->executeModule(module_);
    ADD_FAILURE() << "executed without a device";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Device has not been set. The parameter /device must be set to a device ID in order for "
                           "the device settings module to work.");
  }
}

}  // namespace
}  // namespace vexal
