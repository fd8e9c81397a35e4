// Tests of user compensation files: one naming rule that keeps every name inside its folder, the node an
// image goes to, reading a file's content into its image, and the files a load refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "impedance/CompensationText.h"
#include "impedance/UserCompensationFile.h"
#include "support/NamedPipe.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using test::filled;
using test::limitTable;
using test::Members;
using test::Part;
using test::placeOf;
using test::withMember;
using test::withMembers;

std::vector<uint8_t> fileBytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(UserCompensationFile, NamesStayInsideTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"comp", "comp.cal"},     {"../x", "x.cal"},     {"a/b\\c", "abc.cal"}, {"../../etc/passwd", "etcpasswd.cal"},
      {"R&D", "R&D.cal"},       {"..", "...cal"},      {"/", ".cal"},         {"..\\y", "y.cal"},
      {"name.cal", "name.cal"}, {"../a.cal", "a.cal"}, {"x.CAL", "x.CAL.cal"}};
  const std::filesystem::path folder = "/home/u/cal";
  for (const auto& [given, name] : cases) {
    EXPECT_EQ(userCompensationFileName(given), name) << given;
    const std::filesystem::path file = userCompensationPath(folder, given);
    EXPECT_EQ(file.parent_path(), folder) << given;
    EXPECT_EQ(file.filename(), name) << given;
  }
}

TEST(UserCompensationFile, UploadNodeFollowsTheMode) {
  EXPECT_EQ(calibrationUploadNode(ImpedanceCalibMode_enum::INTERNAL),
            "/$device$/raw/impedance/calib/internal/binarydata");
  for (auto mode : {ImpedanceCalibMode_enum::NONE, ImpedanceCalibMode_enum::SOL, ImpedanceCalibMode_enum::LLL})
    EXPECT_EQ(calibrationUploadNode(mode), "/$device$/raw/impedance/calib/user/binarydata");
}

TEST(UserCompensationFile, ReadsTheDataAndItsImage) {
  const std::string trace =
      R"({"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [0.01]}, "TRACE": {"FREQUENCY": [1, 2]}})";
  UserCompensation internal = readUserCompensation(
      fileBytes(R"({"HEADER": {"MODE": "INTERNAL", "DEVICE": "dev1000"}, "TRACES": [)" + trace + "]}"), "DEV1000");
  EXPECT_EQ(internal.data.mode, ImpedanceCalibMode_enum::INTERNAL);
  EXPECT_EQ(internal.image.size(), 820u);
  EXPECT_EQ(calibrationUploadNode(internal.data.mode), "/$device$/raw/impedance/calib/internal/binarydata");

  EXPECT_EQ(test::thrownText<QVException>([&] {
              readUserCompensation(fileBytes(R"({"HEADER": {"DEVICE": "dev2000", "MODE": "INTERNAL"}})"), "dev1000");
            }),
            "Internal calibration cannot be transferred between devices.");
  // Without traces, not JSON at all or empty: no compensation, each with its cause.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"HEADER": {"MODE": "SOL"}})", "The calibration data hold no trace."},
      {R"({"HEADER": {"MODE": "SOL"}, "TRACES": []})", "The calibration data hold no trace."},
      {R"({"HEADER": {"MODE": "SOL"}, "TRACES": {}})", "The value of TRACES in the calibration data is not a list."},
      {R"({"HEADER": {"MODE": "SOL"}, "TRACES": 5})", "The value of TRACES in the calibration data is not a list."},
      {R"({"HEADER": "SOL", "TRACES": [)" + trace + "]}",
       "The value of HEADER in the calibration data is not an object."},
      {"not a compensation", "The calibration data are no JSON text: syntax error at byte 0."},
      {"", "The calibration data are empty."},
  };
  for (const auto& [text, message] : refused) {
    const auto& content = text;
    EXPECT_EQ(test::thrownText<QVException>([&] { readUserCompensation(fileBytes(content), "dev1000"); }), message)
        << text;
  }
}

/// A compensation of `conditions` conditions of `points` points with every data list, written short.
std::string compensationText(int conditions, int points) {
  std::string grid;
  std::string list;
  for (int i = 0; i < points; ++i) {
    grid += (i ? "," : "") + std::to_string(100 + i);
    list += std::string(i ? "," : "") + "[" + std::to_string(i) + ".5,-1]";
  }
  std::string text = R"({"HEADER": {"MODE": "SOL"}, "TRACES": [)";
  for (int c = 0; c < conditions; ++c) {
    text += std::string(c ? "," : "") + R"({"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [0.01]}, "TRACE": {)";
    text += R"("FREQUENCY": [)" + grid + "]";
    for (const char* key : {"SHORT", "OPEN", "LOAD", "COMMONMODE", "SHORT2PT", "LOAD2PT"})
      text += std::string(",\"") + key + "\": [" + list + "]";
    text += "}}";
  }
  return text + "]}";
}

TEST(UserCompensationFile, DataFarBeyondAnyCompensationAreRefused) {
  // The most a compensation holds, 36 conditions of 1,500 points, is read. A grid of 200,000 points in
  // 0.8 MB of text, without data lists, would be padded with 19 MB of unmeasured points (and make an
  // image as large): it is refused as it is read.
  const UserCompensation largest = readUserCompensation(fileBytes(compensationText(36, 1500)), "dev1000");
  EXPECT_EQ(largest.data.traces.size(), 36u);
  EXPECT_EQ(largest.image.size(), 440 + 36 * (28 + 4 + 4 + 128 + 8 + 104 * 1500u));

  std::string grid = R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1}, "TRACE": {"FREQUENCY": [)";
  for (int i = 0; i < 200'000; ++i) grid += i ? ",1" : "1";
  grid += "]}}]}";
  EXPECT_EQ(test::thrownText<CalibTextTooLarge>([&] { readUserCompensation(fileBytes(grid), "dev1000"); }),
            "The calibration text holds more data than any compensation.");

  testing::TempDirectory folder;
  testing::writeFile(folder.path() / "grid.cal", grid);
  const UserCompensationRead refused = readUserCompensationFile(folder.path() / "grid.cal", "dev1000");
  EXPECT_EQ(refused.outcome, UserCompensationRead::Outcome::refused);
  EXPECT_EQ(refused.reason,
            "The calibration text holds more data than any compensation. \nPlease make sure you are using an original "
            "compensation file.");
  testing::writeFile(folder.path() / "largest.cal", compensationText(36, 1500));
  const UserCompensationRead read = readUserCompensationFile(folder.path() / "largest.cal", "dev1000");
  EXPECT_EQ(read.outcome, UserCompensationRead::Outcome::read);
  EXPECT_EQ(read.compensation.image, largest.image);
}

TEST(UserCompensationFile, ValuesNoInstrumentCanTakeAreRefusedNamingTheKeyAndTheTrace) {
  const auto place = [](const char* key, const char* where) {
    return std::string("The value of ") + key + " in " + where + " of the calibration data is not a finite number.";
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {withMembers({}, {}, {{"FREQUENCY", R"(["inf", 200])"}}), place("FREQUENCY", "trace 2")},
      {withMembers({}, {}, {{"frequency", R"([100, "-Infinity"])"}}), place("frequency", "trace 2")},
      {withMembers({}, {}, {{"FREQUENCY", R"(["nan", 200])"}}), place("FREQUENCY", "trace 2")},
      {withMembers({}, {}, {{"OPEN", R"([["nan", "inf"], [1, 1]])"}}), place("OPEN", "trace 2")},
      {withMembers({}, {}, {{"LOAD", R"([[1, 1], [1, "nan"]])"}}), place("LOAD", "trace 2")},
      {withMembers({}, {}, {{"COMMONMODE", R"([["-inf", 0], [1, 1]])"}}), place("COMMONMODE", "trace 2")},
      {withMembers({}, {{"VOLTAGERANGES", R"(["nan"])"}}, {}), place("VOLTAGERANGES", "trace 1")},
      {withMembers({}, {{"CURRENTRANGES", R"("inf")"}}, {}), place("CURRENTRANGES", "trace 1")},
      {withMembers({}, {{"EXTVOLTAGEGAIN", R"("nan")"}}, {}), place("EXTVOLTAGEGAIN", "trace 1")},
      {withMembers({}, {{"EXTCURRENTGAIN", R"("-inf")"}}, {}), place("EXTCURRENTGAIN", "trace 1")},
      {withMembers({}, {{"VOLTAGEOFFSET", R"("nan")"}}, {}), place("VOLTAGEOFFSET", "trace 1")},
      {withMembers({}, {{"CURRENTOFFSET", R"("inf")"}}, {}), place("CURRENTOFFSET", "trace 1")},
      {withMembers({{"START", R"("nan")"}}, {}, {}), place("START", "the header")},
      {withMembers({{"STOP", R"("-inf")"}}, {}, {}), place("STOP", "the header")},
      {withMembers({{"POINTS", "-5"}}, {}, {}),
       "The value of POINTS in the header of the calibration data, -5, does not match the traces, the longest of "
       "which (trace 1) holds 2 frequencies."},
      {withMembers({{"POINTS", "1000000000000000000"}}, {}, {}),
       "The value of POINTS in the header of the calibration data, 1000000000000000000, does not match the traces, "
       "the longest of which (trace 1) holds 2 frequencies."},
      {withMembers({}, {}, {{"FREQUENCY", "[100, 200, 300]"}, {"SHORT", "[[1, 2], [3, 4], [5, 6]]"}}),
       "The value of POINTS in the header of the calibration data, 2, does not match the traces, the longest of "
       "which (trace 2) holds 3 frequencies."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::thrownText<QVException>([&] { readUserCompensation(fileBytes(c.text), "dev1000"); }), c.message)
        << c.text;
  }
  // The mark of a point not measured, NaN in both parts, is what an unmeasured point is.
  const UserCompensation unmeasured =
      readUserCompensation(fileBytes(withMembers({}, {}, {{"OPEN", R"([["nan", "nan"], [1, 1]])"}})), "dev1000");
  ASSERT_EQ(unmeasured.data.traces.size(), 2u);
  EXPECT_TRUE(std::isnan(unmeasured.data.traces[1].openData[0].real()));
  EXPECT_FALSE(unmeasured.image.empty());
}

/// Every number a user compensation file holds, by key: where it stands and how it is written, with
/// "@" where the value goes.
const struct NumberMember {
  const char* key;
  Part part;
  std::string pattern;
} kNumberMembers[] = {
    {"START", Part::header, "@"},
    {"STOP", Part::header, "@"},
    {"COMPDELAY", Part::header, "[1e-9, @]"},
    {"FREQLIMIT4T", Part::header, limitTable("[@, 1e5]")},
    {"FREQLIMIT2T", Part::header, limitTable("[1e-4, @]")},
    {"VOLTAGERANGES", Part::condition, "[1, @]"},
    {"CURRENTRANGES", Part::condition, "@"},
    {"EXTVOLTAGEGAIN", Part::condition, "@"},
    {"EXTCURRENTGAIN", Part::condition, "@"},
    {"VOLTAGEOFFSET", Part::condition, "@"},
    {"CURRENTOFFSET", Part::condition, "@"},
    {"SHORTRL", Part::condition, "[@, 0]"},
    {"OPENRC", Part::condition, "[50, @]"},
    {"LOADRC", Part::condition, "[@, @]"},
    {"SHORT2TRL", Part::condition, "[0, @]"},
    {"OPEN2TRC", Part::condition, "[@, 1e-12]"},
    {"LOAD2TRC", Part::condition, "[100, @]"},
    {"FREQUENCY", Part::lists, "[100, @]"},
    {"SHORT", Part::lists, "[[1, 1], [@, 0]]"},
    {"OPEN", Part::lists, "[[0, @], [1, 1]]"},
    {"LOAD", Part::lists, "[[1, 1], [@, 1]]"},
    {"COMMONMODE", Part::lists, "[[1, @], [1, 1]]"},
    {"SHORT2PT", Part::lists, "[[@, 2], [1, 1]]"},
    {"LOAD2PT", Part::lists, "[[1, 1], [3, @]]"},
};

TEST(UserCompensationFile, EveryNumberOfTheFileThatIsNoFiniteNumberIsRefusedNamingItsKey) {
  // Each spelling of an infinity or a NaN, as a string and, where JSON has it, as it stands.
  const char* spellings[] = {R"("inf")", R"("-Infinity")", R"("nan")", R"("-nan")", R"("NAN")", R"(" +INF ")"};
  for (const NumberMember& member : kNumberMembers) {
    for (const char* spelling : spellings) {
      const std::string text = withMember(member.part, member.key, filled(member.pattern, spelling));
      EXPECT_EQ(test::thrownText<QVException>([&] { readUserCompensation(fileBytes(text), "dev1000"); }),
                std::string("The value of ") + member.key + " in " + placeOf(member.part) +
                    " of the calibration data is not a finite number.")
          << text;
    }
    // The same member with finite numbers is read (a grid made longer than POINTS is refused for that).
    const std::string finite = withMember(member.part, member.key, filled(member.pattern, "0.5"));
    const std::string thrown =
        test::thrownText<QVException>([&] { readUserCompensation(fileBytes(finite), "dev1000"); });
    EXPECT_TRUE(thrown == "<nothing thrown>" || thrown.rfind("The value of POINTS", 0) == 0) << finite << thrown;
  }
  // The numbers of integer members take no infinity either.
  for (const auto& [key, part] :
       {std::pair{"VERSION", Part::header}, std::pair{"POINTS", Part::header}, std::pair{"FLAGS", Part::condition},
        std::pair{"VOLTAGECHANNEL", Part::condition}, std::pair{"CURRENTCHANNEL", Part::condition},
        std::pair{"OUTPUTCHANNEL", Part::condition}}) {
    const std::string text = withMember(part, key, R"("inf")");
    EXPECT_EQ(test::thrownText<QVException>([&] { readUserCompensation(fileBytes(text), "dev1000"); }),
              std::string("Cannot convert the value of ") + key + " in the calibration data.")
        << text;
  }
}

TEST(UserCompensationFile, APairOrLimitRowOfOtherThanTwoNumbersIsRefusedNamingItsKey) {
  // Each reference pair and each limit row the file gives in a wrong shape: one value, three, none,
  // or a plain number.
  const struct {
    const char* key;
    Part part;
    std::string pattern;
  } pairs[] = {
      {"SHORTRL", Part::condition, "@"},
      {"OPENRC", Part::condition, "@"},
      {"LOADRC", Part::condition, "@"},
      {"SHORT2TRL", Part::condition, "@"},
      {"OPEN2TRC", Part::condition, "@"},
      {"LOAD2TRC", Part::condition, "@"},
      {"FREQLIMIT4T", Part::header, limitTable("@")},
      {"FREQLIMIT2T", Part::header, limitTable("@")},
      {"freqLimit4T", Part::header, "[@]"},  // a table of one row, which would take the defaults
  };
  for (const auto& pair : pairs) {
    for (const char* shape : {"[50.0]", "[1, 2, 3]", "[]", "4", R"("1,2")"}) {
      const std::string text = withMember(pair.part, pair.key, filled(pair.pattern, shape));
      EXPECT_EQ(test::thrownText<QVException>([&] { readUserCompensation(fileBytes(text), "dev1000"); }),
                std::string("The value of ") + pair.key + " in " + placeOf(pair.part) +
                    " of the calibration data is not a pair of two numbers.")
          << text;
    }
  }
  // A pair given as two texts of numbers is two numbers; an object's members are no pair, whatever
  // their keys (UserCompensationFields).
  const UserCompensation read = readUserCompensation(
      fileBytes(withMembers({{"FREQLIMIT2T", limitTable(R"([1e-4, "5e4"])")}},
                            {{"OPENRC", R"(["50", " 1e-12 "])"}, {"SHORTRL", R"([0.5, 1e-9])"}}, {})),
      "dev1000");
  ASSERT_EQ(read.data.traces.size(), 2u);
  EXPECT_EQ(read.data.traces[0].openRC, ReferencePair(50, 1e-12));
  EXPECT_EQ(read.data.traces[0].shortRL, ReferencePair(0.5, 1e-9));
  EXPECT_EQ(read.data.freqLimit2T[2], (FrequencyLimit{1e-4, 5e4}));
}

TEST(UserCompensationFile, APathToWhatIsNoRegularFileIsRefusedAtOnce) {
  testing::TempDirectory folder;
  const testing::NamedPipe pipe(folder.path() / "pipe.cal");
  const std::filesystem::path paths[] = {pipe.path(), folder.path(), "/dev/null", "/dev/zero"};
  for (const auto& path : paths) {
    const auto read = testing::resultWithoutWriter(pipe, [&] { return readUserCompensationFile(path, "dev1000"); });
    ASSERT_TRUE(read.has_value()) << path << " was waited for";
    EXPECT_EQ(read->outcome, UserCompensationRead::Outcome::refused) << path;
    EXPECT_EQ(read->reason, "It is no regular file.") << path;
  }
  EXPECT_EQ(readUserCompensationFile(folder.path() / "missing.cal", "dev1000").outcome,
            UserCompensationRead::Outcome::cannotOpen);
}

TEST(UserCompensationFile, AFileRefusedForItsSizeOrForChangingWhileItIsReadSaysSo) {
  testing::TempDirectory folder;
  // A sparse file one byte over the limit: refused by its size, before anything is read.
  const std::filesystem::path large = folder.path() / "large.cal";
  testing::writeFile(large, "{}");
  std::filesystem::resize_file(large, kMaxUserCompensationFileBytes + 1);
  const UserCompensationRead tooLarge = readUserCompensationFile(large, "dev1000");
  EXPECT_EQ(tooLarge.outcome, UserCompensationRead::Outcome::refused);
  EXPECT_EQ(tooLarge.reason,
            "It holds 67108865 bytes, more than the 67108864 bytes of the largest compensation file. \nPlease make "
            "sure you are using an original compensation file.");
  // A file whose content is not what its size said when it was opened, as one being written is: the
  // system's files of a process are such files, 0 bytes long when opened and not when read.
  const UserCompensationRead changed = readUserCompensationFile("/proc/self/status", "dev1000");
  EXPECT_EQ(changed.outcome, UserCompensationRead::Outcome::refused);
  EXPECT_EQ(changed.reason, "It changed while it was read: load it again once it is written.");
}

}  // namespace
}  // namespace vexal
