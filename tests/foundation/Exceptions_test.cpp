// Messages, codes, class tree and describe() of the exception family.
#include "foundation/Exceptions.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception_ptr.hpp>
#include <gtest/gtest.h>

namespace vexal {
namespace {

// One row of the table: raise throws the exception, and the other fields say what the caught
// object must report. hasExpectedBase tests the class tree on the dynamic type, so a wrapper type
// added on throwing does not matter.
struct ExceptionCase {
  std::string name;
  std::function<void()> raise;
  std::string message;
  // Signed, because one row passes -5 and expects it back unchanged.
  int32_t code;
  std::function<bool(const std::exception&)> hasExpectedBase;
};

template <class Base>
std::function<bool(const std::exception&)> derivesFrom() {
  // The pointer form of dynamic_cast gives null instead of throwing. It can also cross from
  // std::exception to boost::exception, which do not derive from each other, as long as the object
  // has both as bases. An object of class Base itself passes too.
  return [](const std::exception& e) { return dynamic_cast<const Base*>(&e) != nullptr; };
}

// Messages built from a code show it in decimal: 0x8001 reads 32769. Without extra text a full
// stop follows the number and then the code's description; with extra text a dash comes instead,
// and the text goes last, after "Extended information:". Codes with no description, such as -5 and
// 0x4004, read "Unknown error code."
std::vector<ExceptionCase> exceptionCases() {
  // The lambdas below copy this string, since they run after the function has returned.
  const std::string path = "/dev1/demods/0/sample";
  return {
      {"QVException default", [] { VEXAL_THROW(QVException()); }, "QVException", 0x8000,
       derivesFrom<boost::exception>()},
      {"QVException message", [] { VEXAL_THROW(QVException("broken")); }, "broken", 0x8000,
       derivesFrom<boost::exception>()},
      {"QVException message and code", [] { VEXAL_THROW(QVException("broken", 0x8011)); }, "broken", 0x8011,
       derivesFrom<QVException>()},
      {"QVAPIException", [] { VEXAL_THROW(QVAPIException("Accessing last data chunk on empty data.")); },
       "Accessing last data chunk on empty data.", 0x8000, derivesFrom<QVException>()},
      {"QVAPIException with code", [] { VEXAL_THROW(QVAPIException("x", 0x4003)); }, "x", 0x4003,
       derivesFrom<QVException>()},
      {"ClientException", [] { VEXAL_THROW(ClientException("Name", 0x8001)); },
       "Name with status code: 32769. USB communication failed.", 0x8001, derivesFrom<QVAPIException>()},
      {"ClientException extended", [] { VEXAL_THROW(ClientException("Name", 0x8011, "more")); },
       "Name with status code: 32785 - Unable to open file or read from it. Extended information: more", 0x8011,
       derivesFrom<QVAPIException>()},
      {"ClientException negative code", [] { VEXAL_THROW(ClientException("Name", -5)); },
       "Name with status code: -5. Unknown error code.", -5, derivesFrom<QVAPIException>()},
      {"ApiCommandException", [] { VEXAL_THROW(ApiCommandException()); },
       "QVAPICommandException with status code: 32782. Command failed internally.", 0x800E,
       derivesFrom<ClientException>()},
      {"ApiConnectionException", [] { VEXAL_THROW(ApiConnectionException()); },
       "QVAPIConnectionException with status code: 32780. Connection invalid.", 0x800C, derivesFrom<ClientException>()},
      {"ApiInternalException", [] { VEXAL_THROW(ApiInternalException()); },
       "QVAPIInternalException with status code: 32783. Command failed on the server.", 0x800F,
       derivesFrom<ClientException>()},
      {"ApiInvalidKeywordException", [] { VEXAL_THROW(ApiInvalidKeywordException("devtype")); },
       "QVAPIInvalidKeywordException with status code: 16389 - Keyword could not be resolved. "
       "Extended information: Keyword 'devtype'.",
       0x4005, derivesFrom<ClientException>()},
      {"ApiLengthException", [] { VEXAL_THROW(ApiLengthException()); },
       "QVAPILengthException with status code: 32784. Provided buffer is too small.", 0x8010,
       derivesFrom<ClientException>()},
      {"ApiLevelException", [] { VEXAL_THROW(ApiLevelException()); },
       "QVAPILevelException with status code: 32780. Connection invalid.", 0x800C, derivesFrom<ClientException>()},
      {"ApiNotFoundException", [path] { VEXAL_THROW(ApiNotFoundException(path)); },
       "QVAPINotFoundException with status code: 16387 - Value or node not found. Extended information: Path '" + path +
           "'.",
       0x4003, derivesFrom<ClientException>()},
      {"ApiServerException", [] { VEXAL_THROW(ApiServerException(0x9101)); },
       "QVAPIServerException with status code: 37121. NACK without payload.", 0x9101, derivesFrom<ClientException>()},
      {"ApiServerException unknown code", [] { VEXAL_THROW(ApiServerException(0x4004)); },
       "QVAPIServerException with status code: 16388. Unknown error code.", 0x4004, derivesFrom<ClientException>()},
      {"ApiServerException extended", [] { VEXAL_THROW(ApiServerException(0x8013, "/dev1/x")); },
       "QVAPIServerException with status code: 32787 - Attempt to set a read-only node. "
       "Extended information: /dev1/x",
       0x8013, derivesFrom<ClientException>()},
      {"ApiTimeoutException", [] { VEXAL_THROW(ApiTimeoutException()); },
       "QVAPITimeoutException with status code: 32781. Command timed out.", 0x800D, derivesFrom<ClientException>()},
      {"QVAPISampleLoss", [path] { VEXAL_THROW(QVAPISampleLoss(path)); }, "Sample loss in '" + path + "' detected.",
       0x8000, derivesFrom<QVAPIException>()},
      {"QVAWGCompilerException", [] { VEXAL_THROW(QVAWGCompilerException("m")); }, "m", 0x8000,
       derivesFrom<QVException>()},
      {"QVDeviceException", [] { VEXAL_THROW(QVDeviceException("m")); }, "m", 0x8000, derivesFrom<QVException>()},
      {"QVIOException", [] { VEXAL_THROW(QVIOException("m")); }, "m", 0x8000, derivesFrom<QVException>()},
      {"QVIOConnectionResetException", [] { VEXAL_THROW(QVIOConnectionResetException("m")); }, "m", 0x8000,
       derivesFrom<QVIOException>()},
      {"QVIOInternalException", [] { VEXAL_THROW(QVIOInternalException("m")); }, "m", 0x8000,
       derivesFrom<QVIOException>()},
      {"QVIllegalPathException", [] { VEXAL_THROW(QVIllegalPathException("m")); }, "m", 0x8000,
       derivesFrom<QVException>()},
      {"QVInternalException", [] { VEXAL_THROW(QVInternalException("m")); }, "m", 0x800F, derivesFrom<QVException>()},
      {"QVInterruptException default", [] { VEXAL_THROW(QVInterruptException()); }, "QVInterruptException", 0x8000,
       derivesFrom<QVException>()},
      {"QVInterruptException message", [] { VEXAL_THROW(QVInterruptException("m")); }, "m", 0x8000,
       derivesFrom<QVException>()},
      {"QVOutOfRangeException", [] { VEXAL_THROW(QVOutOfRangeException("m")); }, "m", 0x8000,
       derivesFrom<QVException>()},
      {"QVSocketException default", [] { VEXAL_THROW(QVSocketException()); }, "QVSocketException", 0x8000,
       derivesFrom<QVException>()},
      {"QVSocketException message", [] { VEXAL_THROW(QVSocketException("m")); }, "m", 0x8000,
       derivesFrom<QVException>()},
      {"QVTypeMismatchException", [] { VEXAL_THROW(QVTypeMismatchException("m")); }, "m", 0x8000,
       derivesFrom<QVException>()},
      {"QVVersionException", [] { VEXAL_THROW(QVVersionException("m")); }, "m", 0x8000, derivesFrom<QVException>()},
      {"JoinTimeoutException",
       [] { VEXAL_THROW(threading::JoinTimeoutException("Joining loop thread timed out for x")); },
       "Joining loop thread timed out for x", 0x8000, derivesFrom<QVException>()},
  };
}

TEST(ExceptionsTest, EveryClassHasItsMessageCodeAndBase) {
  for (const auto& c : exceptionCases()) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      // Reached only when raise returns; without it a row that throws nothing would pass.
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message);
      const auto* family = dynamic_cast<const QVException*>(&e);
      // Ends the test on a null pointer, which the next line would otherwise follow.
      ASSERT_NE(family, nullptr);
      EXPECT_EQ(family->errorCode(), c.code);
      EXPECT_TRUE(c.hasExpectedBase(e));
    }
  }
}

TEST(ExceptionsTest, ExceptionPointerKeepsDynamicTypeMessageAndCode) {
  boost::exception_ptr pointer;
  try {
    VEXAL_THROW(ApiTimeoutException());
  } catch (...) {
    // current_exception must be called inside the handler; the pointer keeps the exception alive
    // after the handler ends, which lets it be thrown again below.
    pointer = boost::current_exception();
  }
  // rethrow_exception requires a pointer that is not empty, hence ASSERT rather than EXPECT.
  ASSERT_TRUE(pointer);
  try {
    // Catching the specific class is the proof: an exception cut down to one of its bases on the
    // way would land in the catch-all handler instead.
    boost::rethrow_exception(pointer);
  } catch (const ApiTimeoutException& e) {
    EXPECT_EQ(e.errorCode(), 0x800D);
    EXPECT_STREQ(e.what(), "QVAPITimeoutException with status code: 32781. Command timed out.");
  } catch (...) {
    ADD_FAILURE() << "dynamic type lost";
  }
}

TEST(ExceptionsTest, CopiesCarryMessageCodeAndAppendedText) {
  QVInternalException original("first");
  original.appendToMessage(", then more");
  // Copied after the append, so the copy must carry the whole message as well as the code 0x800F
  // that this class sets by itself.
  const QVInternalException copy = original;
  EXPECT_STREQ(copy.what(), "first, then more");
  EXPECT_EQ(copy.errorCode(), 0x800F);
}

// --- describe ---------------------------------------------------------------------------------

// Exceptions whose throw site is set by hand, as the throw function would record it.
QVException atSite(const char* file, int line, std::string message = "boom") {
  // throw_file stores the bare pointer, so file must outlive the exception; the callers pass
  // string literals. The path need not exist, which lets a test use any folder layout.
  QVException e(std::move(message));
  e << boost::throw_file(file) << boost::throw_line(line);
  return e;
}

TEST(ExceptionsDescribeTest, NeverThrownExceptionHasNoSource) {
  // The object was only constructed, so no file and line are attached and the Source part is left
  // out.
  EXPECT_EQ(QVDeviceException("device gone").describe(), "Exception: device gone");
}

TEST(ExceptionsDescribeTest, SourceFileNamesAreRelativeToTheSourceTree) {
  // The build maps the source folder away, so throw sites read the same however the compiler was
  // called (and whatever folders lie above the source tree, such as one named "main").
  EXPECT_STREQ(__FILE__, "tests/foundation/Exceptions_test.cpp");
}

TEST(ExceptionsDescribeTest, ThrownExceptionNamesItsSourceLine) {
  int line = 0;
  try {
    // The throw must stay on the line right after this one, as the expected number is taken from
    // __LINE__ + 1; a line put between them breaks the test.
    line = __LINE__ + 1;
    VEXAL_THROW(QVIOException("read failed"));
  } catch (const QVException& e) {
    EXPECT_EQ(e.describe(),
              "Exception: read failed\nSource: " + std::string(__FILE__) + "(" + std::to_string(line) + ")");
  }
}

TEST(ExceptionsDescribeTest, SourcePathIsCutAfterTheLastMainFolder) {
  struct Case {
    const char* file;
    const char* shown;
  };
  // The cut needs a whole folder named main, so domain and mainly leave the path as it is. Either
  // slash may stand on each side of the name, the last such folder wins, and the separators in the
  // rest are kept: /a/main/b/main/cpp/Twice.cpp becomes cpp/Twice.cpp.
  const Case cases[] = {
      {"/build/qvCore/src/main/cpp/CoreNode.cpp", "cpp/CoreNode.cpp"},
      {"/a/main/b/main/cpp/Twice.cpp", "cpp/Twice.cpp"},
      {"C:\\src\\main\\cpp\\Win.cpp", "cpp\\Win.cpp"},
      {"/a/main\\cpp/Mixed.cpp", "cpp/Mixed.cpp"},
      {"/src/domain/cpp/NoMainFolder.cpp", "/src/domain/cpp/NoMainFolder.cpp"},
      {"/src/mainly/cpp/Prefix.cpp", "/src/mainly/cpp/Prefix.cpp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atSite(c.file, 42).describe(), std::string("Exception: boom\nSource: ") + c.shown + "(42)") << c.file;
  }
}

TEST(ExceptionsDescribeTest, SourceNeedsBothFileAndLine) {
  QVException fileOnly("boom");
  fileOnly << boost::throw_file("/x/main/F.cpp");
  EXPECT_EQ(fileOnly.describe(), "Exception: boom");
  QVException lineOnly("boom");
  lineOnly << boost::throw_line(7);
  EXPECT_EQ(lineOnly.describe(), "Exception: boom");
}

TEST(ExceptionsDescribeTest, MessageEndsAtFirstZeroByte) {
  // The length 12 counts 6 + 1 + 5 characters; without it the string would already end at the zero
  // byte when built, and the test would show nothing about describe.
  EXPECT_EQ(QVException(std::string("before\0after", 12)).describe(), "Exception: before");
}

TEST(ExceptionsDescribeTest, StackTraceFollowsTheSource) {
  QVException e = atSite("/x/main/S.cpp", 3);
  e << StackTraceInfo("#0 frame\n#1 frame");
  EXPECT_EQ(e.describe(), "Exception: boom\nSource: S.cpp(3)\n#0 frame\n#1 frame");
}

// A device exception that replaced an I/O exception, as the runner translates them.
TEST(ExceptionsDescribeTest, NestedExceptionIsDescribedInsteadOfTheOuterOne) {
  int ioLine = 0;
  try {
    try {
      // Here too the throw must directly follow this line.
      ioLine = __LINE__ + 1;
      VEXAL_THROW(QVIOException("connection lost"));
    } catch (...) {
      // Leaves the inner try for the outer handler, as a throw from a handler is not caught by the
      // same try. current_exception captures the I/O exception being handled, and its message and
      // line are what describe prints; nothing of "module failed" appears.
      VEXAL_THROW(QVDeviceException("module failed") << boost::errinfo_nested_exception(boost::current_exception()));
    }
  } catch (const QVDeviceException& e) {
    EXPECT_EQ(e.describe(),
              "Exception: connection lost\nSource: " + std::string(__FILE__) + "(" + std::to_string(ioLine) + ")");
  }
}

TEST(ExceptionsDescribeTest, InnermostOfAChainWins) {
  // Built from the inside out: copy_exception copies the object as it is then, so the nested
  // pointer has to be attached before the object is copied into the next one. Message and source
  // both come from the innermost.
  QVException inner = atSite("/main/Inner.cpp", 1, "inner");
  QVException middle("middle");
  middle << boost::errinfo_nested_exception(boost::copy_exception(inner));
  QVException outer("outer");
  outer << boost::errinfo_nested_exception(boost::copy_exception(middle));
  EXPECT_EQ(outer.describe(), "Exception: inner\nSource: Inner.cpp(1)");
}

TEST(ExceptionsDescribeTest, NestedForeignExceptions) {
  // An exception from outside this family still gives its message when it derives from
  // std::exception.
  QVException standard("outer");
  standard << boost::errinfo_nested_exception(boost::copy_exception(std::runtime_error("socket closed")));
  EXPECT_EQ(standard.describe(), "Exception: socket closed");

  // A thrown int carries no message, so a fixed text takes its place; the outer message is not
  // used as a fallback.
  boost::exception_ptr notAnException;
  try {
    throw 42;
  } catch (...) {
    notAnException = boost::current_exception();
  }
  QVException unknown("outer");
  unknown << boost::errinfo_nested_exception(notAnException);
  EXPECT_EQ(unknown.describe(), "Exception: <unknown exception type>");
}

TEST(ExceptionsDescribeTest, EmptyNestedPointerEndsTheChain) {
  QVException e("outer");
  // The info is present but its pointer is empty, so there is nothing to step into and the outer
  // exception itself is described.
  e << boost::errinfo_nested_exception(boost::exception_ptr());
  EXPECT_EQ(e.describe(), "Exception: outer");
}

// Chains are followed for 512 steps at most; the exception reached then is described.
TEST(ExceptionsDescribeTest, LongChainStopsAfter512Steps) {
  // Makes depth + 1 exceptions, where the number in each message is its distance in steps from the
  // one returned. They are linked from the innermost out: for depth 3 the loop wraps level 3 in 2
  // and 2 in 1, and level 0 is put around them last.
  const auto chainOfDepth = [](int depth) {
    boost::exception_ptr inner = boost::copy_exception(QVException("level " + std::to_string(depth)));
    for (int level = depth - 1; level > 0; --level) {
      QVException e("level " + std::to_string(level));
      e << boost::errinfo_nested_exception(inner);
      inner = boost::copy_exception(e);
    }
    QVException outer("level 0");
    outer << boost::errinfo_nested_exception(inner);
    return outer;
  };
  // At depth 512 the end is reached in exactly 512 steps. At 600 the walk stops there as well,
  // though 88 levels remain below, and still describes that exception.
  EXPECT_EQ(chainOfDepth(512).describe(), "Exception: level 512");
  EXPECT_EQ(chainOfDepth(600).describe(), "Exception: level 512");
  EXPECT_EQ(chainOfDepth(3).describe(), "Exception: level 3");
}

}  // namespace
}  // namespace vexal
