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
      EXPECT_EQ(errorText(), fails ? "Error during saving of settings." : "");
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

constexpr const char* kWholeMessage = "";

TEST_F(DeviceSettingsTest, ErrorsGoToTheTextAndAsThrowOnErrorSays) {
  const std::string file = defaultFile().string();
  const std::string dense = denseNodes();
  const std::string tooMany = "@: too many elements for a settings file of " + std::to_string(dense.size()) + " bytes";
  const struct {
    const char* name;
    const char* devices;
    const char* command;
    std::optional<std::string> fileContent;  // none: no file
    const char* text;                        // "errortext" afterwards; kWholeMessage: the message
    std::string message;                     // the message of the log line or the exception
  } cases[] = {
      {"missing file", "dev1234", "load", std::nullopt, "Settings file @ does not exist.",
       "Settings file @ does not exist."},
      {"old format", "dev1234", "save", "<ui><panel>1</panel></ui>",
       "Settings file @ is an old format file containing only ui settings.",
       "Settings file @ is an old format file containing only ui settings."},
      {"no element of the type", "dev1234", "load",
       R"(<settings><deviceSettings deviceType="CIMRALI" deviceSerial="dev1234"><options/><nodes/></deviceSettings></settings>)",
       "Settings file @ does not contain suitable device settings for device dev1234",
       "Settings file @ does not contain suitable device settings for device dev1234"},
      {"no element of the serial", "dev1234,dev5678", "load",
       R"(<settings><deviceSettings deviceType="BRALOLI" deviceSerial="dev1234"><options/><nodes/></deviceSettings></settings>)",
       "Settings file @ does not contain device settings for device dev5678",
       "Settings file @ does not contain device settings for device dev5678"},
      {"malformed file to save into", "dev1234", "save", "<settings><head></settings>",
       "Error during saving of settings.",
       "Error during saving of settings: Exception: Settings file @ cannot be read"},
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
      {"nested 50,000 elements deep to save into", "dev1234", "save", nested(50'000),
       "Error during saving of settings.",
       "Error during saving of settings: Exception: Settings file @ cannot be read"},
      {"larger than any settings file", "dev1234", "load", padded(kLargestSettingsFile + 1), kWholeMessage,
       "Error loading settings: @: the file is larger than 33554432 bytes"},
      {"larger than any settings file to save into", "dev1234", "save", padded(kLargestSettingsFile + 1),
       "Error during saving of settings.",
       "Error during saving of settings: Exception: Settings file @ cannot be read"},
      {"more elements than a file of its size holds", "dev1234", "load", dense, kWholeMessage,
       "Error loading settings: " + tooMany},
      {"more elements than a file of its size holds to save into", "dev1234", "save", dense,
       "Error during saving of settings.",
       "Error during saving of settings: Exception: Settings file @ cannot be read: " + tooMany},
  };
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
           "1/real' is unknown: Unrecognised text found while converting to QvElementType"},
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
        if (std::string(command) == "load") {
          // A failed load's text names the file and the reason.
          EXPECT_EQ(errorText().rfind("Error during loading of settings: Exception: ", 0), 0u) << errorText();
          EXPECT_NE(errorText().find(defaultFile().string()), std::string::npos) << errorText();
        } else {
          EXPECT_EQ(errorText(), "Error during saving of settings.");
        }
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
