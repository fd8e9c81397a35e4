/* Shared fixture of the C tests: one simulated data server per program, one connected handle per case. */
#ifndef VEXAL_TEST_C_FIXTURE_H
#define VEXAL_TEST_C_FIXTURE_H

#include <stdint.h>

#include "CCheck.h"
#include "SimServer.h"
#include "qvAPI.h"

/* The data server's port and the handle of the running case (connected at API level 6). */
extern uint16_t serverPort;
extern QVConnection conn;

/* The node's value read through the running case's handle, checked to succeed (NAN or -1 when it fails). */
double getD(const char* path);
int64_t getI(const char* path);

/* The handle's last error (empty when it cannot be read). */
const char* lastError(QVConnection connection);
/* Runs a control command of the simulated server and checks that it succeeded. */
void control(const char* command);
/* The server's value of a node as JSON text (static storage, overwritten by the next call). */
const char* serverValue(const char* path);
/* 1 when the server logged at least count requests matching the JSON filter members (for example
 * "\"name\": \"sync\""), waiting up to two seconds for them. */
int serverSaw(int count, const char* filterMembers);

/* The server's logged requests matching the JSON filter members, as the answer's JSON text
 * (static storage, overwritten by the next call). */
const char* serverRequests(const char* filterMembers);
/* The highest id among the server's live sessions: the newest connection's (a module's own right after it
 * was made). */
long newestLiveSession(void);

/* 1 when the module reports finished within 30 s. */
int waitForModuleFinished(uint64_t module);
/* Moves the module's read cursor to the node of the path; 1 when it is there. */
int selectModuleNode(uint64_t module, const char* wanted, QVValueType_enum* type, uint64_t* chunks);

/* Starts the server, runs the cases with a fresh connected handle each, stops the server. */
int runWithServer(int argc, char** argv, const CTestCase* cases, size_t count);
/* The same with extra command-line arguments of the server (null terminated). */
int runWithServerArguments(int argc, char** argv, const char* const* serverArguments, const CTestCase* cases,
                           size_t count);

#endif
