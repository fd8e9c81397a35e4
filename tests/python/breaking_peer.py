"""A peer that speaks no protocol: it accepts connections on 127.0.0.1 and breaks each at the client's first
bytes. Prints "PORT <port>", then serves until its stdin ends.

    breaking_peer.py close      closes the connection
    breaking_peer.py segments   sends a segment table of more segments than any message has, then waits
                                for the client to leave
    breaking_peer.py empty      sends 16 zero bytes (a message without content), then waits likewise
"""
import os
import socket
import sys
import threading

ANSWERS = {"close": None, "segments": bytes(range(64)), "empty": bytes(16)}


def serve(connection, answer):
    with connection:
        if not connection.recv(65536) or answer is None:
            return
        connection.sendall(answer)
        while connection.recv(65536):
            pass


def main():
    answer = ANSWERS[sys.argv[1]]
    listener = socket.create_server(("127.0.0.1", 0))
    print("PORT %d" % listener.getsockname()[1], flush=True)
    # The test holds the pipe: its end, or the test's, ends the peer.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, answer), daemon=True).start()


if __name__ == "__main__":
    main()
