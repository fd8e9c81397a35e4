/* C tests' access to the simulated data server: start, stop and one-line JSON control commands. */
#ifndef VEXAL_TEST_SIM_SERVER_H
#define VEXAL_TEST_SIM_SERVER_H

#include <stddef.h>
#include <stdint.h>

/* Starts tests/simserver/qvsim.py on a free loopback port with the given extra arguments (null
 * terminated, may be null); returns the data server port, 0 on failure. */
uint16_t simStart(const char* const* arguments);
/* Stops the server started last. */
void simStop(void);
/* Sends one JSON command line and reads the answer line into answer; returns 1 when the answer
 * says "ok": true. */
int simCommand(const char* command, char* answer, size_t capacity);
/* The JSON text of the "value" member of an answer (copied into value), or null. */
const char* simValue(const char* answer, char* value, size_t capacity);

#endif
