"""Run in a process of its own by test_daq_server_threads: a second thread reads a value of the
session while the main thread polls it, then the value is printed. Threads change only where one waits
(the poll lets the interpreter lock go), so the reader asks while the poll is inside the session."""
import sys
import threading

from daq_support import DEVICE

import vexal.qvPython as q

RATE = "/" + DEVICE + "/demods/0/rate"


def main(port):
    daq = q.qvDAQServer("127.0.0.1", port, 6)
    sys.setswitchinterval(1000.0)
    asked = threading.Event()
    values = []

    def read():
        asked.wait()
        values.append(daq.getDouble(RATE))

    reader = threading.Thread(target=read)
    reader.start()
    asked.set()
    # Nothing subscribed: the poll waits its whole recording time and looks for signals meanwhile.
    daq.poll(0.5, 100, flat=True)
    reader.join()
    print(*values)


if __name__ == "__main__":
    main(int(sys.argv[1]))
