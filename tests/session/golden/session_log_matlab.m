% Log sequence recorded on 2021/07/03 09:05:02
qvDAQ('connect', 'localhost', 8004, 6);
qvDAQ('setDouble', '/dev1234/demods/0/rate', 2000);
qvDAQ('syncSetDouble', '/dev1234/demods/0/rate', 0.001);
qvDAQ('setInt', '/dev1234/sigouts/0/on', -1);
qvDAQ('syncSetInt', '/dev1234/sigouts/0/on', 1);
qvDAQ('setComplex', '/dev1234/sigouts/0/gain', 0.5 + -1.25i);
qvDAQ('setString', '/dev1234/system/name', ['O''Brien' char(10) '"x"']);
qvDAQ('setString', '/dev1234/system/name', '\path');
qvDAQ('setByte', '/dev1234/system/name', [char(0) char(127) 'é']);
qvDAQ('setVector', '/dev1234/awgs/0/waveform/waves/0', vector_float_2);
qvDAQ('getDouble', '/dev1234/demods/0/rate');
qvDAQ('getInt', '/dev1234/sigouts/0/on');
qvDAQ('getComplex', '/dev1234/sigouts/0/gain');
qvDAQ('getByte', '/dev1234/system/name');
qvDAQ('getString', '/dev1234/system/name');
qvDAQ('listNodes', '/dev1234/sigouts/0', 4.2949673e+09);
qvDAQ('subscribe', '/dev1234/demods/0/sample');
qvDAQ('poll',    0.100000000, 50);
qvDAQ('getDouble', '/dev1234/system/properties/timebase');
qvDAQ('pollEvent', 20);
qvDAQ('unsubscribe', '/dev1234/demods/0/sample');
qvDAQ('getAsEvent', '/dev1234/sigouts/0/on');
% Unknown command code for qvDAQ('nnn'['/dev1234/demods/0/rate', 10], 
         ['/dev1234/sigouts/0/on', 0], 
         ['/dev1234/sigouts/0/gain', 1 + 1i]% Unknown command code for qvDAQ('nnn');
qvDAQ('sync');
qvDAQ('echoDevice', 'dev1234');
qvDAQ('connectDevice', 'dev1234', '1GbE');
qvDAQ('disconnectDevice', 'dev1234');
qvDAQ('update');
