% Log sequence recorded on 2021/07/03 09:05:02
qvDAQ('connect', 'localhost', 8004, 6);
qvDAQ('setDouble', '/dev1234/demods/0/rate', 1000);
qvDAQ('setDouble', '/dev1234/demods/0/rate', 0.1);
qvDAQ('setDouble', '/dev1234/demods/0/rate', 0.333333333);
qvDAQ('setDouble', '/dev1234/demods/0/rate', 1.5e-12);
qvDAQ('setInt', '/dev1234/sigouts/0/on', -1);
qvDAQ('setInt', '/dev1234/sigouts/0/on', 9223372036854775807);
qvDAQ('setComplex', '/dev1234/oscs/0/value', 1.5 + -2i);
qvDAQ('setVector', '/dev1234/awgs/0/waveform/waves/0', vector_double_1024);
qvDAQ('setVector', '/dev1234/awgs/0/waveform/waves/1', vector_unknown_7);
qvDAQ('setString', '/dev1234/system/name', 'plain');
qvDAQ('setString', '/dev1234/system/name', ['it''s "q" a\b' char(10) 'c' char(9) 'd']);
qvDAQ('setByte', '/dev1234/raw', [char(1) char(255) char(0) 'zé']);
qvDAQ('syncSetDouble', '/dev1234/demods/0/rate', 2000000);
qvDAQ('syncSetInt', '/dev1234/sigouts/0/on', 1);
qvDAQ('getDouble', '/dev1234/demods/0/sample');
qvDAQ('getInt', '/dev1234/demods/0/sample');
qvDAQ('getByte', '/dev1234/demods/0/sample');
qvDAQ('getString', '/dev1234/demods/0/sample');
qvDAQ('getSample', '/dev1234/demods/0/sample');
qvDAQ('getDIO', '/dev1234/demods/0/sample');
qvDAQ('getAuxInSample', '/dev1234/demods/0/sample');
qvDAQ('getComplex', '/dev1234/demods/0/sample');
qvDAQ('get', '/dev1234/demods/0,/dev1234/sigouts', 4.2949673e+09);
qvDAQ('listNodes', '/dev1234', 7);
qvDAQ('subscribe', '/dev1234/demods/0/sample');
qvDAQ('unsubscribe', '/dev1234/demods/0/sample');
qvDAQ('getAsEvent', '/dev1234/sigouts/0/on');
qvDAQ('update');
qvDAQ('sync');
qvDAQ('pollEvent', 100);
qvDAQ('poll',    0.100000000, 100);
qvDAQ('connectDevice', 'dev1234', '1GbE');
qvDAQ('disconnectDevice', 'dev1234');
qvDAQ('echoDevice', 'dev1234');
% Unknown command code for qvDAQ('nnn'['/dev1234/a', 1], 
         ['/dev1234/b', -2], 
         ['/dev1234/c', 0.5 + 0.25i], 
         ['/dev1234/d', vector_uint8_3]% Unknown command code for qvDAQ('nnn');
qvDAQ('setDouble', '/dev1234/demods/0/rate', 7);
