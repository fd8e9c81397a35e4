/* C structures of polled events, module events, samples and waves, with their fixed layouts. */
#ifndef QVAPI_EVENTS_H
#define QVAPI_EVENTS_H

#include <stddef.h>
#include <stdint.h>

/*
 * Every structure uses natural alignment (each field aligned to its own size, no packing)
 * and fixed-width types only, so the layouts are the same for every compiler and data
 * model. The assertions at the end of this file pin each size and offset.
 * Time stamps are counts of the instrument clock.
 */

#ifdef __cplusplus
#define QV_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define QV_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* Size of the data area of a poll event; larger node data cannot be polled. */
#define QV_MAX_EVENT_SIZE 0x400000
/* Size of a node path field: at most 255 characters and a NUL. */
#define QV_MAX_PATH_SIZE 256
/* Size of a history or tree-change name field: at most 31 characters and a NUL. */
#define QV_MAX_NAME_SIZE 32

/* One polled event: count elements of valueType, read through value. */
typedef struct QVEvent {
  uint32_t valueType; /* QVValueType_enum */
  uint32_t count;
  char path[QV_MAX_PATH_SIZE];
  void* value; /* always the start of data */
  uint8_t data[QV_MAX_EVENT_SIZE];
} QVEvent;

/* Chunk header of a module event; all fields zero when the chunk has no header values. */
typedef struct QVChunkHeader {
  uint64_t systemTime;
  uint64_t createdTimeStamp;
  uint64_t changedTimeStamp;
  uint32_t flags;
  uint32_t moduleFlags;
  uint32_t status;
  uint64_t chunkSizeBytes;
  uint64_t triggerNumber;
  char name[QV_MAX_NAME_SIZE];
  uint32_t groupIndex;
  uint32_t color;
  uint32_t activeRow;
  uint32_t gridRows;
  uint32_t gridCols;
  uint32_t gridMode;
  uint32_t gridOperation;
  uint32_t gridDirection;
  uint32_t gridRepetitions;
  double gridColDelta;
  double gridColOffset;
  double gridRowDelta;
  double gridRowOffset;
  double bandwidth;
  double center;
  double nenbw;
} QVChunkHeader;

/* One chunk of a module result. The library allocates it in one block: these fields,
   then the chunk header (header points there), then the data (value points there). */
typedef struct QVModuleEvent {
  uint64_t allocatedSize;
  QVChunkHeader* header;
  uint32_t valueType; /* QVValueType_enum */
  uint32_t count;
  char path[QV_MAX_PATH_SIZE];
  void* value;
} QVModuleEvent;

/* ---- Samples: an event of count elements holds them back to back. ---- */

typedef struct QVDoubleDataTS {
  uint64_t timeStamp;
  double value;
} QVDoubleDataTS;

typedef struct QVIntegerDataTS {
  uint64_t timeStamp;
  int64_t value;
} QVIntegerDataTS;

typedef struct QVComplexData {
  uint64_t timeStamp;
  double real;
  double imag;
} QVComplexData;

typedef struct QVDemodSample {
  uint64_t timeStamp;
  double x;
  double y;
  double frequency;
  double phase;
  uint32_t dioBits;
  uint32_t trigger;
  double auxIn0;
  double auxIn1;
} QVDemodSample;

typedef struct QVAuxInSample {
  uint64_t timeStamp;
  double ch0;
  double ch1;
} QVAuxInSample;

typedef struct QVDIOSample {
  uint64_t timeStamp;
  uint32_t bits;
  uint32_t reserved; /* 0 */
} QVDIOSample;

typedef struct QVImpedanceSample {
  uint64_t timeStamp;
  double realz;
  double imagz;
  double frequency;
  double phase;
  uint32_t flags;
  uint32_t trigger;
  double param0;
  double param1;
  double drive;
  double bias;
} QVImpedanceSample;

typedef struct QVCounterSample {
  uint64_t timeStamp;
  int32_t counter;
  uint32_t trigger;
} QVCounterSample;

typedef struct QVTriggerSample {
  uint64_t timeStamp;
  uint64_t sampleTick;
  uint32_t trigger;
  uint32_t missedTriggers;
  uint32_t awgTrigger;
  uint32_t dio;
  uint32_t sequenceIndex;
} QVTriggerSample;

typedef struct QVTreeChangeDataOld {
  uint32_t action;
  char name[QV_MAX_NAME_SIZE];
} QVTreeChangeDataOld;

typedef struct QVTreeChangeData {
  uint64_t timeStamp;
  uint32_t action;
  char name[QV_MAX_NAME_SIZE];
} QVTreeChangeData;

typedef struct QVAsyncReply {
  uint64_t timeStamp;
  uint64_t sampleTimeStamp;
  uint16_t command;
  uint16_t resultCode;
  uint32_t tag;
} QVAsyncReply;

/* An event holds one byte array; its bytes follow the length directly. */
typedef struct QVByteArray {
  uint32_t length;
  uint8_t bytes[];
} QVByteArray;

typedef struct QVByteArrayTS {
  uint64_t timeStamp;
  uint32_t length;
  uint8_t bytes[];
} QVByteArrayTS;

/* ---- Waves: an event holds exactly one; the variable part follows the fixed fields. ---- */

typedef struct QVPwaSample {
  double binPhase;
  double x;
  double y;
  uint32_t countBin;
} QVPwaSample;

typedef struct QVPwaWave {
  uint64_t timeStamp;
  uint64_t sampleCount;
  uint32_t inputSelect;
  uint32_t oscSelect;
  uint32_t harmonic;
  uint32_t binCount;
  double frequency;
  uint8_t pwaType;
  uint8_t mode;
  uint8_t overflow;
  uint8_t commensurable;
  uint32_t reserved; /* 0 */
  QVPwaSample bins[];
} QVPwaWave;

/* Scope wave of a node without time stamps (value type 4): one channel of 16-bit samples. */
typedef struct QVScopeWaveOld {
  double dt;
  uint32_t scopeChannel;
  uint32_t triggerChannel;
  uint32_t bwLimit;
  uint32_t count;
  int16_t data[];
} QVScopeWaveOld;

/* Head shared by the scope waves of value types 35 and 36. */
#define QV_SCOPE_WAVE_HEAD                                                                                             \
  uint64_t timeStamp;                                                                                                  \
  uint64_t triggerTimeStamp;                                                                                           \
  double dt;                                                                                                           \
  uint8_t channelEnable[4];                                                                                            \
  uint8_t channelInput[4];                                                                                             \
  uint8_t triggerEnable;                                                                                               \
  uint8_t triggerInput;                                                                                                \
  uint16_t reserved0;                                                                                                  \
  uint8_t channelBWLimit[4];                                                                                           \
  uint8_t channelMath[4];                                                                                              \
  float channelScaling[4];                                                                                             \
  uint32_t sequenceNumber;                                                                                             \
  uint32_t segmentNumber;                                                                                              \
  uint32_t blockNumber;                                                                                                \
  uint64_t totalSamples;                                                                                               \
  uint8_t dataTransferMode;                                                                                            \
  uint8_t blockMarker;                                                                                                 \
  uint8_t flags;                                                                                                       \
  uint8_t sampleFormat;                                                                                                \
  uint32_t sampleCount;

/* Scope wave of value type 35; the samples follow the head directly. The sample type
   depends on sampleFormat, so data is given as bytes. */
typedef struct QVScopeWave {
  QV_SCOPE_WAVE_HEAD
  uint8_t data[];
} QVScopeWave;

/* Scope wave of value type 36: 16-bit signed samples for sample formats 0 and 4, 32-bit
   signed for 1 and 5, floats for 2 and 6, channels of a sample next to each other. */
typedef struct QVScopeWaveEx {
  QV_SCOPE_WAVE_HEAD
  double channelOffset[4];
  uint32_t totalSegments;
  uint32_t reserved[63];
  uint8_t data[];
} QVScopeWaveEx;

typedef struct QVSweeperDoubleSample {
  double grid;
  double bandwidth;
  uint64_t count;
  double value;
  double stddev;
  double pwr;
} QVSweeperDoubleSample;

typedef struct QVSweeperDemodSample {
  double grid;
  double bandwidth;
  uint64_t count;
  double tc;
  double tcmeas;
  double settling;
  uint64_t settimestamp;
  uint64_t nexttimestamp;
  double x, xstddev, xpwr;
  double y, ystddev, ypwr;
  double r, rstddev, rpwr;
  double phase, phasestddev, phasepwr;
  double frequency, frequencystddev, frequencypwr;
  double auxin0, auxin0stddev, auxin0pwr;
  double auxin1, auxin1stddev, auxin1pwr;
} QVSweeperDemodSample;

typedef struct QVSweeperImpedanceSample {
  double grid;
  double bandwidth;
  uint64_t count;
  double tc;
  double tcmeas;
  double settling;
  uint64_t settimestamp;
  uint64_t nexttimestamp;
  double realz, realzstddev, realzpwr;
  double imagz, imagzstddev, imagzpwr;
  double absz, abszstddev, abszpwr;
  double phasez, phasezstddev, phasezpwr;
  double frequency, frequencystddev, frequencypwr;
  double param0, param0stddev, param0pwr;
  double param1, param1stddev, param1pwr;
  double drive, drivestddev, drivepwr;
  double bias, biasstddev, biaspwr;
  uint32_t flags; /* low half of the wave's flags column */
} QVSweeperImpedanceSample;

/* Sweeper result (value type 64): sampleCount samples of the kind sampleFormat selects
   (0 QVSweeperDoubleSample, 1 QVSweeperDemodSample, 2 QVSweeperImpedanceSample). */
typedef struct QVSweeperWave {
  uint64_t timeStamp;
  uint64_t sampleCount;
  uint8_t flags;
  uint8_t sampleFormat;
  uint8_t sweepMode;
  uint8_t bandwidthMode;
  uint32_t reserved0;
  uint64_t reserved1;
  uint8_t data[];
} QVSweeperWave;

typedef struct QVSpectrumSample {
  double grid;
  double filter;
  double x;
  double y;
  double r;
} QVSpectrumSample;

typedef struct QVSpectrumWave {
  uint64_t timeStamp;
  uint64_t sampleCount;
  uint8_t flags;
  uint8_t sampleFormat;
  uint8_t spectrumMode;
  uint8_t window;
  uint32_t reserved0;
  uint64_t reserved1;
  double bandwidth;
  double rate;
  double center;
  double resolution;
  double aliasingReject;
  double nenbw;
  double overlap;
  QVSpectrumSample data[];
} QVSpectrumWave;

typedef struct QVAdvisorSample {
  double grid;
  double x;
  double y;
} QVAdvisorSample;

typedef struct QVAdvisorWave {
  uint64_t timeStamp;
  uint64_t sampleCount;
  uint8_t flags;
  uint8_t sampleFormat;
  uint8_t reserved0[6];
  uint64_t reserved1;
  QVAdvisorSample data[];
} QVAdvisorWave;

/* Bits of QVVectorData.flags. */
#define QV_VECTOR_FLAG_LAST_BLOCK 0x01
#define QV_VECTOR_FLAG_TRANSFER_FAILED 0x02

/* One block of a vector transfer (value types 67 and 69 to 72, poll events only). The
   block's blockElements elements start at data and may run past the end of the record
   inside the event's data area; the eight bytes of data keep the record's stride at 304. */
typedef struct QVVectorData {
  uint64_t timeStamp;
  uint32_t sequenceNumber; /* the same for all blocks of one transfer */
  uint32_t blockNumber;    /* 0 for the first block */
  uint64_t totalElements;  /* elements of the whole vector, extra header included */
  uint64_t blockOffset;    /* position of this block's first element, in elements */
  uint32_t blockElements;
  uint8_t flags;       /* QV_VECTOR_FLAG_... */
  uint8_t elementType; /* QVVectorElementType_enum */
  uint8_t reserved0[2];
  uint32_t extraHeaderInfo; /* bits 0-15 length in 32-bit words, 16-23 version, 24-31 carried */
  uint32_t reserved1[63];
  uint8_t data[8];
} QVVectorData;

/* ---- Layout checks ---- */

#define QV_CHECK_SIZE(type, size) QV_STATIC_ASSERT(sizeof(type) == (size), "size of " #type)
#define QV_CHECK_OFFSET(type, field, offset)                                                                           \
  QV_STATIC_ASSERT(offsetof(type, field) == (offset), "offset of " #type "." #field)

QV_CHECK_OFFSET(QVEvent, valueType, 0);
QV_CHECK_OFFSET(QVEvent, count, 4);
QV_CHECK_OFFSET(QVEvent, path, 8);
QV_CHECK_OFFSET(QVEvent, value, 264);

QV_CHECK_SIZE(QVChunkHeader, 184);
QV_CHECK_OFFSET(QVChunkHeader, changedTimeStamp, 16);
QV_CHECK_OFFSET(QVChunkHeader, flags, 24);
QV_CHECK_OFFSET(QVChunkHeader, moduleFlags, 28);
QV_CHECK_OFFSET(QVChunkHeader, status, 32);
QV_CHECK_OFFSET(QVChunkHeader, chunkSizeBytes, 40);
QV_CHECK_OFFSET(QVChunkHeader, triggerNumber, 48);
QV_CHECK_OFFSET(QVChunkHeader, name, 56);
QV_CHECK_OFFSET(QVChunkHeader, groupIndex, 88);
QV_CHECK_OFFSET(QVChunkHeader, gridRepetitions, 120);
QV_CHECK_OFFSET(QVChunkHeader, gridColDelta, 128);
QV_CHECK_OFFSET(QVChunkHeader, nenbw, 176);

QV_CHECK_OFFSET(QVModuleEvent, header, 8);
QV_CHECK_OFFSET(QVModuleEvent, valueType, 16);
QV_CHECK_OFFSET(QVModuleEvent, count, 20);
QV_CHECK_OFFSET(QVModuleEvent, path, 24);

QV_CHECK_SIZE(QVDoubleDataTS, 16);
QV_CHECK_SIZE(QVIntegerDataTS, 16);
QV_CHECK_SIZE(QVComplexData, 24);
QV_CHECK_SIZE(QVDemodSample, 64);
QV_CHECK_OFFSET(QVDemodSample, phase, 32);
QV_CHECK_OFFSET(QVDemodSample, dioBits, 40);
QV_CHECK_OFFSET(QVDemodSample, trigger, 44);
QV_CHECK_OFFSET(QVDemodSample, auxIn0, 48);
QV_CHECK_OFFSET(QVDemodSample, auxIn1, 56);
QV_CHECK_SIZE(QVAuxInSample, 24);
QV_CHECK_SIZE(QVDIOSample, 16);
QV_CHECK_OFFSET(QVDIOSample, bits, 8);
QV_CHECK_SIZE(QVImpedanceSample, 80);
QV_CHECK_OFFSET(QVImpedanceSample, flags, 40);
QV_CHECK_OFFSET(QVImpedanceSample, trigger, 44);
QV_CHECK_OFFSET(QVImpedanceSample, param0, 48);
QV_CHECK_OFFSET(QVImpedanceSample, bias, 72);
QV_CHECK_SIZE(QVCounterSample, 16);
QV_CHECK_OFFSET(QVCounterSample, counter, 8);
QV_CHECK_OFFSET(QVCounterSample, trigger, 12);
QV_CHECK_SIZE(QVTriggerSample, 40);
QV_CHECK_OFFSET(QVTriggerSample, trigger, 16);
QV_CHECK_OFFSET(QVTriggerSample, sequenceIndex, 32);
QV_CHECK_SIZE(QVTreeChangeDataOld, 36);
QV_CHECK_OFFSET(QVTreeChangeDataOld, name, 4);
QV_CHECK_SIZE(QVTreeChangeData, 48);
QV_CHECK_OFFSET(QVTreeChangeData, action, 8);
QV_CHECK_OFFSET(QVTreeChangeData, name, 12);
QV_CHECK_SIZE(QVAsyncReply, 24);
QV_CHECK_OFFSET(QVAsyncReply, command, 16);
QV_CHECK_OFFSET(QVAsyncReply, resultCode, 18);
QV_CHECK_OFFSET(QVAsyncReply, tag, 20);
QV_CHECK_OFFSET(QVByteArray, bytes, 4);
QV_CHECK_OFFSET(QVByteArrayTS, length, 8);
QV_CHECK_OFFSET(QVByteArrayTS, bytes, 12);

QV_CHECK_SIZE(QVPwaSample, 32);
QV_CHECK_SIZE(QVPwaWave, 48);
QV_CHECK_OFFSET(QVPwaWave, binCount, 28);
QV_CHECK_OFFSET(QVPwaWave, frequency, 32);
QV_CHECK_OFFSET(QVPwaWave, pwaType, 40);
QV_CHECK_OFFSET(QVPwaWave, commensurable, 43);
QV_CHECK_OFFSET(QVPwaWave, reserved, 44);
QV_CHECK_OFFSET(QVPwaWave, bins, 48);
QV_CHECK_OFFSET(QVScopeWaveOld, scopeChannel, 8);
QV_CHECK_OFFSET(QVScopeWaveOld, bwLimit, 16);
QV_CHECK_OFFSET(QVScopeWaveOld, count, 20);
QV_CHECK_OFFSET(QVScopeWaveOld, data, 24);
QV_CHECK_OFFSET(QVScopeWave, dt, 16);
QV_CHECK_OFFSET(QVScopeWave, channelEnable, 24);
QV_CHECK_OFFSET(QVScopeWave, channelInput, 28);
QV_CHECK_OFFSET(QVScopeWave, triggerEnable, 32);
QV_CHECK_OFFSET(QVScopeWave, triggerInput, 33);
QV_CHECK_OFFSET(QVScopeWave, channelBWLimit, 36);
QV_CHECK_OFFSET(QVScopeWave, channelMath, 40);
QV_CHECK_OFFSET(QVScopeWave, channelScaling, 44);
QV_CHECK_OFFSET(QVScopeWave, sequenceNumber, 60);
QV_CHECK_OFFSET(QVScopeWave, segmentNumber, 64);
QV_CHECK_OFFSET(QVScopeWave, blockNumber, 68);
QV_CHECK_OFFSET(QVScopeWave, totalSamples, 72);
QV_CHECK_OFFSET(QVScopeWave, dataTransferMode, 80);
QV_CHECK_OFFSET(QVScopeWave, sampleFormat, 83);
QV_CHECK_OFFSET(QVScopeWave, sampleCount, 84);
QV_CHECK_OFFSET(QVScopeWave, data, 88);
QV_CHECK_OFFSET(QVScopeWaveEx, sampleCount, 84);
QV_CHECK_OFFSET(QVScopeWaveEx, channelOffset, 88);
QV_CHECK_OFFSET(QVScopeWaveEx, totalSegments, 120);
QV_CHECK_OFFSET(QVScopeWaveEx, data, 376);

QV_CHECK_SIZE(QVSweeperDoubleSample, 48);
QV_CHECK_SIZE(QVSweeperDemodSample, 232);
QV_CHECK_OFFSET(QVSweeperDemodSample, x, 64);
QV_CHECK_SIZE(QVSweeperImpedanceSample, 288);
QV_CHECK_OFFSET(QVSweeperImpedanceSample, flags, 280);
QV_CHECK_OFFSET(QVSweeperWave, flags, 16);
QV_CHECK_OFFSET(QVSweeperWave, bandwidthMode, 19);
QV_CHECK_OFFSET(QVSweeperWave, data, 32);
QV_CHECK_SIZE(QVSpectrumSample, 40);
QV_CHECK_OFFSET(QVSpectrumWave, window, 19);
QV_CHECK_OFFSET(QVSpectrumWave, bandwidth, 32);
QV_CHECK_OFFSET(QVSpectrumWave, overlap, 80);
QV_CHECK_OFFSET(QVSpectrumWave, data, 88);
QV_CHECK_SIZE(QVAdvisorSample, 24);
QV_CHECK_OFFSET(QVAdvisorWave, sampleFormat, 17);
QV_CHECK_OFFSET(QVAdvisorWave, reserved1, 24);
QV_CHECK_OFFSET(QVAdvisorWave, data, 32);

QV_CHECK_SIZE(QVVectorData, 304);
QV_CHECK_OFFSET(QVVectorData, sequenceNumber, 8);
QV_CHECK_OFFSET(QVVectorData, blockNumber, 12);
QV_CHECK_OFFSET(QVVectorData, totalElements, 16);
QV_CHECK_OFFSET(QVVectorData, blockOffset, 24);
QV_CHECK_OFFSET(QVVectorData, blockElements, 32);
QV_CHECK_OFFSET(QVVectorData, flags, 36);
QV_CHECK_OFFSET(QVVectorData, elementType, 37);
QV_CHECK_OFFSET(QVVectorData, extraHeaderInfo, 40);
QV_CHECK_OFFSET(QVVectorData, data, 296);

/* Offsets behind a pointer hold for the 64-bit targets the library is built for. */
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
QV_CHECK_OFFSET(QVEvent, data, 272);
QV_CHECK_SIZE(QVEvent, 272 + QV_MAX_EVENT_SIZE);
QV_CHECK_OFFSET(QVModuleEvent, value, 280);
QV_CHECK_SIZE(QVModuleEvent, 288);
#endif

#undef QV_CHECK_SIZE
#undef QV_CHECK_OFFSET
#undef QV_SCOPE_WAVE_HEAD

#endif /* QVAPI_EVENTS_H */
