#!/usr/bin/env python3
"""Writes the seed corpus of the node-property override fuzz target: one byte choosing the document
(bit 0: 0 NodeProps.xml, 1 ModuleNodeProps.xml), then the file's text."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

HEAD = '<?xml version="1.0" encoding="utf-8"?>\n<nodeProps>'
DEFAULT = '<defaultNodeRule match=".*"><desc lang="en">[empty]</desc><unit lang="en" unit="false"></unit></defaultNodeRule>'

DEVICE = HEAD + DEFAULT + '''
<branchRule match="/dev([0-9]+)"><branchRule match="/dev[0-9]+/demods"><branchRule match="/dev[0-9]+/demods/([0-9]+)">
<leafRule match="/dev[0-9]+/demods/([0-9]+)/rate"><desc lang="en">Sampling rate of demodulator $1.</desc>
<desc lang="en" device="BRALOLI">Rate of the BRALO demodulator.</desc><unit lang="en" unit="true">1/s</unit></leafRule>
</branchRule></branchRule>
<branchRule match="/dev[0-9]+/sigouts"><branchRule match="/dev[0-9]+/sigouts/([0-9]+)"><branchRule match="/dev[0-9]+/sigouts/([0-9]+)/enables">
<leafRule match="/dev[0-9]+/sigouts/([0-9]+)/enables/([0-9]+)"><desc lang="en">Enables output $2.</desc><unit lang="en" unit="false"></unit>
<option value="0"><desc lang="en" keyword="off|disable">Off.</desc></option>
<option value="1"><desc lang="en" keyword="on|enable">On.</desc><desc lang="en" device="BRALOLI|CIMRALI" keyword="on">On here.</desc></option>
</leafRule></branchRule></branchRule></branchRule>
<branchRule match="/dev[0-9]+/qachannels"><branchRule match="/dev[0-9]+/qachannels/([0-9]+)"><branchRule match="/dev[0-9]+/qachannels/([0-9]+)/generator">
<branchRule match="/dev[0-9]+/qachannels/([0-9]+)/generator/waveforms"><branchRule match="/dev[0-9]+/qachannels/([0-9]+)/generator/waveforms/([0-9]+)">
<leafRule match="/dev[0-9]+/qachannels/([0-9]+)/generator/waveforms/([0-9]+)/wave"><desc lang="en">Waveform data.</desc>
<unit lang="en" unit="false"></unit><preprocessor device="FENWY">FenwyWaveformPreprocessor</preprocessor></leafRule>
</branchRule></branchRule></branchRule></branchRule></branchRule></branchRule>
<branchRule match="/qv"><leafRule match="/qv/about/version"><desc lang="en">Version &amp; build.</desc></leafRule></branchRule>
</nodeProps>
'''

MODULE = HEAD + DEFAULT + '''
<branchRule match="common"><branchRule match="common/save"><leafRule match="common/save/directory"><desc lang="en">Base directory.</desc></leafRule>
<leafRule match="common/save/fileformat"><desc lang="en">Format.</desc><option value="0"><desc lang="en" keyword="mat">MATLAB</desc></option>
<option value="1"><desc lang="en" keyword="csv">CSV</desc></option></leafRule></branchRule></branchRule>
<branchRule match="sweep"><leafRule match="sweep/start"><desc lang="en">Start value.</desc><unit lang="en" unit="true">Hz</unit></leafRule>
<leafRule match="sweep/xmapping"><desc lang="en">Mapping.</desc><option value="0"><desc lang="en" keyword="linear|lin">Linear.</desc></option>
<option value="1"><desc lang="en" keyword="log|logarithmic">Logarithmic.</desc></option></leafRule></branchRule>
</nodeProps>
'''

SEEDS = {
    'device': (0, DEVICE),
    'module': (1, MODULE),
    'bad_option_value': (0, HEAD + DEFAULT + '<leafRule match="/dev[0-9]+"><option value="x"><desc>no</desc></option></leafRule></nodeProps>'),
    'bad_pattern': (0, HEAD + '<branchRule match="/dev([0-9]+"><leafRule match="/dev[0-9]+/a"/></branchRule></nodeProps>'),
    'not_xml': (0, 'not a document'),
    'wrong_root': (1, '<?xml version="1.0"?><other><leafRule match="sweep/start"/></other>'),
    'deep_rules': (1, HEAD + '<branchRule match="a">' * 40 + '</branchRule>' * 40 + '</nodeProps>'),
}


def main():
    folder = os.path.join(HERE, 'corpus')
    os.makedirs(folder, exist_ok=True)
    for name, (document, text) in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(bytes([document]) + text.encode())
    return 0


if __name__ == '__main__':
    sys.exit(main())
