#!/usr/bin/python3
"""Simulated data server for tests: the binary message protocol on 127.0.0.1 (see README.md).

Command line: prints "PORT <n>" and "CONTROL <m>" and serves until SIGTERM, SIGINT or the end of stdin
(unless stdin is a terminal).
Python: `from qvsim import SimServer`.
"""
import argparse
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvsimlib.memory import keep_freed_memory  # noqa: E402
from qvsimlib.server import DEFAULT_KNOBS, SimServer  # noqa: E402

__all__ = ['SimServer', 'DEFAULT_KNOBS', 'main']


def _knob_value(name, text):
    """Knob values on the command line: the text itself for knobs whose values are texts (so that
    hello=none is the word "none"), else integers, floats, true/false/none, else the text."""
    if isinstance(DEFAULT_KNOBS.get(name), str):
        return text
    lowered = text.lower()
    if lowered in ('true', 'false'):
        return lowered == 'true'
    if lowered == 'none':
        return None
    for conv in (int, float):
        try:
            return conv(text)
        except ValueError:
            pass
    return text


class _ArgumentParser(argparse.ArgumentParser):
    """Refuses a bad command line with one line, as the server refuses a bad knob."""

    def error(self, message):
        self.exit(2, 'qvsim: bad option: %s\n' % message)


def parse_args(argv):
    p = _ArgumentParser(description='Simulated data server (binary message protocol) for tests.')
    p.add_argument('--port', type=int, default=0, help='port on 127.0.0.1 (0: a free one)')
    p.add_argument('--devices', default='dev1234', help='comma-separated device ids')
    p.add_argument('--api-banner', default='current', help='"current", "legacy" or a literal banner line')
    p.add_argument('--banner-revision', default=None, help='revision number written into the banner')
    p.add_argument('--clockbase', type=float, default=60e6, help='instrument clock in ticks per second')
    p.add_argument('--clock-start', type=int, default=0, help='first clock value in ticks')
    p.add_argument('--no-usage-event-node', action='store_true', help='leave out /qv/raw/system/usageevent')
    p.add_argument('--device-type', action='append', default=[], metavar='DEVICE=TYPE',
                   help='device type text of one device, e.g. dev8=DORVIKLI (repeatable)')
    p.add_argument('--absent', action='append', default=[], metavar='PATTERN',
                   help="leave out the nodes a path pattern addresses, e.g. '/dev*/demods/*/oscselect' (repeatable)")
    p.add_argument('--settings-nodes', type=int, default=None, metavar='N',
                   help='add the further settings of settings-file round trips with N thresholds per device')
    p.add_argument('--qa-results', type=int, default=0, metavar='N',
                   help='add N quantum analyzer result streams per device')
    p.add_argument('--knob', action='append', default=[], metavar='NAME=VALUE', help='set a knob (repeatable)')
    p.add_argument('--ignore-stdin', action='store_true', help='keep running when stdin closes')
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if not 0 <= args.port <= 0xFFFF:
        sys.stderr.write('qvsim: bad port %d: not a TCP port (0 to 65535)\n' % args.port)
        return 2
    knobs = {'banner': args.api_banner}
    if args.banner_revision is not None:
        knobs['banner_revision'] = args.banner_revision
    for item in args.knob:
        name, sep, value = item.partition('=')
        if not sep or name not in DEFAULT_KNOBS:
            sys.stderr.write('qvsim: bad knob %r; known knobs: %s\n' % (item, ', '.join(sorted(DEFAULT_KNOBS))))
            return 2
        knobs[name] = _knob_value(name, value)
    device_types = {}
    for item in args.device_type:
        device, sep, text = item.partition('=')
        if not sep or not text:
            sys.stderr.write('qvsim: bad device type %r; expected DEVICE=TYPE\n' % item)
            return 2
        device_types[device] = text
    try:
        server = SimServer(port=args.port, devices=[d for d in args.devices.split(',') if d],
                           clockbase=args.clockbase, clock_start=args.clock_start, knobs=knobs,
                           usage_event_node=not args.no_usage_event_node, control=True,
                           device_types=device_types, absent=args.absent, settings_nodes=args.settings_nodes,
                           qa_results=args.qa_results)
    except (KeyError, ValueError) as exc:
        sys.stderr.write('qvsim: bad option: %s\n' % (exc.args[0] if exc.args else exc))
        return 2
    # The handlers go in before the port is announced: a parent may signal as soon as it has read it.
    # They only note the signal: a handler runs on the main thread between two of its steps, perhaps
    # while that thread holds the lock of `done` in its wait, which setting `done` would wait for.
    done = threading.Event()
    signalled = []
    signal.signal(signal.SIGTERM, lambda *a: signalled.append(True))
    signal.signal(signal.SIGINT, lambda *a: signalled.append(True))
    keep_freed_memory()
    try:
        server.start()
    except OSError as exc:
        # A port already in use, or one this user may not take, is a bad option like the others.
        sys.stderr.write('qvsim: bad port %d: %s\n' % (args.port, exc.strerror or exc))
        return 2
    sys.stdout.write('PORT %d\nCONTROL %d\n' % (server.port, server.control_port))
    sys.stdout.flush()
    # The end of stdin ends the server when a parent holds it as a pipe. A terminal is no such pipe,
    # and a server started in the background (`qvsim.py &`) would be stopped for reading it.
    if not args.ignore_stdin and not os.isatty(0):
        def watch_stdin():
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            done.set()
        threading.Thread(target=watch_stdin, name='qvsim-stdin', daemon=True).start()
    while not signalled and not done.is_set() and not server.stopping:
        done.wait(0.2)
    server.stop()
    return 0


if __name__ == '__main__':
    sys.exit(main())
