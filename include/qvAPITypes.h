/* Enumerations of the C interface: value types, vector element types, API levels, listing flags. */
#ifndef QVAPI_TYPES_H
#define QVAPI_TYPES_H

/*
 * In C++ the enumerations of this interface have a fixed 32-bit underlying type: a number that a C
 * caller or the data server hands over is then a value of the type whatever it is, and the library
 * checks the range where it uses one (an unknown element type, value type or API level is refused
 * with the library's error). C sees plain enumerations of the same size.
 */
#ifdef __cplusplus
#define QVAPI_ENUM(name, type) enum name : type
#else
#define QVAPI_ENUM(name, type) enum name
#endif

/* The kind of data an event or node carries; 32-bit in every structure that holds it. */
typedef QVAPI_ENUM(QVValueType_enum, unsigned int){QV_VALUE_TYPE_NONE = 0,
                                                   QV_VALUE_TYPE_DOUBLE_DATA = 1,
                                                   QV_VALUE_TYPE_INTEGER_DATA = 2,
                                                   QV_VALUE_TYPE_DEMOD_SAMPLE = 3,
                                                   QV_VALUE_TYPE_SCOPE_WAVE_OLD = 4,
                                                   QV_VALUE_TYPE_AUXIN_SAMPLE = 5,
                                                   QV_VALUE_TYPE_DIO_SAMPLE = 6,
                                                   QV_VALUE_TYPE_BYTE_ARRAY = 7,
                                                   QV_VALUE_TYPE_PWA_WAVE = 8,
                                                   QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD = 16,
                                                   QV_VALUE_TYPE_DOUBLE_DATA_TS = 32,
                                                   QV_VALUE_TYPE_INTEGER_DATA_TS = 33,
                                                   QV_VALUE_TYPE_COMPLEX_DATA = 34,
                                                   QV_VALUE_TYPE_SCOPE_WAVE = 35,
                                                   QV_VALUE_TYPE_SCOPE_WAVE_EX = 36,
                                                   QV_VALUE_TYPE_BYTE_ARRAY_TS = 38,
                                                   QV_VALUE_TYPE_COUNTER_SAMPLE = 46,
                                                   QV_VALUE_TYPE_TRIGGER_SAMPLE = 47,
                                                   QV_VALUE_TYPE_TREE_CHANGE_DATA = 48,
                                                   QV_VALUE_TYPE_ASYNC_REPLY = 50,
                                                   QV_VALUE_TYPE_SWEEPER_WAVE = 64,
                                                   QV_VALUE_TYPE_SPECTRUM_WAVE = 65,
                                                   QV_VALUE_TYPE_ADVISOR_WAVE = 66,
                                                   QV_VALUE_TYPE_VECTOR_DATA = 67,
                                                   QV_VALUE_TYPE_IMPEDANCE_SAMPLE = 68,
                                                   QV_VALUE_TYPE_FENWY_WAVEFORM_VECTOR = 69,
                                                   QV_VALUE_TYPE_FENWY_RESULT_LOGGER_VECTOR = 70,
                                                   QV_VALUE_TYPE_FENWY_SCOPE_VECTOR = 71,
                                                   QV_VALUE_TYPE_FENWY_DEMODULATOR_VECTOR = 72} QVValueType_enum;

/* Element type of a vector value. */
typedef QVAPI_ENUM(QVVectorElementType_enum,
                   unsigned int){QV_VECTOR_ELEMENT_TYPE_UINT8 = 0,         QV_VECTOR_ELEMENT_TYPE_UINT16 = 1,
                                 QV_VECTOR_ELEMENT_TYPE_UINT32 = 2,        QV_VECTOR_ELEMENT_TYPE_UINT64 = 3,
                                 QV_VECTOR_ELEMENT_TYPE_FLOAT = 4,         QV_VECTOR_ELEMENT_TYPE_DOUBLE = 5,
                                 QV_VECTOR_ELEMENT_TYPE_ASCIIZ = 6,        QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT = 7,
                                 QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE = 8} QVVectorElementType_enum;

/* API level of a session; a session opened at level 0 runs at level 1. */
typedef QVAPI_ENUM(QVAPIVersion_enum, unsigned int){QV_API_VERSION_0 = 0, QV_API_VERSION_1 = 1, QV_API_VERSION_4 = 4,
                                                    QV_API_VERSION_5 = 5, QV_API_VERSION_6 = 6} QVAPIVersion_enum;

/* Flag bits of node listing, combined by bitwise or. */
typedef QVAPI_ENUM(QVListNodes_enum, unsigned int){QV_LIST_NODES_NONE = 0x0,
                                                   QV_LIST_NODES_RECURSIVE = 0x1,
                                                   QV_LIST_NODES_ABSOLUTE = 0x2,
                                                   QV_LIST_NODES_LEAVESONLY = 0x4,
                                                   QV_LIST_NODES_SETTINGSONLY = 0x8,
                                                   QV_LIST_NODES_STREAMINGONLY = 0x10,
                                                   QV_LIST_NODES_SUBSCRIBEDONLY = 0x20,
                                                   QV_LIST_NODES_BASECHANNEL = 0x40,
                                                   QV_LIST_NODES_GETONLY = 0x80,
                                                   QV_LIST_NODES_EXCLUDESTREAMING = 0x100000,
                                                   QV_LIST_NODES_EXCLUDEVECTORS = 0x1000000} QVListNodes_enum;

#endif /* QVAPI_TYPES_H */
