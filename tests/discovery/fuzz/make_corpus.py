#!/usr/bin/python3
"""Writes the seed corpus of the discovery answer fuzz target: answers well-formed and broken."""
import json
import os
import sys

ID = 'fuzz-id'


def compact(value):
    return json.dumps(value, separators=(',', ':'))


def answer(**members):
    message = {'request': 'qv-discovery-answer', 'version': '3', 'id': ID}
    message.update(members)
    return compact(message)


DEVICE = {'serial': 'dev3001', 'type': 'CIMRA4', 'address': '10.0.0.5', 'interfaces': ['PCIe', ' usb ', 5],
          'connected': 'PCIe', 'connectedServerUid': 'srv', 'available': '+1', 'owner': 'NONE',
          'status': 'free', 'statusFlags': '-12', 'options': '\nMD\nPID\n', 'firmwareRev': 4294967297,
          'minServRev': '0', 'qvComVersion': 1.5, 'lastRefresh': '-9223372036854775808'}
SERVER = {'uid': 'srv', 'type': 'DataServer', 'addresses': ['10.0.0.1', None], 'port': 70000,
          'apiVersion': '6', 'serverVersion': '22.02', 'minClientRev': True, 'devices': [DEVICE, 7, {}]}

SEEDS = {
    'answer_full': answer(servers=[SERVER], devices=[DEVICE], origin='10.1.2.3', minDiscoveryVersion='2'),
    'answer_empty': answer(),
    'answer_other_id': compact({'request': 'qv-discovery-answer', 'version': '3', 'id': 'x', 'servers': [SERVER]}),
    'answer_raw_newline': answer(servers=[{'devices': [{'owner': 'a@b'}]}]).replace('@', '\n'),
    'answer_wrong_types': answer(servers={'a': 1}, devices='x', version=3),
    'answer_nested_deep': answer(extra=json.loads('[' * 31 + ']' * 31)),
    # Serials at and beyond the bounds of a device id: empty, the longest taken, one too long, far too long.
    'answer_serial_lengths': answer(servers=[{'uid': 'srv', 'type': 'dataserver', 'devices': [
        {'serial': ''}, {'serial': 'd' * 64}, {'serial': 'd' * 65}, {'serial': 'd' * 300}]}]),
    'request_echo': compact({'request': 'qv-discovery-request', 'version': '3', 'id': ID, 'servers': []}),
    'empty_object': '{}',
    'truncated': answer(servers=[SERVER])[:60],
    'trailing_comma': '{"request":"qv-discovery-answer","id":"fuzz-id",}',
    'bad_utf8': '{"request":"qv-discovery-answer","id":"fuzz-id","servers":[{"uid":"\xff"}]}',
    'unclosed_quote': '{"request":"qv-discovery-answer","id":"fuzz-id","x":"\n',
}


def main(argv):
    target = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(target, exist_ok=True)
    for name, text in SEEDS.items():
        data = text.encode('latin-1') if name == 'bad_utf8' else text.encode('utf-8')
        with open(os.path.join(target, name), 'wb') as out:
            out.write(data)
    # An answer longer than the receive buffer: the target reads its first 4096 bytes.
    with open(os.path.join(target, 'oversized'), 'wb') as out:
        out.write(answer(servers=[SERVER], padding='x' * 5000).encode())
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
