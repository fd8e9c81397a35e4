/* The zoom FFT module created by name through the C interface and run against the simulated data
 * server, whose demodulator streams a complex tone three bins of a 64-point transform above the
 * demodulation frequency (1 kSa/s: 46.875 Hz). */
#include <stdio.h>
#include <string.h>

#include "Fixture.h"

#define DEMOD "/dev1234/demods/0/sample"

static void zoomFFTCreatedByName(void) {
  uint64_t module = 0;
  control("{\"cmd\": \"knob\", \"name\": \"tone\", \"value\": [46.875, 0.5]}");
  CHECK_CODE(qvAPIModCreate(conn, &module, "zoomFFT"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetString(conn, module, "device", "dev1234"), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "bit", 6), QV_SUCCESS);
  CHECK_CODE(qvAPIModSetIntegerData(conn, module, "window", 0), QV_SUCCESS);
  CHECK_CODE(qvAPIModSubscribe(conn, module, DEMOD), QV_SUCCESS);
  CHECK_CODE(qvAPIModExecute(conn, module), QV_SUCCESS);
  CHECK(waitForModuleFinished(module));
  double progress = 0;
  CHECK_CODE(qvAPIModProgress(conn, module, &progress), QV_SUCCESS);
  CHECK(progress == 1.0);

  CHECK_CODE(qvAPIModRead(conn, module, ""), QV_SUCCESS);
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t chunks = 0;
  CHECK(selectModuleNode(module, DEMOD, &type, &chunks));
  CHECK(type == QV_VALUE_TYPE_SPECTRUM_WAVE && chunks == 1);
  QVModuleEvent* event = NULL;
  CHECK_CODE(qvAPIModGetChunk(conn, module, 0, &event), QV_SUCCESS);
  if (event != NULL) {
    CHECK(event->valueType == QV_VALUE_TYPE_SPECTRUM_WAVE && event->count == 1);
    const QVSpectrumWave* wave = (const QVSpectrumWave*)event->value;
    CHECK(wave->sampleCount == 63 && wave->flags == 8 && wave->window == 0);
    CHECK(wave->rate == 1000.0 && wave->resolution == 1000.0 / 64);
    uint64_t peak = 0;
    for (uint64_t p = 1; p < wave->sampleCount; ++p) {
      if (wave->data[p].r > wave->data[peak].r) peak = p;
    }
    /* A tone exactly on a bin reads its amplitude through the rectangular window. */
    CHECK(wave->data[peak].grid == 46.875);
    CHECK(wave->data[peak].r > 0.5 - 1e-12 && wave->data[peak].r < 0.5 + 1e-12);
    CHECK_CODE(qvAPIModEventDeallocate(conn, module, event), QV_SUCCESS);
  }
  CHECK_CODE(qvAPIModClear(conn, module), QV_SUCCESS);
}

static const CTestCase cases[] = {{"zoomFFTCreatedByName", zoomFFTCreatedByName}};

int main(int argc, char** argv) { return runWithServer(argc, argv, cases, sizeof cases / sizeof cases[0]); }
