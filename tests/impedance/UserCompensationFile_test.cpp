// Tests of user compensation files: one naming rule that keeps every name inside its folder, the node an
// image goes to, reading a file's content into its image, and the files a load refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "foundation/Exceptions.h"
#include "impedance/UserCompensationFile.h"
#include "support/NamedPipe.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

std::vector<uint8_t> fileBytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(UserCompensationFile, NamesStayInsideTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"comp", "comp.cal"},        {"../x", "x.cal"}, {"a/b\\c", "abc.cal"}, {"../../etc/passwd", "etcpasswd.cal"},
      {"R&D", "R&D.cal"},          {"..", "...cal"},  {"/", ".cal"},         {"..\\y", "y.cal"},
      {"name.cal", "name.cal.cal"}};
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
  // Without traces, or not JSON at all: no image.
  EXPECT_TRUE(readUserCompensation(fileBytes(R"({"HEADER": {"MODE": "SOL"}})"), "dev1000").image.empty());
  EXPECT_TRUE(readUserCompensation(fileBytes("not a compensation"), "dev1000").image.empty());
  EXPECT_TRUE(readUserCompensation({}, "dev1000").image.empty());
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
  EXPECT_EQ(readUserCompensationFile(folder.path() / "grid.cal", "dev1000").outcome,
            UserCompensationRead::Outcome::refused);
  testing::writeFile(folder.path() / "largest.cal", compensationText(36, 1500));
  const UserCompensationRead read = readUserCompensationFile(folder.path() / "largest.cal", "dev1000");
  EXPECT_EQ(read.outcome, UserCompensationRead::Outcome::read);
  EXPECT_EQ(read.compensation.image, largest.image);
}

/// A user compensation of two traces of two points whose header, first condition and second trace take
/// the given members.
std::string withMembers(const std::string& header, const std::string& condition, const std::string& lists) {
  const std::string first = R"({"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [0.01])" + condition +
                            R"(}, "TRACE": {"FREQUENCY": [100, 200], "SHORT": [[1, 2], [3, 4]]}})";
  const std::string second = R"({"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [0.01]}, "TRACE": {)"
                             R"("FREQUENCY": [100, 200], "SHORT": [[1, 2], [3, 4]])" +
                             lists + "}}";
  return R"({"HEADER": {"MODE": "SOL", "POINTS": 2)" + header + R"(}, "TRACES": [)" + first + "," + second + "]}";
}

TEST(UserCompensationFile, ValuesNoInstrumentCanTakeAreRefusedNamingTheKeyAndTheTrace) {
  const auto place = [](const char* key, const char* where) {
    return std::string("The value of ") + key + " in " + where + " of the calibration data is not a finite number.";
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {withMembers("", "", R"(, "FREQUENCY": ["inf"])"), place("FREQUENCY", "trace 2")},
      {withMembers("", "", R"(, "frequency": ["-Infinity"])"), place("frequency", "trace 2")},
      {withMembers("", "", R"(, "FREQUENCY": ["nan"])"), place("FREQUENCY", "trace 2")},
      {withMembers("", "", R"(, "OPEN": [["nan", "inf"], [1, 1]])"), place("OPEN", "trace 2")},
      {withMembers("", "", R"(, "LOAD": [[1, 1], [1, "nan"]])"), place("LOAD", "trace 2")},
      {withMembers("", "", R"(, "COMMONMODE": [["-inf", 0], [1, 1]])"), place("COMMONMODE", "trace 2")},
      {withMembers("", R"(, "VOLTAGERANGES": ["nan"])", ""), place("VOLTAGERANGES", "trace 1")},
      {withMembers("", R"(, "CURRENTRANGES": "inf")", ""), place("CURRENTRANGES", "trace 1")},
      {withMembers("", R"(, "EXTVOLTAGEGAIN": "nan")", ""), place("EXTVOLTAGEGAIN", "trace 1")},
      {withMembers("", R"(, "EXTCURRENTGAIN": "-inf")", ""), place("EXTCURRENTGAIN", "trace 1")},
      {withMembers("", R"(, "VOLTAGEOFFSET": "nan")", ""), place("VOLTAGEOFFSET", "trace 1")},
      {withMembers("", R"(, "CURRENTOFFSET": "inf")", ""), place("CURRENTOFFSET", "trace 1")},
      {withMembers(R"(, "START": "nan")", "", ""), place("START", "the header")},
      {withMembers(R"(, "STOP": "-inf")", "", ""), place("STOP", "the header")},
      {withMembers(R"(, "POINTS": -5)", "", ""),
       "The value of POINTS in the header of the calibration data, -5, does not match the traces, the longest of "
       "which (trace 1) holds 2 frequencies."},
      {withMembers(R"(, "POINTS": 1000000000000000000)", "", ""),
       "The value of POINTS in the header of the calibration data, 1000000000000000000, does not match the traces, "
       "the longest of which (trace 1) holds 2 frequencies."},
      {withMembers("", "", R"(, "FREQUENCY": [300])"),
       "The value of POINTS in the header of the calibration data, 2, does not match the traces, the longest of "
       "which (trace 2) holds 3 frequencies."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::thrownText<QVException>([&] { readUserCompensation(fileBytes(c.text), "dev1000"); }), c.message)
        << c.text;
  }
  // The mark of a point not measured, NaN in both parts, is what an unmeasured point is.
  const UserCompensation unmeasured =
      readUserCompensation(fileBytes(withMembers("", "", R"(, "OPEN": [["nan", "nan"], [1, 1]])")), "dev1000");
  ASSERT_EQ(unmeasured.data.traces.size(), 2u);
  EXPECT_TRUE(std::isnan(unmeasured.data.traces[1].openData[0].real()));
  EXPECT_FALSE(unmeasured.image.empty());
}

/// Where a member stands in the compensation of `withMembers`, and the place its messages name.
enum class Part { header, condition, lists };

const char* placeOf(Part part) {
  switch (part) {
  case Part::header: return "the header";
  case Part::condition: return "trace 1";
  case Part::lists: return "trace 2";
  }
  return "";
}

/// The compensation of `withMembers` with the member `"key": value` in its part.
std::string withMember(Part part, const std::string& key, const std::string& value) {
  const std::string member = ", \"" + key + "\": " + value;
  return withMembers(part == Part::header ? member : "", part == Part::condition ? member : "",
                     part == Part::lists ? member : "");
}

/// `pattern` with each "@" replaced by `value`.
std::string filled(std::string pattern, const std::string& value) {
  for (std::size_t at = pattern.find('@'); at != std::string::npos; at = pattern.find('@', at + value.size()))
    pattern.replace(at, 1, value);
  return pattern;
}

/// A frequency-limit table of eight rows, the third of which is `row`.
std::string limitTable(const std::string& row) {
  return "[[0.01, 1e7], [0.001, 1e6], " + row + ", [1e-5, 1e3], [0, 0], [0, 0], [0, 0], [0, 0]]";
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
    {"FREQUENCY", Part::lists, "[@]"},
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
  // A pair given as two texts of numbers, or as an object of two members, is two numbers.
  const UserCompensation read = readUserCompensation(
      fileBytes(withMembers(R"(, "FREQLIMIT2T": )" + limitTable(R"({"range": 1e-4, "limit": "5e4"})"),
                            R"(, "OPENRC": ["50", " 1e-12 "], "SHORTRL": {"r": 0.5, "l": 1e-9})", "")),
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
    const auto outcome =
        testing::resultWithoutWriter(pipe, [&] { return readUserCompensationFile(path, "dev1000").outcome; });
    EXPECT_EQ(outcome, UserCompensationRead::Outcome::refused) << path;
  }
  EXPECT_EQ(readUserCompensationFile(folder.path() / "missing.cal", "dev1000").outcome,
            UserCompensationRead::Outcome::cannotOpen);
}

}  // namespace
}  // namespace vexal
