/*
 * Holds the built-in template text as one constant, joined by the compiler from adjacent string
 * literals.
 */
#include "fileformats/zview/ZViewTemplate.h"

namespace vexal {

// The order of lines matters: ZViewFile repeats the last one for each data point, so a line added
// after it would take over that role. The nine tab-separated titles match the nine fields of the
// last line, six placeholders followed by three constants. A column added to one needs its
// counterpart in the other.
const char* const kZViewDefaultTemplate =
    "                ZPLOT2 ASCII\r\n"
    "  Saved Data, ZView:          3\r\n"
    "  Experiment Type:            Sweep Frequency, Control Voltage\r\n"
    "  Date:                       ${month}-${day}-${year}\r\n"
    "  Time:                       ${hours}:${minutes}:${seconds}\r\n"
    "  Open Circuit Potential (V): 0\r\n"
    "  Begin User Comments:        0\r\n"
    "  End User Comments:          0\r\n"
    "  Begin Information:          Cell Information\r\n"
    "    Surface Area:             1\r\n"
    "    Density:                  0\r\n"
    "    Weight:                   0\r\n"
    "    Polarity:                 0\r\n"
    "    PolarityI:                0\r\n"
    "    Corrosion Unit Type:      0\r\n"
    "    Reference Type:           0\r\n"
    "    Reference Potential:      0\r\n"
    "    User-Defined Potential:   0\r\n"
    "    Stern-Geary:              26\r\n"
    "  End Information:            Cell Information\r\n"
    "  Null Configuration:         0,2,0,1,0.001,1000000\r\n"
    "  Data Points:                ${numpoints}\r\n"
    "  Freq(Hz)\tAmpl\tBias\tTime(Sec)\tZ'(a)\tZ''(b)\tAux\tErr\tRange\r\n"
    "End Comments\r\n"
    "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n";

}  // namespace vexal
