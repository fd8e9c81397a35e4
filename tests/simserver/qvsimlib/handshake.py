"""Server side of the text handshake that precedes the binary protocol: banners, client line rules, hello."""
import re
import struct

from .framing import encode_block

HELLO_TYPE = 1

SERVER_VERSION_TEXT = '22.02'
CURRENT_REVISION = 220226577          # revision number of 22.2.26577
LEGACY_REVISION = 43100               # 0.0.43100: above the client's minimum for legacy servers
MIN_CLIENT_VERSION = (0, 0, 41650)
BANNER_NOTICE = 'Simulated data server for tests'

_CLIENT_REPLY = re.compile(r'proto bin(?P<V> v4)?(?: r(?P<R>[0-9]+))?')
_BANNER_REVISION = re.compile(r'(?:qvDataServer|qvServer) V([0-9]+)\.([0-9]+) revision ([0-9]+)')


def from_revision_number(n):
    return ((n // 10000000) % 100, (n // 100000) % 100, n % 100000)


def to_revision_number(version):
    major, minor, revision = version
    return (major % 100) * 10000000 + (minor % 100) * 100000 + revision % 100000


def to_packed(version):
    major, minor, revision = version
    return ((major & 0xFF) << 24) | ((minor & 0xFF) << 16) | (revision & 0xFFFF)


def from_packed(n):
    return ((n >> 24) & 0xFF, (n >> 16) & 0xFF, n & 0xFFFF)


def version_text(version):
    return '%d.%d.%d' % tuple(version)


def parse_version(text):
    parts = [int(p) for p in str(text).split('.')]
    if len(parts) != 3:
        raise ValueError('version must be major.minor.revision: %r' % text)
    return tuple(parts)


def banner_text(banner, revision):
    """The banner line for the knob `banner`: "current", "legacy", or a literal line (sent as given)."""
    if banner == 'current':
        rev = CURRENT_REVISION if revision is None else revision
        return 'qvDataServer V%s revision %s, %s\r\n' % (SERVER_VERSION_TEXT, rev, BANNER_NOTICE)
    if banner == 'legacy':
        rev = LEGACY_REVISION if revision is None else revision
        return 'qvServer V14.02 revision %s, %s\r\n' % (rev, BANNER_NOTICE)
    text = str(banner)
    return text if text.endswith('\n') else text + '\r\n'


def is_legacy_banner(banner):
    return banner == 'legacy' or str(banner).startswith('qvServer ')


def server_version(banner_line):
    """Version the banner announces; 0.0.0 when its revision does not fit 32 bits or is missing."""
    m = _BANNER_REVISION.match(banner_line)
    if not m:
        return (0, 0, 0)
    n = int(m.group(3))
    if n > 0xFFFFFFFF:
        return (0, 0, 0)
    return from_revision_number(n)


class HandshakeResult:
    """Outcome of checking the client's reply line."""

    def __init__(self, accepted, extended=False, client_version=None, error=None, level=None):
        self.accepted = accepted
        self.extended = extended
        self.client_version = client_version
        self.error = error
        self.level = level

    def as_log(self):
        entry = {'accepted': self.accepted, 'extended': self.extended}
        if self.client_version is not None:
            entry['client_version'] = version_text(self.client_version)
        if self.level is not None:
            entry['level'] = self.level
        if self.error:
            entry['error'] = self.error
        elif self.client_version is not None:
            # The server's own status line for an accepted client.
            entry['message'] = 'Client version %s. %s' % (
                version_text(self.client_version),
                'Enabled protocol extensions for qvAPI v4+' if self.extended else 'Using basic protocol for qvAPI v1')
        return entry


def check_client_reply(line, legacy, min_client_version=MIN_CLIENT_VERSION):
    """Apply the server's rules to the client's reply line (without its line feed)."""
    if legacy:
        # Legacy servers only know the two old request lines.
        if line == 'proto bin 0':
            return HandshakeResult(True, False, level=0)
        if line == 'proto bin':
            return HandshakeResult(True, False, level=1)
        return HandshakeResult(False, error='Unknown client reply in binary protocol handshake: ' + line)
    m = _CLIENT_REPLY.fullmatch(line)
    if not m:
        return HandshakeResult(False, error='Unknown client reply in binary protocol handshake: ' + line)
    if m.group('R') is None:
        return HandshakeResult(False, error='Client reply in binary protocol handshake does not contain revision '
                               'number. Client is too old, min v%s required.' % version_text(min_client_version))
    packed = int(m.group('R'))
    if packed > 0xFFFFFFFF:
        return HandshakeResult(False, error='Client reply in binary protocol handshake carries a revision number '
                               'beyond 32 bits: ' + m.group('R'))
    client = from_packed(packed)
    extended = m.group('V') is not None
    if client < tuple(min_client_version):
        return HandshakeResult(False, extended, client, 'Client version %s is too old, min %s required.'
                               % (version_text(client), version_text(min_client_version)))
    return HandshakeResult(True, extended, client, level=4 if extended else 1)


def hello_block(version):
    major, minor, revision = version
    return encode_block(HELLO_TYPE, 0, struct.pack('<HHH', major & 0xFFFF, minor & 0xFFFF, revision & 0xFFFF))
