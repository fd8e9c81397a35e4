/*
 * Example of the C interface: connects to a data server, sets and reads back settings of a
 * device, subscribes to a demodulator stream, polls it for one second and prints a summary.
 * Every call's result is checked; failures are reported with the text of their result code
 * (qvAPIGetError) and the handle's last error (qvAPIGetLastError).
 *
 *   qvapi_example <host> <port> [device]
 *
 * Build it against a copy installed with `cmake --install build --prefix <prefix>` with
 *   cc qvapi_example.c $(PKG_CONFIG_PATH=<prefix>/lib/pkgconfig pkg-config --cflags --libs qvAPI) -o qvapi_example
 * (the run path that pkg-config gives lets it find the library without LD_LIBRARY_PATH).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qvAPI.h"

/* Prints what went wrong with a call and returns 1; returns 0 for success. */
static int failed(QVConnection conn, QVResult_enum result, const char* what) {
  if (result == QV_SUCCESS) return 0;
  const char* text = "";
  int32_t base = 0;
  qvAPIGetError(result, &text, &base);
  char detail[1024] = "";
  if (conn != NULL && qvAPIGetLastError(conn, detail, sizeof detail) != QV_SUCCESS) detail[0] = '\0';
  fprintf(stderr, "%s: %s 0x%04X (%s)%s%s\n", what, base == 0x4000 ? "warning" : "error", (unsigned)result, text,
          detail[0] != '\0' ? ": " : "", detail);
  return 1;
}

/* Sets and reads back the demodulator rate and enables the demodulator. */
static int configure(QVConnection conn, const char* device) {
  char path[128];
  snprintf(path, sizeof path, "/%s/demods/0/rate", device);
  if (failed(conn, qvAPISetValueD(conn, path, 2000.0), "set rate")) return 1;
  double rate = 0;
  if (failed(conn, qvAPIGetValueD(conn, path, &rate), "get rate")) return 1;
  printf("%s = %g\n", path, rate);

  snprintf(path, sizeof path, "/%s/demods/0/enable", device);
  int64_t enable = 1;
  if (failed(conn, qvAPISyncSetValueI(conn, path, &enable), "enable demodulator")) return 1;
  printf("%s = %lld (as applied by the device)\n", path, (long long)enable);

  char type[64];
  uint32_t length = 0;
  snprintf(path, sizeof path, "/%s/features/devtype", device);
  if (failed(conn, qvAPIGetValueString(conn, path, type, &length, sizeof type), "get device type")) return 1;
  printf("%s = %s\n", path, type);
  return 0;
}

static double secondsNow(void) {
  struct timespec now;
  timespec_get(&now, TIME_UTC);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* Polls the subscribed stream for about one second and prints what arrived. Time stamps count
 * ticks of the device's clock: its time base node gives the seconds of one tick. */
static int pollStream(QVConnection conn, const char* device) {
  char path[128];
  snprintf(path, sizeof path, "/%s/system/properties/timebase", device);
  double secondsPerTick = 0;
  if (failed(conn, qvAPIGetValueD(conn, path, &secondsPerTick), "get time base")) return 1;
  snprintf(path, sizeof path, "/%s/demods/0/sample", device);
  QVEvent* event = qvAPIAllocateEventEx();
  if (event == NULL) {
    fprintf(stderr, "no memory for an event\n");
    return 1;
  }
  int status = failed(conn, qvAPISubscribe(conn, path), "subscribe");
  uint64_t samples = 0, first = 0, last = 0;
  double sumX = 0, sumY = 0;
  const double end = secondsNow() + 1.0;
  while (status == 0 && secondsNow() < end) {
    /* One event per call; each waits at most 100 ms. */
    status = failed(conn, qvAPIPollDataEx(conn, event, 100), "poll");
    if (status != 0 || event->valueType != QV_VALUE_TYPE_DEMOD_SAMPLE || strcmp(event->path, path) != 0) continue;
    const QVDemodSample* sample = (const QVDemodSample*)event->value;
    for (uint32_t k = 0; k < event->count; ++k) {
      if (samples++ == 0) first = sample[k].timeStamp;
      last = sample[k].timeStamp;
      sumX += sample[k].x;
      sumY += sample[k].y;
    }
  }
  if (status == 0) status = failed(conn, qvAPIUnSubscribe(conn, path), "unsubscribe");
  qvAPIDeallocateEventEx(event);
  if (status != 0) return status;
  printf("%llu samples of %s", (unsigned long long)samples, path);
  if (samples > 0)
    printf(" over %.3f s, mean X %.6g, mean Y %.6g", (double)(last - first) * secondsPerTick, sumX / (double)samples,
           sumY / (double)samples);
  printf("\n");
  return samples > 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <host> <port> [device]\n", argv[0]);
    return 2;
  }
  const char* host = argv[1];
  const uint16_t port = (uint16_t)atoi(argv[2]);
  const char* device = argc > 3 ? argv[3] : "dev1234";

  const char* version = "";
  qvAPIGetVersion(&version);
  printf("qvAPI %s\n", version);

  QVConnection conn = NULL;
  if (failed(NULL, qvAPIInit(&conn), "init")) return 1;
  int status = failed(conn, qvAPIConnectEx(conn, host, port, QV_API_VERSION_6, NULL), "connect");
  if (status == 0) status = configure(conn, device);
  if (status == 0) status = pollStream(conn, device);
  if (status == 0) {
    /* A node that does not exist: the failure is reported and the program goes on. */
    double value = 0;
    QVResult_enum result = qvAPIGetValueD(conn, "/nonexistent/node", &value);
    printf("reading /nonexistent/node %s\n", result == QV_WARNING_NOTFOUND ? "reports it as not found" : "?");
    failed(conn, result, "get /nonexistent/node");
  }
  if (status == 0) status = failed(conn, qvAPIDisconnect(conn), "disconnect");
  failed(NULL, qvAPIDestroy(conn), "destroy");
  return status;
}
