# Log sequence recorded on 2021/07/03 09:05:02
import time
import numpy as np
import vexal.qvPython as qv

daq = qv.qvDAQServer('localhost', 8004, 6)
daq.setDouble('/dev1234/demods/0/rate', 2000)
daq.syncSetDouble('/dev1234/demods/0/rate', 0.001)
daq.setInt('/dev1234/sigouts/0/on', -1)
daq.syncSetInt('/dev1234/sigouts/0/on', 1)
daq.setComplex('/dev1234/sigouts/0/gain', 0.5 + -1.25j)
daq.setString('/dev1234/system/name', 'O\'Brien\n"x"')
daq.setString('/dev1234/system/name', '\\path')
daq.setByte('/dev1234/system/name', '\x00\x7fé')
daq.setVector('/dev1234/awgs/0/waveform/waves/0', np.zeros(2, np.float32))
daq.getDouble('/dev1234/demods/0/rate')
daq.getInt('/dev1234/sigouts/0/on')
daq.getComplex('/dev1234/sigouts/0/gain')
daq.getByte('/dev1234/system/name')
daq.getString('/dev1234/system/name')
daq.listNodes('/dev1234/sigouts/0', 4294967295)
daq.subscribe('/dev1234/demods/0/sample')
daq.poll(   0.100000000, 50)
daq.getDouble('/dev1234/system/properties/timebase')
daq.pollEvent(20)
daq.unsubscribe('/dev1234/demods/0/sample')
daq.getAsEvent('/dev1234/sigouts/0/on')
daq.set([['/dev1234/demods/0/rate', 10], 
         ['/dev1234/sigouts/0/on', 0], 
         ['/dev1234/sigouts/0/gain', 1 + 1j]])
daq.sync()
daq.echoDevice('dev1234')
daq.connectDevice('dev1234', '1GbE')
daq.disconnectDevice('dev1234')
daq.update()
