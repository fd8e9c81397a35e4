#!/usr/bin/python3
"""Simulated discovery responder: answers discovery requests of the client library over UDP.

Binds one UDP socket per port on one address (127.0.0.1 unless told otherwise), records every
datagram it receives, and answers each discovery request with the replies of a scenario. A reply
can be a well-formed answer or one of the misbehaviours a real network shows: wrong id, late
answer, oversized or malformed datagram, stray text, duplicate answers. See README.md.
"""
import argparse
import json
import os
import select
import signal
import socket
import struct
import sys
import threading
import time

ANSWER_KIND = 'qv-discovery-answer'
# Linux's IP_PKTINFO: each received datagram then carries the address it was sent to.
IP_PKTINFO = getattr(socket, 'IP_PKTINFO', 8)
REQUEST_KIND = 'qv-discovery-request'


def compact(members):
    """One JSON object as compact text, members in the given order."""
    return json.dumps(members, separators=(',', ':'), ensure_ascii=False)


def other_id(request_id):
    """An id that is not the request's but has its length and shape."""
    return request_id[:-1] + ('0' if request_id[-1:] != '0' else '1')


def answer_id(reply, request_id):
    chosen = reply.get('id', 'echo')
    if chosen == 'echo':
        return request_id
    if chosen == 'other':
        return other_id(request_id)
    if chosen == 'upper':
        return request_id.upper()
    return chosen


def answer_text(reply, request_id):
    """The datagram text of one reply to a request with the given id."""
    if 'raw' in reply:
        return reply['raw'].replace('{id}', request_id)
    members = {}
    for key, default in (('request', ANSWER_KIND), ('version', '3')):
        value = reply.get(key, default)
        if value is not None:
            members[key] = value
    members['id'] = answer_id(reply, request_id)
    for key in ('minDiscoveryVersion', 'origin'):
        if key in reply:
            members[key] = reply[key]
    if 'devices' in reply:
        members['devices'] = reply['devices']
    members['servers'] = reply.get('servers', [])
    members.update(reply.get('members', {}))
    text = compact(members)
    pad_to = reply.get('pad_to')
    if pad_to:
        # A padding member makes the datagram exactly pad_to bytes long.
        members['padding'] = ''
        filler = pad_to - len(compact(members).encode())
        members['padding'] = 'x' * max(filler, 0)
        text = compact(members)
    return text


class Responder:
    def __init__(self, address, ports, scenario, record_path, group, group_interface):
        self.scenario = scenario
        self.record_path = record_path
        self.lock = threading.Lock()
        self.sockets = []
        for port in ports:
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
            sock.bind(('' if group else address, port))
            if group:
                membership = struct.pack('4s4s', socket.inet_aton(group), socket.inet_aton(group_interface))
                sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
            self.sockets.append(sock)
        self.pending = []  # (due time, socket, target, text)
        self.running = True

    def ports(self):
        return [sock.getsockname()[1] for sock in self.sockets]

    def record(self, index, source, destination, data):
        if not self.record_path:
            return
        entry = {'portIndex': index, 'port': self.sockets[index].getsockname()[1],
                 'source': '%s:%d' % source, 'destination': destination, 'text': data.decode('utf-8', 'replace')}
        with self.lock, open(self.record_path, 'a', encoding='utf-8') as out:
            out.write(compact(entry) + '\n')

    def on_datagram(self, index, data, source, destination):
        self.record(index, source, destination, data)
        try:
            message = json.loads(data.decode('utf-8'))
        except (UnicodeDecodeError, ValueError):
            return
        if not isinstance(message, dict) or message.get('request') != REQUEST_KIND:
            return
        request_id = message.get('id') if isinstance(message.get('id'), str) else ''
        now = time.monotonic()
        for reply in self.scenario.get('replies', []):
            if index not in reply.get('on', range(len(self.sockets))):
                continue
            text = answer_text(reply, request_id).encode('utf-8')
            for _ in range(reply.get('repeat', 1)):
                self.pending.append((now + reply.get('delay_ms', 0) / 1000.0, len(self.pending),
                                     self.sockets[index], source, text))

    def send_due(self):
        now = time.monotonic()
        self.pending.sort(key=lambda entry: (entry[0], entry[1]))
        while self.pending and self.pending[0][0] <= now:
            _, _, sock, target, text = self.pending.pop(0)
            try:
                sock.sendto(text, target)
            except OSError as error:
                print('send failed: %s' % error, file=sys.stderr, flush=True)

    def serve(self, watch_stdin):
        inputs = list(self.sockets)
        if watch_stdin:
            inputs.append(sys.stdin)
        while self.running:
            wait = 0.5
            if self.pending:
                wait = max(0.0, min(self.pending, key=lambda entry: entry[0])[0] - time.monotonic())
            readable, _, _ = select.select(inputs, [], [], wait)
            for source in readable:
                if source is sys.stdin:
                    if not os.read(sys.stdin.fileno(), 4096):
                        return
                    continue
                data, ancillary, _, sender = source.recvmsg(65536, socket.CMSG_SPACE(12))
                destination = ''
                for level, kind, value in ancillary:
                    if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                        destination = socket.inet_ntoa(struct.unpack('=i4s4s', value[:12])[2])
                self.on_datagram(self.sockets.index(source), data, sender, destination)
            self.send_due()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--address', default='127.0.0.1', help='address to bind (default 127.0.0.1)')
    parser.add_argument('--ports', default='0,0,0',
                        help='comma-separated ports to bind; 0 takes a free port (default three free ports)')
    parser.add_argument('--scenario', help='JSON file with the replies (default: no reply)')
    parser.add_argument('--scenario-json', help='the scenario as JSON text')
    parser.add_argument('--record', help='file that receives one JSON line per received datagram')
    parser.add_argument('--join', metavar='GROUP', help='join this IPv4 multicast group (binds all addresses)')
    parser.add_argument('--join-interface', default='0.0.0.0', help='local address of the interface for --join')
    parser.add_argument('--ignore-stdin', action='store_true', help='do not end when stdin closes')
    args = parser.parse_args(argv)

    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding='utf-8') as source:
            scenario = json.load(source)
    elif args.scenario_json:
        scenario = json.loads(args.scenario_json)
    if args.join is None and not args.address.startswith('127.'):
        parser.error('only loopback addresses may be bound without --join')
    ports = [int(port) for port in args.ports.split(',') if port != '']

    responder = Responder(args.address, ports, scenario, args.record, args.join, args.join_interface)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    for port in responder.ports():
        print('PORT %d' % port)
    print('READY', flush=True)
    responder.serve(not args.ignore_stdin)
    return 0


if __name__ == '__main__':
    sys.exit(main())
