/* Replies of the simulated data server that lie about what was asked: each read fails with a text that
 * says what the server did, leaves the caller's value as it was, and the next read of the handle works. */
#include <stdio.h>
#include <string.h>

#include "Fixture.h"

#define RATE "/dev1234/demods/0/rate"

static const struct {
  const char* fault; /* members of the fault rule on the get of the rate */
  const char* message;
} lies[] = {
    {"\"action\": \"other_path\", \"path_of\": \"/dev1234/oscs/0/freq\"",
     "The data server answered the read of '" RATE "' with the value of '/dev1234/oscs/0/freq'."},
    {"\"action\": \"wrong_type\"", "QVAPICommandException with status code: 32782. Command failed internally. The data "
                                   "server answered with the wrong kind of message (type 3)."},
};

static void aLyingReplyIsNoValue(void) {
  char rule[256];
  for (size_t i = 0; i < sizeof lies / sizeof lies[0]; ++i) {
    snprintf(rule, sizeof rule, "{\"cmd\": \"fault\", \"on\": \"request\", \"type\": 4, \"path\": \"" RATE "\", %s}",
             lies[i].fault);
    control(rule);
    double value = -1.0;
    CHECK(qvAPIGetValueD(conn, RATE, &value) != QV_SUCCESS);
    CHECK(value == -1.0);
    CHECK(strcmp(lastError(conn), lies[i].message) == 0);
    int64_t integer = -1;
    CHECK_CODE(qvAPIGetValueI(conn, "/dev1234/demods/0/order", &integer), QV_SUCCESS);
    CHECK(integer >= 0);
  }
}

static const CTestCase cases[] = {{"aLyingReplyIsNoValue", aLyingReplyIsNoValue}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
