// Writes, transactions and vector uploads of the binary message connection against the simulated server.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "connection/support/ConnectedFixture.h"

namespace vexal {
namespace {

using test::thrownText;

// The tests compare three views of a write: what the call returns or throws, what the server
// logged as requests, and what value the node holds afterwards. Each log entry is a JSON object
// whose "type" number tells the kinds of request apart; loggedType throws if an entry lacks it.
class BinmsgWritesTest : public test::ConnectedFixture {
 protected:
  int64_t loggedType(const boost::json::value& entry) { return entry.as_object().at("type").as_int64(); }
};

TEST_F(BinmsgWritesTest, EachModeSendsItsRequestTypeAndSynchronousWritesReturnTheAcknowledgedValue) {
  // With a step of 0.5 the node rounds what it is given: 1.3 becomes 1.5 and 2.2 becomes 2.0. The
  // results below can therefore only be the acknowledged values, not the arguments handed back.
  addNode("/dev1234/t/dbl", "double", 0.0, {{"step", 0.5}});
  addNode("/dev1234/t/int", "int", 0);
  addNode("/dev1234/t/z", "complex", boost::json::array{0.0, 0.0});

  EXPECT_EQ(connection_.setDoubleData("/dev1234/t/dbl", 1.3, SetValueMode::synchronous), 1.5);
  EXPECT_EQ(connection_.setDoubleData("/dev1234/t/dbl", 2.2, SetValueMode::normal), 2.0);
  EXPECT_EQ(connection_.setIntegerData("/dev1234/t/int", -5, SetValueMode::synchronous), -5);
  EXPECT_EQ(connection_.setComplexData("/dev1234/t/z", {1.0, -2.0}, SetValueMode::synchronous),
            std::complex<double>(1.0, -2.0));
  EXPECT_EQ(connection_.setDoubleData("/dev1234/t/dbl", 4.0, SetValueMode::asynchronous), std::nullopt);
  EXPECT_EQ(connection_.setIntegerData("/dev1234/t/int", 9, SetValueMode::asynchronous), std::nullopt);
  // The read waits for its reply, so the server has handled the two asynchronous writes before it
  // by the time their values are checked.
  EXPECT_EQ(connection_.getDoubleData("/dev1234/t/dbl"), 4.0);
  EXPECT_EQ(serverValue("/dev1234/t/int").as_int64(), 9);

  // These are the six writes in order of sending. A double goes out as 20 when synchronous and as
  // 8 in both normal and asynchronous mode, so those two modes differ in the waiting and not in
  // the request.
  const std::vector<int64_t> expected = {20, 8, 19, 49, 8, 7};
  const auto logged = control({{"cmd", "requests"}})["requests"].as_array();
  std::vector<int64_t> types;
  // Type 4 is left out so that the read above does not count among the writes.
  for (const auto& entry : logged)
    if (loggedType(entry) != 4) types.push_back(loggedType(entry));
  EXPECT_EQ(types, expected);
}

TEST_F(BinmsgWritesTest, IntegerWriteToADoubleNodeReturnsTheDoubleTruncated) {
  addNode("/dev1234/t/dbl", "double", 0.0);
  EXPECT_EQ(connection_.setIntegerData("/dev1234/t/dbl", 3, SetValueMode::normal), 3);
  addNode("/dev1234/t/frac", "double", 0.0, {{"step", 0.7}});
  // 3 snaps to 2.8 on the device: the acknowledged 2.8 reads as 2.
  EXPECT_EQ(connection_.setIntegerData("/dev1234/t/frac", 3, SetValueMode::normal), 2);
  // INT64_MAX stored as a double is 2^63, which no 64-bit integer holds: the acknowledgement saturates.
  EXPECT_EQ(connection_.setIntegerData("/dev1234/t/dbl", INT64_MAX, SetValueMode::synchronous), INT64_MAX);
  // INT64_MIN is -2^63, which a double holds exactly, so this end of the range comes back
  // unchanged without saturating.
  EXPECT_EQ(connection_.setIntegerData("/dev1234/t/dbl", INT64_MIN, SetValueMode::synchronous), INT64_MIN);
  // The clamp lifts the written 0 to 1e300, far above what 64 bits hold, so the acknowledgement is
  // cut to INT64_MAX although the argument was small.
  addNode("/dev1234/t/far", "double", 0.0, {{"clamp", boost::json::array{1e300, 1e301}}});
  EXPECT_EQ(connection_.setIntegerData("/dev1234/t/far", 0, SetValueMode::synchronous), INT64_MAX);
}

TEST_F(BinmsgWritesTest, ComplexWriteToARealNodeNamesThePath) {
  addNode("/dev1234/t/dbl", "double", 0.0);
  EXPECT_EQ(thrownText<QVException>([&] {
              connection_.setComplexData("/dev1234/t/dbl", {1.0, 1.0}, SetValueMode::normal);
            }),
            "Writing to the complex node '/dev1234/t/dbl' with set double or integer is not supported. Use "
            "setComplex instead.");
}

TEST_F(BinmsgWritesTest, OlderServerReturnsNoAcknowledgedValue) {
  // The revision must be set before connecting again: the check below expects the new session to
  // have seen it.
  setKnob("banner_revision", "210126577");
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  ASSERT_FALSE(connection_.hasAcknowledgedSetSupport());
  addNode("/dev1234/t/dbl", "double", 0.0);
  // The synchronous write still goes out and changes the node, as the next line shows; only the
  // returned value is missing, and callers must be ready for an empty result.
  EXPECT_EQ(connection_.setDoubleData("/dev1234/t/dbl", 1.0, SetValueMode::synchronous), std::nullopt);
  EXPECT_EQ(serverValue("/dev1234/t/dbl").as_double(), 1.0);
}

TEST_F(BinmsgWritesTest, RefusedAndMissingWritesAndTheConnectionStaysUsable) {
  addNode("/dev1234/t/ro", "double", 0.0, {{"readonly", true}});
  try {
    connection_.setDoubleData("/dev1234/t/ro", 1.0, SetValueMode::normal);
    FAIL() << "no exception";
  } catch (const ApiServerException& e) {
    // The expected code is taken from an exception built with the same status, so the check holds
    // whatever form the constructor gives the code.
    EXPECT_EQ(e.errorCode(), ApiServerException(0x8013).errorCode());
  }
  EXPECT_THROW(connection_.setDoubleData("/dev1234/none", 1.0, SetValueMode::normal), ApiNotFoundException);
  // An ordinary write that gets its own value back shows that neither failure left a reply behind
  // for the next request to pick up.
  EXPECT_EQ(connection_.setDoubleData("/dev1234/demods/0/rate", 100.0, SetValueMode::normal), 100.0);
}

TEST_F(BinmsgWritesTest, EveryRefusalOfWritesSentWithoutWaitingIsReportedWithTheReferenceOfItsWrite) {
  std::vector<uint16_t> refused;
  for (const char* path : {"/dev1234/t/ro0", "/dev1234/t/ro1", "/dev1234/t/ro2"}) {
    addNode(path, "double", 0.0, {{"readonly", true}});
    connection_.setDoubleData(path, 1.0, SetValueMode::asynchronous);
    // The reference has to be fetched before the next write, which takes a reference of its own.
    // The accepted write after each refused one makes sure that a refusal is matched to its own
    // write and not just to the latest.
    refused.push_back(connection_.lastRequestReference());
    connection_.setDoubleData("/dev1234/demods/0/rate", 100.0, SetValueMode::asynchronous);
  }
  std::vector<uint16_t> reported;
  // The refusals may come over several reads of the socket: each sync reports those that arrived.
  for (int syncs = 0; reported.size() < refused.size() && syncs < 4; ++syncs) {
    try {
      connection_.sync();
    } catch (const ApiRefusedRequestsException& e) {
      for (const auto& refusal : e.refusals()) {
        EXPECT_EQ(refusal.code, 0x8013);
        reported.push_back(refusal.reference);
      }
    }
  }
  // The comparison covers order as well as content: refusals are reported in the order of their
  // writes, each once.
  EXPECT_EQ(reported, refused);
  // With all refusals delivered, a further sync has nothing to report and must not throw.
  connection_.sync();
}

TEST_F(BinmsgWritesTest, ARefusedWriteThatWaitsNamesItsStatusAndKeepsTheServersWordsForItsCaller) {
  struct Case {
    const char* what;
    int request;
    std::function<void()> write;
    const char* message;
  };
  const uint16_t values[2] = {1, 2};
  // The message of a scalar write is the status's own, whatever the server words; an upload's keeps the
  // server's words, which say which chunk it refused.
  const char* const statusOnly = "QVAPIServerException with status code: 32787. Attempt to set a read-only node.";
  // Each case names the request type whose answer is replaced: 8 for the double, 48 for the
  // complex value in normal mode, 31 for a vector chunk. The status 0x8013 appears in the texts in
  // decimal, as 32787.
  const Case cases[] = {
      {"double", 8, [&] { connection_.setDoubleData("/dev1234/demods/0/rate", 5.0, SetValueMode::normal); },
       statusOnly},
      {"complex", 48,
       [&] {
         connection_.setComplexData("/dev1234/sigouts/0/gain", {1.0, 0.5}, SetValueMode::normal);
       },
       statusOnly},
      {"vector", 31,
       [&] {
         connection_.setVector("/dev1234/awgs/0/waveform/waves/0", values, QV_VECTOR_ELEMENT_TYPE_UINT16, 2,
                               SetValueMode::normal);
       },
       "QVAPIServerException with status code: 32787 - Attempt to set a read-only node. Extended information: Not "
       "in this mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fault({{"type", c.request}, {"action", "error"}, {"status", 0x8013}, {"text", "Not in this mode"}});
    try {
      c.write();
      ADD_FAILURE() << "no exception";
    } catch (const ApiRefusedRequestsException& e) {
      // The refusal itself carries the server's words in all three cases, even where the message
      // leaves them out, so a caller can still get at them.
      ASSERT_EQ(e.refusals().size(), 1u);
      EXPECT_EQ(e.refusals()[0].code, 0x8013);
      EXPECT_EQ(e.refusals()[0].text, "Not in this mode");
      EXPECT_STREQ(e.what(), c.message);
    }
    // The waiting write has already thrown this refusal to its caller; the sync must not report it
    // a second time.
    connection_.sync();
  }
}

TEST_F(BinmsgWritesTest, ByteWritesAcknowledgeTheLengthAndMapTheStatus) {
  addNode("/dev1234/t/bytes", "bytes", "");
  // The node accepts keywords: the bytes of "on" select the option with key 1, so the node then
  // holds the integer 1. "up" matches neither option and ends in the keyword exception.
  addNode("/dev1234/t/opt", "int", 0, {{"options", boost::json::object{{"0", "\"off\": Off"}, {"1", "\"on\": On"}}}});
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  connection_.setBinaryData("/dev1234/t/bytes", text, SetValueMode::normal);
  EXPECT_EQ(serverValue("/dev1234/t/bytes").as_string(), "hello");
  connection_.setBinaryData("/dev1234/t/opt", {'o', 'n'}, SetValueMode::synchronous);
  EXPECT_EQ(serverValue("/dev1234/t/opt").as_int64(), 1);
  EXPECT_THROW(connection_.setBinaryData("/dev1234/t/opt", {'u', 'p'}, SetValueMode::normal),
               ApiInvalidKeywordException);
  EXPECT_THROW(connection_.setBinaryData("/dev1234/none", text, SetValueMode::normal), ApiNotFoundException);
  const auto logged = control({{"cmd", "requests"}})["requests"].as_array();
  // All four writes are in the log, the two failed ones included, so their exceptions come from
  // the server's answers and not from a check before sending. A normal byte write is type 9, a
  // synchronous one type 21.
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(loggedType(logged[0]), 9);
  EXPECT_EQ(loggedType(logged[1]), 21);
}

TEST_F(BinmsgWritesTest, TransactionSendsNothingUntilItsEndAndThenEverythingInOrder) {
  addNode("/dev1234/t/a", "double", 0.0);
  addNode("/dev1234/t/b", "int", 0);
  connection_.beginTransaction();
  EXPECT_EQ(connection_.setDoubleData("/dev1234/t/a", 1.5, SetValueMode::transactional), std::nullopt);
  EXPECT_EQ(connection_.setIntegerData("/dev1234/t/b", 7, SetValueMode::transactional), std::nullopt);
  // This write is there to fail: it gives the transaction one refused member between its begin and
  // end.
  connection_.setBinaryData("/dev1234/t/a", {}, SetValueMode::transactional);
  // The server waits up to 200 ms for a single request and sees none, which shows that the begin
  // mark and the three writes are still held on the client side.
  EXPECT_FALSE(control({{"cmd", "wait_requests"}, {"count", 1}, {"timeout_ms", 200}})["matched"].as_bool());
  // The byte write to a double node is refused; its status surfaces in the end's wait.
  EXPECT_THROW(connection_.endTransaction(), ApiServerException);
  const auto logged = control({{"cmd", "requests"}})["requests"].as_array();
  // Five entries are the begin mark, three writes and the end mark. The refused write is logged
  // like the others, in the place where it was issued.
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[0].as_object().at("mark").as_string(), "begin");
  EXPECT_EQ(loggedType(logged[1]), 8);
  EXPECT_EQ(loggedType(logged[2]), 7);
  EXPECT_EQ(loggedType(logged[3]), 9);
  EXPECT_EQ(logged[4].as_object().at("mark").as_string(), "end");
  EXPECT_EQ(logged[0].as_object().at("ref").as_int64(), 0);
  // One flush: the server read begin, writes and end together.
  for (size_t i = 1; i < 5; ++i)
    EXPECT_EQ(logged[i].as_object().at("recv").as_int64(), logged[0].as_object().at("recv").as_int64());
  for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(logged[i].as_object().at("transaction").as_bool());
  // The exception from the end does not undo the transaction: the two valid writes have been
  // applied although the third was refused.
  EXPECT_EQ(serverValue("/dev1234/t/a").as_double(), 1.5);
  EXPECT_EQ(serverValue("/dev1234/t/b").as_int64(), 7);
  // A read over the same connection still finds its own reply after the failed end.
  EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/t/a"), 1.5);

  // A clean transaction returns on the server's confirmation.
  connection_.beginTransaction();
  connection_.setDoubleData("/dev1234/t/a", 2.5, SetValueMode::transactional);
  connection_.endTransaction();
  EXPECT_EQ(serverValue("/dev1234/t/a").as_double(), 2.5);
}

TEST_F(BinmsgWritesTest, WritesThatWaitForTheirAnswerAreRefusedInsideATransactionAndSendNothing) {
  // The server answers the writes inside a transaction only at its end: a plain write there waited for
  // the reply time-out and failed, although the end applied it.
  addNode("/dev1234/t/a", "double", 0.0);
  addNode("/dev1234/t/bytes", "bytes", "");
  const std::string wave = "/dev1234/awgs/0/waveform/waves/0";
  const double samples[2] = {1.0, 2.0};
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  // The list mixes value kinds and modes. The vector is refused even in asynchronous mode, unlike
  // the asynchronous double further down, which joins the transaction.
  const std::vector<Case> refused = {
      {"double", [&] { connection_.setDoubleData("/dev1234/t/a", 1.0, SetValueMode::normal); }},
      {"synchronous integer", [&] { connection_.setIntegerData("/dev1234/t/a", 1, SetValueMode::synchronous); }},
      {"complex",
       [&] {
         connection_.setComplexData("/dev1234/t/a", {1.0, 0.0}, SetValueMode::normal);
       }},
      {"bytes", [&] { connection_.setBinaryData("/dev1234/t/bytes", {'x'}, SetValueMode::normal); }},
      {"synchronous bytes", [&] { connection_.setBinaryData("/dev1234/t/bytes", {'x'}, SetValueMode::synchronous); }},
      {"vector", [&] { connection_.setVector(wave, samples, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2, SetValueMode::normal); }},
      {"asynchronous vector",
       [&] { connection_.setVector(wave, samples, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2, SetValueMode::asynchronous); }},
  };
  connection_.beginTransaction();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // The clock is started anew for each case, so that one slow refusal cannot hide among quick
    // ones.
    const auto started = std::chrono::steady_clock::now();
    try {
      c.write();
      ADD_FAILURE() << "not refused";
    } catch (const QVException& e) {
      EXPECT_EQ(e.errorCode(), QV_ERROR_NOT_SUPPORTED) << e.what();
      EXPECT_NE(std::string(e.what()).find("while a transaction is open"), std::string::npos) << e.what();
    }
    // At once: not after the reply time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  // A read is answered at once; a write that waits for nothing joins the transaction.
  EXPECT_EQ(connection_.getDoubleData("/dev1234/t/a"), 0.0);
  EXPECT_EQ(connection_.setDoubleData("/dev1234/t/a", 2.0, SetValueMode::asynchronous), std::nullopt);
  connection_.endTransaction();
  EXPECT_EQ(serverValue("/dev1234/t/a").as_double(), 2.0);
  // After the end every write waits for its answer again.
  EXPECT_EQ(connection_.setDoubleData("/dev1234/t/a", 3.0, SetValueMode::normal), 3.0);

  // Nothing of the refused writes reached the server.
  std::vector<int64_t> writes;
  const auto logged = control({{"cmd", "requests"}})["requests"].as_array();
  for (const auto& entry : logged)
    if (loggedType(entry) != 4) writes.push_back(loggedType(entry));
  // The list reads begin, asynchronous write, end, and the normal write after the transaction.
  // Both marks are logged as type 50, and the read is filtered out as type 4.
  EXPECT_EQ(writes, (std::vector<int64_t>{50, 8, 50, 8}));
}

/// Records every progress report.
struct RecordingProgress : ProgressCallback {
  void progress(double fraction) override { fractions.push_back(fraction); }
  std::vector<double> fractions;
};

/// Cancels from the start.
struct CancelAlways : CancelCallback {
  bool cancel() override { return true; }
};

TEST_F(BinmsgWritesTest, ComplexVectorGoesOutInChunksOfSixtyFourUnderOneReference) {
  addNode("/dev1234/t/vec", "vector", boost::json::object{{"elementType", 8}, {"vector", boost::json::array{}}});
  std::vector<std::complex<double>> values(300);
  // The imaginary part is minus half the real part, so every element is different and swapped
  // parts would show: element 299 is (299, -149.5).
  for (size_t i = 0; i < values.size(); ++i) values[i] = {static_cast<double>(i), -static_cast<double>(i) / 2};
  auto progress = std::make_shared<RecordingProgress>();
  connection_.setProgressCallback(progress);
  connection_.setVector("/dev1234/t/vec", values.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, values.size(),
                        SetValueMode::normal);

  const auto chunks = requestsNamed("vectorChunk");
  ASSERT_EQ(chunks.size(), 5u);
  // Offsets and counts are in elements, not bytes. Four full chunks of 64 cover 256 of the 300
  // values, and the fifth starts at 256 with the remaining 44. Every chunk repeats the total.
  const int64_t offsets[] = {0, 64, 128, 192, 256};
  const int64_t counts[] = {64, 64, 64, 64, 44};
  for (size_t i = 0; i < 5; ++i) {
    const auto& chunk = chunks[i].as_object();
    EXPECT_EQ(chunk.at("offset").as_int64(), offsets[i]);
    EXPECT_EQ(chunk.at("count").as_int64(), counts[i]);
    EXPECT_EQ(chunk.at("total").as_int64(), 300);
    EXPECT_EQ(chunk.at("elementType").as_int64(), 8);
    // All chunks share the reference of the first, so the reference alone does not say which chunk
    // an answer belongs to.
    EXPECT_EQ(chunk.at("ref").as_int64(), chunks[0].as_object().at("ref").as_int64());
  }
  const auto stored = serverValue("/dev1234/t/vec").as_object().at("vector").as_array();
  ASSERT_EQ(stored.size(), 300u);
  EXPECT_EQ(stored[299].as_array()[0].as_double(), 299.0);
  EXPECT_EQ(stored[299].as_array()[1].as_double(), -149.5);
  // Progress is the share of elements already sent, reported at the start of each chunk, and a
  // closing 1.0 follows: six reports for five chunks. The doubles are compared exactly, so the
  // code must form the same quotients.
  const std::vector<double> expectedProgress = {0.0, 64 / 300.0, 128 / 300.0, 192 / 300.0, 256 / 300.0, 1.0};
  EXPECT_EQ(progress->fractions, expectedProgress);
}

TEST_F(BinmsgWritesTest, TextVectorStopsAtItsFirstZeroAndEmptyVectorSendsOneEmptyChunk) {
  addNode("/dev1234/t/text", "vector", boost::json::object{{"elementType", 6}, {"vector", boost::json::array{}}});
  // Ten elements are passed, but the zero at index 3 ends the text: only "abc" goes out, 61 62 63
  // in hex, with a count of 3 and without the zero.
  const char text[10] = {'a', 'b', 'c', 0, 'x', 'y', 'z', 'q', 'r', 's'};
  connection_.setVector("/dev1234/t/text", text, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 10, SetValueMode::normal);
  auto progress = std::make_shared<RecordingProgress>();
  // The callback is installed after the first upload, so the recorded fractions belong to the
  // empty one alone. It too reports a start and an end, without dividing by its length of zero.
  connection_.setProgressCallback(progress);
  connection_.setVector("/dev1234/t/text", text, QV_VECTOR_ELEMENT_TYPE_UINT8, 0, SetValueMode::normal);
  const auto chunks = requestsNamed("vectorChunk");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].as_object().at("count").as_int64(), 3);
  EXPECT_EQ(chunks[0].as_object().at("hex").as_string(), "616263");
  EXPECT_EQ(chunks[1].as_object().at("count").as_int64(), 0);
  EXPECT_EQ(progress->fractions, (std::vector<double>{0.0, 1.0}));
}

TEST_F(BinmsgWritesTest, CancelledUploadSendsNothingAndRefusalsAndBadTypesFail) {
  auto cancel = std::make_shared<CancelAlways>();
  connection_.setCancelCallback(cancel);
  const uint16_t values[4] = {1, 2, 3, 4};
  // A cancelled upload returns normally instead of throwing, so the caller cannot tell it from a
  // finished one by the call itself.
  connection_.setVector("/dev1234/awgs/0/waveform/waves/0", values, QV_VECTOR_ELEMENT_TYPE_UINT16, 4,
                        SetValueMode::normal);
  // The empty callback removes the cancellation; otherwise the uploads below would be cancelled as
  // well.
  connection_.setCancelCallback({});
  // 42 is no known element type. The upload fails before a chunk is sent, as the count at the end
  // confirms.
  EXPECT_THROW(connection_.setVector("/dev1234/awgs/0/waveform/waves/0", values,
                                     static_cast<QVVectorElementType_enum>(42), 4, SetValueMode::normal),
               ApiLengthException);
  try {
    connection_.setVector("/dev1234/none", values, QV_VECTOR_ELEMENT_TYPE_UINT16, 4, SetValueMode::normal);
    FAIL() << "no exception";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.errorCode(), ApiServerException(0x4003).errorCode());
  }
  connection_.setVector("/dev1234/awgs/0/waveform/waves/0", values, QV_VECTOR_ELEMENT_TYPE_UINT16, 4,
                        SetValueMode::normal);
  // Of four uploads two reached the server: the one to the missing node, which the server had to
  // refuse, and the last, good one. The cancelled upload and the one with the bad type left no
  // chunk.
  EXPECT_EQ(requestsNamed("vectorChunk").size(), 2u);
}

TEST_F(BinmsgWritesTest, AnUploadOfSeveralChunksIsFencedByAListingOfItsOwnNodeUnderAReferenceOfItsOwn) {
  addNode("/dev1234/t/vec", "vector", boost::json::object{{"elementType", 5}, {"vector", boost::json::array{}}});
  const std::vector<double> values(300, 0.25);
  struct FenceCase {
    const char* name;
    size_t elements;
    boost::json::object fault;
    bool fenced;
  };
  // 300 doubles need several chunks and so a listing after them; 100 fit into one chunk, and no
  // listing may be sent. An empty fault means that the server answers normally.
  const std::vector<FenceCase> cases = {
      {"three chunks", 300, {}, true},
      // Whatever the server says to the listing, every chunk's answer came before it: the upload stands.
      {"three chunks, the listing refused", 300, {{"type", 2}, {"action", "error"}, {"status", 0x8000}}, true},
      {"one chunk, whose answer is its own", 100, {}, false},
  };
  for (const FenceCase& fenceCase : cases) {
    SCOPED_TRACE(fenceCase.name);
    // The log is cleared in each round, so that the listings and chunks counted below belong to
    // this case only.
    control({{"cmd", "clear_requests"}});
    if (!fenceCase.fault.empty()) fault(fenceCase.fault);
    EXPECT_NO_THROW(connection_.setVector("/dev1234/t/vec", values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE,
                                          fenceCase.elements, SetValueMode::normal));
    EXPECT_EQ(serverValue("/dev1234/t/vec").as_object().at("vector").as_array().size(), fenceCase.elements);
    const auto chunks = requestsNamed("vectorChunk");
    const auto listings = requestsNamed("listNodes");
    ASSERT_EQ(listings.size(), fenceCase.fenced ? 1u : 0u);
    if (!fenceCase.fenced) continue;
    const auto& listing = listings[0].as_object();
    EXPECT_EQ(listing.at("path").as_string(), "/dev1234/t/vec");
    // The chunks share one reference and the listing takes the next, so its answer, even an error,
    // cannot be mistaken for a chunk's.
    EXPECT_EQ(listing.at("ref").as_int64(), chunks.back().as_object().at("ref").as_int64() + 1);
    // The session goes on, and no refusal of the listing reaches a later request.
    EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/demods/0/rate"), 1000.0);
    // The fault is removed so that it cannot reach into the next case.
    control({{"cmd", "clear_faults"}});
  }
}

TEST_F(BinmsgWritesTest, AnUploadWhoseFenceGoesUnansweredStandsOnceEveryChunkWasAcknowledged) {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  // The wait for acknowledgements is cut to 200 ms because this test runs into it on purpose, once
  // for the listing and once for a chunk.
  timeouts.vectorAcknowledgeMilliseconds = 200;
  BinmsgConnection quick(timeouts);
  quick.connect("127.0.0.1", port_, QV_API_VERSION_6);
  addNode("/dev1234/t/vec", "vector", boost::json::object{{"elementType", 5}, {"vector", boost::json::array{}}});
  const std::vector<double> values(300, 0.25);
  // Type 2 is the listing that follows the chunks. Its answer is dropped while those of the chunks
  // arrive, so the wait runs out with nothing of the upload left open, and the call must succeed.
  fault({{"type", 2}, {"action", "drop"}});
  EXPECT_NO_THROW(quick.setVector("/dev1234/t/vec", values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, values.size(),
                                  SetValueMode::normal));
  EXPECT_EQ(serverValue("/dev1234/t/vec").as_object().at("vector").as_array().size(), values.size());
  // A chunk that goes unanswered still fails the upload.
  fault({{"type", 31}, {"chunk", "last"}, {"action", "drop"}});
  EXPECT_THROW(quick.setVector("/dev1234/t/vec", values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, values.size(),
                               SetValueMode::normal),
               ApiTimeoutException);
  // After both waits have run out, the same connection still matches a new request with its reply.
  EXPECT_DOUBLE_EQ(quick.getDoubleData("/dev1234/demods/0/rate"), 1000.0);
}

TEST_F(BinmsgWritesTest, ARefusedUploadKeepsTheServersWordsOfWhichChunkAndWhy) {
  addNode("/dev1234/t/vec", "vector", boost::json::object{{"elementType", 5}, {"vector", boost::json::array{}}});
  const std::vector<double> values(300, 0.25);
  // Only the last chunk is refused. The chunks before it are accepted, yet the upload as a whole
  // fails. The status 0x900E is the 36878 of the message, and the server's text is appended after
  // "Extended information".
  fault(
      {{"type", 31}, {"chunk", "last"}, {"action", "error"}, {"status", 0x900E}, {"text", "last chunk refused here"}});
  EXPECT_EQ(thrownText<ApiServerException>([&] {
              connection_.setVector("/dev1234/t/vec", values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, values.size(),
                                    SetValueMode::normal);
            }),
            "QVAPIServerException with status code: 36878 - Vector transfer error: data have different length than "
            "expected. Extended information: last chunk refused here");
}

TEST_F(BinmsgWritesTest, VectorChunkWithoutAcknowledgementTimesOut) {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  timeouts.vectorAcknowledgeMilliseconds = 200;
  BinmsgConnection quick(timeouts);
  quick.connect("127.0.0.1", port_, QV_API_VERSION_6);
  // The four values fit into one chunk, so dropping the answers to type 31 leaves the upload
  // without its only acknowledgement.
  fault({{"type", 31}, {"action", "drop"}});
  const uint16_t values[4] = {1, 2, 3, 4};
  EXPECT_THROW(quick.setVector("/dev1234/awgs/0/waveform/waves/0", values, QV_VECTOR_ELEMENT_TYPE_UINT16, 4,
                               SetValueMode::normal),
               ApiTimeoutException);
  // Running out of time ends the upload, not the session: the connection stays open for the
  // caller.
  EXPECT_TRUE(quick.isConnected());
}

TEST_F(BinmsgWritesTest, VectorUploadToAServerThatStopsReadingEndsAtTheTransferLimit) {
  // The server reads nothing more from the first chunk on: the socket fills up and stays full. The
  // upload waited for room without end (200 s in the report), and no error came.
  BinmsgTimeouts timeouts = test::quickTimeouts();
  // The limit is on time without progress, not on the length of the whole upload. The same 400 ms
  // appear in the expected message.
  timeouts.transport.transferLimit = std::chrono::milliseconds(400);
  BinmsgConnection quick(timeouts);
  quick.connect("127.0.0.1", port_, QV_API_VERSION_6);
  fault({{"type", 31}, {"action", "stall"}});
  // Eight million values of two bytes are 16 MB, meant to exceed what the socket buffers can take.
  // A small vector would vanish into the buffers, and the send would never have to wait for room.
  const std::vector<uint16_t> values(8'000'000, 7);
  const auto start = std::chrono::steady_clock::now();
  try {
    quick.setVector("/dev1234/awgs/0/waveform/waves/0", values.data(), QV_VECTOR_ELEMENT_TYPE_UINT16, values.size(),
                    SetValueMode::normal);
    FAIL() << "no exception";
  } catch (const ApiTimeoutException& e) {
    // The comparison stops before the elapsed time that ends the message, because it differs from
    // run to run.
    EXPECT_NE(std::string(e.what()).find("The data server took no part of the vector for 400 ms; upload of "
                                         "'/dev1234/awgs/0/waveform/waves/0' given up after "),
              std::string::npos)
        << e.what();
  }
  // Ten seconds leave a slow machine ample room above the 400 ms limit and still catch an upload
  // that waits much longer than it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vexal
