// Log sequence recorded on 2021/07/03 09:05:02
qvDotNET daq = new qvDotNET();
daq.init("localhost", Convert.ToUInt16(8004), (QVAPIVersion_enum)6);
daq.setDouble("/dev1234/demods/0/rate", 1000);
daq.setDouble("/dev1234/demods/0/rate", 0.1);
daq.setDouble("/dev1234/demods/0/rate", 0.333333333);
daq.setDouble("/dev1234/demods/0/rate", 1.5e-12);
daq.setInt("/dev1234/sigouts/0/on", -1);
daq.setInt("/dev1234/sigouts/0/on", 9223372036854775807);
daq.setComplex("/dev1234/oscs/0/value", new Complex(1.5, -2));
daq.setVector("/dev1234/awgs/0/waveform/waves/0", vector_double_1024);
daq.setVector("/dev1234/awgs/0/waveform/waves/1", vector_unknown_7);
daq.setString("/dev1234/system/name", "plain");
daq.setString("/dev1234/system/name", "it's \"q\" a\\b\nc\td");
daq.setByte("/dev1234/raw", "\u0001\u00ff\u0000zé");
daq.syncSetDouble("/dev1234/demods/0/rate", 2000000);
daq.syncSetInt("/dev1234/sigouts/0/on", 1);
daq.getDouble("/dev1234/demods/0/sample");
daq.getInt("/dev1234/demods/0/sample");
daq.getByte("/dev1234/demods/0/sample");
daq.getString("/dev1234/demods/0/sample");
daq.getDemodSample("/dev1234/demods/0/sample");
daq.getDIOSample("/dev1234/demods/0/sample");
daq.getAuxInSample("/dev1234/demods/0/sample");
daq.getComplex("/dev1234/demods/0/sample");
daq.get("/dev1234/demods/0,/dev1234/sigouts", 4.2949673e+09);
daq.listNodes("/dev1234", 7);
daq.subscribe("/dev1234/demods/0/sample");
daq.unsubscribe("/dev1234/demods/0/sample");
daq.getAsEvent("/dev1234/sigouts/0/on");
daq.update();
daq.sync();
daq.pollEvent(100);
daq.poll(   0.100000000, 100);
daq.connectDevice("dev1234", "1GbE");
daq.disconnectDevice("dev1234");
daq.echoDevice("dev1234");
# Unknown command code 1073741824["/dev1234/a", 1], 
         ["/dev1234/b", -2], 
         ["/dev1234/c", new Complex(0.5, 0.25)], 
         ["/dev1234/d", vector_uint8_3]# Unknown command code 1073741825);
daq.setDouble("/dev1234/demods/0/rate", 7);
