/* One process of the MAT save comparison: libmatio writing the columns of 10 million demodulator
 * samples, as the library's writer nests them (dev1234.demods.sample with timestamp, x, y, frequency,
 * phase, bits, auxin0 and auxin1), one file after another, timing each write alone.
 *
 *   matio_save FOLDER FILES
 *
 * The columns exist, written once, before the first file. Each file is removed after its time is
 * taken. Prints one line per file: its write's wall-clock seconds and the processor seconds of the
 * process meanwhile. */
#include <matio.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define SAMPLES 10000000UL
#define FIELDS 8

static double secondsOf(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static double now(void) { return secondsOf(CLOCK_MONOTONIC); }

/* The processor time of every thread of the process. */
static double processorNow(void) { return secondsOf(CLOCK_PROCESS_CPUTIME_ID); }

static void* column(size_t size) {
  void* values = malloc(SAMPLES * size);
  if (!values) {
    fprintf(stderr, "no memory\n");
    exit(1);
  }
  return values;
}

int main(int argc, char** argv) {
  if (argc != 3 || atol(argv[2]) < 1) {
    fprintf(stderr, "usage: %s FOLDER FILES\n", argv[0]);
    return 2;
  }
  const long files = atol(argv[2]);
  /* The values the library's side saves: sample k of the demodulator test nodes. */
  uint64_t* timestamp = column(8);
  uint32_t* bits = column(4);
  double* doubles[6];
  for (int f = 0; f < 6; ++f) doubles[f] = column(8);
  for (size_t k = 0; k < SAMPLES; ++k) {
    timestamp[k] = 1000 + k;
    doubles[0][k] = (double)k + 0.25;
    doubles[1][k] = (double)k + 0.5;
    doubles[2][k] = 1e6 + (double)k;
    doubles[3][k] = -(double)k;
    bits[k] = 0xFFFFFFFFu;
    doubles[4][k] = 10.0 + (double)k;
    doubles[5][k] = 20.0 + (double)k;
  }
  const char* names[FIELDS] = {"timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1"};
  for (long file = 0; file < files; ++file) {
    char path[4096];
    snprintf(path, sizeof path, "%s/matio_%ld.mat", argv[1], file);
    const double start = now();
    const double processorStart = processorNow();
    mat_t* mat = Mat_CreateVer(path, NULL, MAT_FT_MAT5);
    if (!mat) {
      fprintf(stderr, "cannot create %s\n", path);
      return 1;
    }
    size_t one[2] = {1, 1};
    size_t dims[2] = {1, SAMPLES};
    matvar_t* sample = Mat_VarCreateStruct("sample", 2, one, names, FIELDS);
    matvar_t* values[FIELDS] = {
        Mat_VarCreate(names[0], MAT_C_UINT64, MAT_T_UINT64, 2, dims, timestamp, MAT_F_DONT_COPY_DATA),
        Mat_VarCreate(names[1], MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, doubles[0], MAT_F_DONT_COPY_DATA),
        Mat_VarCreate(names[2], MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, doubles[1], MAT_F_DONT_COPY_DATA),
        Mat_VarCreate(names[3], MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, doubles[2], MAT_F_DONT_COPY_DATA),
        Mat_VarCreate(names[4], MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, doubles[3], MAT_F_DONT_COPY_DATA),
        Mat_VarCreate(names[5], MAT_C_UINT32, MAT_T_UINT32, 2, dims, bits, MAT_F_DONT_COPY_DATA),
        Mat_VarCreate(names[6], MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, doubles[4], MAT_F_DONT_COPY_DATA),
        Mat_VarCreate(names[7], MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, doubles[5], MAT_F_DONT_COPY_DATA)};
    for (int f = 0; f < FIELDS; ++f) Mat_VarSetStructFieldByIndex(sample, f, 0, values[f]);
    const char* middle[] = {"sample"};
    matvar_t* demods = Mat_VarCreateStruct("demods", 2, one, middle, 1);
    Mat_VarSetStructFieldByIndex(demods, 0, 0, sample);
    const char* top[] = {"demods"};
    matvar_t* dev = Mat_VarCreateStruct("dev1234", 2, one, top, 1);
    Mat_VarSetStructFieldByIndex(dev, 0, 0, demods);
    const int failed = Mat_VarWrite(mat, dev, MAT_COMPRESSION_NONE);
    Mat_VarFree(dev);
    Mat_Close(mat);
    const double seconds = now() - start;
    const double processorSeconds = processorNow() - processorStart;
    unlink(path);
    if (failed) {
      fprintf(stderr, "cannot write %s\n", path);
      return 1;
    }
    printf("%.6f %.6f\n", seconds, processorSeconds);
    fflush(stdout);
  }
  return 0;
}
