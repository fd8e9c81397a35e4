"""The discovery responder's own behaviour: answer texts, id modes, padding, loopback-only binding."""
import json
import os
import socket
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import discovery_responder as responder  # noqa: E402

REQUEST_ID = 'host-5c1f2a6e-0d4b-4c8e-9a3f-2b7d1e0c9f84'


def test_default_answer_members_in_order():
    text = responder.answer_text({'servers': [{'uid': 'a'}], 'origin': '10.1.2.3'}, REQUEST_ID)
    assert text == ('{"request":"qv-discovery-answer","version":"3","id":"%s","origin":"10.1.2.3",'
                    '"servers":[{"uid":"a"}]}' % REQUEST_ID)


@pytest.mark.parametrize('mode,expected', [
    ('echo', REQUEST_ID),
    ('upper', REQUEST_ID.upper()),
    ('literal', 'literal'),
])
def test_id_modes(mode, expected):
    assert json.loads(responder.answer_text({'id': mode}, REQUEST_ID))['id'] == expected


def test_other_id_differs_in_one_character():
    other = json.loads(responder.answer_text({'id': 'other'}, REQUEST_ID))['id']
    assert other != REQUEST_ID and len(other) == len(REQUEST_ID) and other[:-1] == REQUEST_ID[:-1]


def test_omitted_members_and_raw_text():
    message = json.loads(responder.answer_text({'version': None, 'request': None}, REQUEST_ID))
    assert 'version' not in message and 'request' not in message
    assert responder.answer_text({'raw': ' {"id":"{id}"}'}, REQUEST_ID) == ' {"id":"%s"}' % REQUEST_ID


@pytest.mark.parametrize('size', [4096, 6000])
def test_padding_gives_the_exact_size(size):
    text = responder.answer_text({'pad_to': size, 'servers': [{'uid': 'a'}]}, REQUEST_ID)
    assert len(text.encode()) == size
    assert json.loads(text)['servers'] == [{'uid': 'a'}]


def test_refuses_non_loopback_addresses():
    result = subprocess.run([sys.executable, responder.__file__, '--address', '0.0.0.0', '--ignore-stdin'],
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 2
    assert 'only loopback addresses' in result.stderr


def test_answers_a_request_on_loopback(tmp_path):
    scenario = json.dumps({'replies': [{'servers': [{'uid': 'a'}], 'on': [0]}]})
    record = tmp_path / 'record.jsonl'
    process = subprocess.Popen([sys.executable, responder.__file__, '--ports', '0', '--scenario-json', scenario,
                                '--record', str(record)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(process.stdout.readline().split()[1])
        assert process.stdout.readline().strip() == 'READY'
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        client.settimeout(10)
        client.bind(('127.0.0.1', 0))
        request = '{"request":"qv-discovery-request","version":"3","id":"x","servers":[]}'
        client.sendto(request.encode(), ('127.0.0.1', port))
        answer, source = client.recvfrom(65536)
        assert source == ('127.0.0.1', port)
        assert json.loads(answer) == {'request': 'qv-discovery-answer', 'version': '3', 'id': 'x',
                                      'servers': [{'uid': 'a'}]}
        entry = json.loads(record.read_text().splitlines()[0])
        assert entry['text'] == request and entry['destination'] == '127.0.0.1'
        client.close()
    finally:
        process.stdin.close()
        process.wait(timeout=10)
