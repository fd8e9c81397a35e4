#!/usr/bin/python3
"""Runs a program in a network namespace of its own with the discovery responder on the product's ports.

The program then uses discovery exactly as shipped (every local address, ports 8019, 8017 and
8018, the multicast group) while the namespace has nothing but its loopback adapter, so every
datagram stays on that adapter. Exits with the program's code, or 77 (a skip for CTest) when the
namespace cannot be made here.

    run_in_netns.py --scenario FILE [--record FILE] -- program [arguments...]
"""
import argparse
import os
import socket
import subprocess
import sys

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
RESPONDER = os.path.join(HERE, 'discovery_responder.py')


def outside(argv):
    """Re-runs this script inside a new user and network namespace."""
    command = ['unshare', '--user', '--map-root-user', '--net', sys.executable, os.path.abspath(__file__),
               '--inside'] + argv
    try:
        probe = subprocess.run(['unshare', '--user', '--map-root-user', '--net', 'true'], capture_output=True,
                               text=True, timeout=60)
    except FileNotFoundError:
        print('SKIP: unshare is not installed', flush=True)
        return SKIP
    if probe.returncode != 0:
        print('SKIP: no network namespace here: %s' % probe.stderr.strip(), flush=True)
        return SKIP
    return subprocess.run(command).returncode


def inside(args):
    adapters = sorted(name for _, name in socket.if_nameindex())
    if adapters != ['lo']:
        # Safety: discovery sends from every adapter; only a namespace with loopback alone is fit.
        print('refusing to run: adapters %s besides lo' % adapters, file=sys.stderr, flush=True)
        return 2
    try:
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True,
                       env=dict(os.environ, PATH='/usr/sbin:/sbin:/usr/bin:/bin'))
    except (FileNotFoundError, subprocess.CalledProcessError) as error:
        print('SKIP: cannot bring up loopback: %s' % error, flush=True)
        return SKIP
    command = [sys.executable, RESPONDER, '--ports', '8019,8017,8018', '--scenario', args.scenario]
    if args.record:
        command += ['--record', args.record]
    responder = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        for line in responder.stdout:
            if line.strip() == 'READY':
                break
        else:
            print('the discovery responder did not start', file=sys.stderr, flush=True)
            return 2
        return subprocess.run(args.program).returncode
    finally:
        responder.stdin.close()
        responder.wait(timeout=30)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--inside', action='store_true', help=argparse.SUPPRESS)
    parser.add_argument('--scenario', required=True, help='scenario file of the responder')
    parser.add_argument('--record', help='record file of the responder')
    parser.add_argument('program', nargs=argparse.REMAINDER, help='-- program [arguments...]')
    args = parser.parse_args(argv)
    if args.program[:1] == ['--']:
        args.program = args.program[1:]
    if not args.program:
        parser.error('no program given')
    if args.inside:
        return inside(args)
    return outside([a for a in argv if a != '--inside'])


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
