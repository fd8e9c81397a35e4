// The one table of node container types: every qvData<T> of the node tree, and the value types that make them.
#pragma once

/// Every record type T of a container qvData<T>, once, in the order of the visitor's operations, as
/// X(T, group, timed code, plain code). The group names the file that instantiates qvData<T>
/// (qvDataInstances<group>.cpp): Scalar, Vector or Waves; the unsigned 64-bit values have a visitor
/// operation but no container (group None). The codes are the value type (QVValueType_enum) that a
/// node of the type reports, the timed one when its streaming flag is set; the FENWY vectors and the
/// unsigned 64-bit values report none. With the rows of the factory below they are also every value
/// type whose events a node of the type takes. The visitor interface, the forwarding visitor, the
/// explicit instantiations and their declarations are expansions of this list; add a container type
/// here and nowhere else.
#define VEXAL_NODE_TYPES(X)                                                                                            \
  X(FenwyDemodulatorVectorData, Vector, QV_VALUE_TYPE_NONE, QV_VALUE_TYPE_NONE)                                        \
  X(FenwyScopeVectorData, Vector, QV_VALUE_TYPE_NONE, QV_VALUE_TYPE_NONE)                                              \
  X(FenwyResultLoggerVectorData, Vector, QV_VALUE_TYPE_NONE, QV_VALUE_TYPE_NONE)                                       \
  X(CoreTriggerSample, Scalar, QV_VALUE_TYPE_TRIGGER_SAMPLE, QV_VALUE_TYPE_TRIGGER_SAMPLE)                             \
  X(CoreCounterSample, Scalar, QV_VALUE_TYPE_COUNTER_SAMPLE, QV_VALUE_TYPE_COUNTER_SAMPLE)                             \
  X(CoreImpedanceSample, Scalar, QV_VALUE_TYPE_IMPEDANCE_SAMPLE, QV_VALUE_TYPE_IMPEDANCE_SAMPLE)                       \
  X(CoreVectorData, Vector, QV_VALUE_TYPE_VECTOR_DATA, QV_VALUE_TYPE_VECTOR_DATA)                                      \
  X(CoreAsyncReply, Scalar, QV_VALUE_TYPE_ASYNC_REPLY, QV_VALUE_TYPE_ASYNC_REPLY)                                      \
  X(CoreAdvisorWave, Waves, QV_VALUE_TYPE_ADVISOR_WAVE, QV_VALUE_TYPE_ADVISOR_WAVE)                                    \
  X(CoreSpectrumWave, Waves, QV_VALUE_TYPE_SPECTRUM_WAVE, QV_VALUE_TYPE_SPECTRUM_WAVE)                                 \
  X(CoreSweeperWave, Waves, QV_VALUE_TYPE_SWEEPER_WAVE, QV_VALUE_TYPE_SWEEPER_WAVE)                                    \
  X(CoreTreeChange, Waves, QV_VALUE_TYPE_TREE_CHANGE_DATA, QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD)                         \
  X(CoreScopeWave, Waves, QV_VALUE_TYPE_SCOPE_WAVE_EX, QV_VALUE_TYPE_SCOPE_WAVE_OLD)                                   \
  X(CorePwaWave, Waves, QV_VALUE_TYPE_PWA_WAVE, QV_VALUE_TYPE_PWA_WAVE)                                                \
  X(CoreComplex, Scalar, QV_VALUE_TYPE_COMPLEX_DATA, QV_VALUE_TYPE_COMPLEX_DATA)                                       \
  X(CoreDouble, Scalar, QV_VALUE_TYPE_DOUBLE_DATA_TS, QV_VALUE_TYPE_DOUBLE_DATA)                                       \
  X(CoreDioSample, Scalar, QV_VALUE_TYPE_DIO_SAMPLE, QV_VALUE_TYPE_DIO_SAMPLE)                                         \
  X(CoreAuxInSample, Scalar, QV_VALUE_TYPE_AUXIN_SAMPLE, QV_VALUE_TYPE_AUXIN_SAMPLE)                                   \
  X(CoreDemodSample, Scalar, QV_VALUE_TYPE_DEMOD_SAMPLE, QV_VALUE_TYPE_DEMOD_SAMPLE)                                   \
  X(uint64_t, None, QV_VALUE_TYPE_NONE, QV_VALUE_TYPE_NONE)                                                            \
  X(CoreInteger, Scalar, QV_VALUE_TYPE_INTEGER_DATA_TS, QV_VALUE_TYPE_INTEGER_DATA)                                    \
  X(std::string, Waves, QV_VALUE_TYPE_BYTE_ARRAY_TS, QV_VALUE_TYPE_BYTE_ARRAY)                                         \
  X(CoreString, Waves, QV_VALUE_TYPE_BYTE_ARRAY_TS, QV_VALUE_TYPE_BYTE_ARRAY)

/// The value types of the data server that make an empty node, as X(value type, T, streaming): the
/// node made for that value type is a qvData<T> with that streaming flag. The time-stamped byte array
/// is absent: its container depends on the API level (NodeFactory.cpp).
#define VEXAL_NODE_VALUE_TYPES(X)                                                                                      \
  X(QV_VALUE_TYPE_DOUBLE_DATA, CoreDouble, false)                                                                      \
  X(QV_VALUE_TYPE_INTEGER_DATA, CoreInteger, false)                                                                    \
  X(QV_VALUE_TYPE_DEMOD_SAMPLE, CoreDemodSample, true)                                                                 \
  X(QV_VALUE_TYPE_SCOPE_WAVE_OLD, CoreScopeWave, false)                                                                \
  X(QV_VALUE_TYPE_AUXIN_SAMPLE, CoreAuxInSample, true)                                                                 \
  X(QV_VALUE_TYPE_DIO_SAMPLE, CoreDioSample, true)                                                                     \
  X(QV_VALUE_TYPE_BYTE_ARRAY, std::string, false)                                                                      \
  X(QV_VALUE_TYPE_PWA_WAVE, CorePwaWave, true)                                                                         \
  X(QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, CoreTreeChange, false)                                                         \
  X(QV_VALUE_TYPE_DOUBLE_DATA_TS, CoreDouble, true)                                                                    \
  X(QV_VALUE_TYPE_INTEGER_DATA_TS, CoreInteger, true)                                                                  \
  X(QV_VALUE_TYPE_COMPLEX_DATA, CoreComplex, true)                                                                     \
  X(QV_VALUE_TYPE_SCOPE_WAVE, CoreScopeWave, true)                                                                     \
  X(QV_VALUE_TYPE_SCOPE_WAVE_EX, CoreScopeWave, true)                                                                  \
  X(QV_VALUE_TYPE_COUNTER_SAMPLE, CoreCounterSample, true)                                                             \
  X(QV_VALUE_TYPE_TRIGGER_SAMPLE, CoreTriggerSample, true)                                                             \
  X(QV_VALUE_TYPE_TREE_CHANGE_DATA, CoreTreeChange, true)                                                              \
  X(QV_VALUE_TYPE_ASYNC_REPLY, CoreAsyncReply, true)                                                                   \
  X(QV_VALUE_TYPE_VECTOR_DATA, CoreVectorData, true)                                                                   \
  X(QV_VALUE_TYPE_IMPEDANCE_SAMPLE, CoreImpedanceSample, true)                                                         \
  X(QV_VALUE_TYPE_FENWY_WAVEFORM_VECTOR, FenwyWaveformVectorData, true)                                                \
  X(QV_VALUE_TYPE_FENWY_RESULT_LOGGER_VECTOR, FenwyResultLoggerVectorData, true)                                       \
  X(QV_VALUE_TYPE_FENWY_SCOPE_VECTOR, FenwyScopeVectorData, true)                                                      \
  X(QV_VALUE_TYPE_FENWY_DEMODULATOR_VECTOR, FenwyDemodulatorVectorData, true)
