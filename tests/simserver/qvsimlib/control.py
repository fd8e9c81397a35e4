"""Control channel: one JSON object per line in each direction, for knobs, faults, nodes, clock and the log."""
import json
import socket
import threading

from .nodetree import Node, normalize
from .scope import ScopeShot, ScopeVector
from .session import INJECT_ACTIONS


def _match_request(entry, cmd):
    for key in ('name', 'type', 'session', 'kind'):
        if key in cmd and entry.get(key) != cmd[key]:
            return False
    return True


def _cmd_ping(server, cmd):
    return {}


def _cmd_knobs(server, cmd):
    for name, value in (cmd.get('set') or {}).items():
        server.set_knob(name, value)
    return {'knobs': server.knobs_snapshot()}


def _cmd_knob(server, cmd):
    server.set_knob(cmd['name'], cmd['value'])
    return {'knobs': server.knobs_snapshot()}


def _cmd_requests(server, cmd):
    since = int(cmd.get('since', 0))
    kind = cmd.get('kind', 'request')
    entries = server.events(since, None if kind == 'all' else kind)
    entries = [e for e in entries if _match_request(e, {k: v for k, v in cmd.items() if k in ('name', 'type', 'session')})]
    result = {'requests': entries, 'next': server.log_length()}
    if cmd.get('clear'):
        server.clear_log()
        result['next'] = 0
    return result


def _cmd_clear_requests(server, cmd):
    server.clear_log()
    return {}


def _cmd_wait_requests(server, cmd):
    """Wait until `count` logged entries match the filter (kind "request" by default)."""
    want = int(cmd.get('count', 1))
    since = int(cmd.get('since', 0))
    flt = {k: v for k, v in cmd.items() if k in ('name', 'type', 'session', 'kind')}
    flt.setdefault('kind', 'request')
    ok = server.wait_for(lambda log: sum(1 for e in log[since:] if _match_request(e, flt)) >= want,
                         float(cmd.get('timeout_ms', 2000)) / 1000.0)
    return {'matched': ok}


def _cmd_get(server, cmd):
    node = server.tree.node(cmd['path'])
    if node is None:
        raise KeyError('no node %s' % cmd['path'])
    return {'path': node.path, 'kind': node.kind, 'value': node.json_value()}


def _cmd_history(server, cmd):
    """The writes of a numeric node with the clock tick of each, oldest first; the first entry, at tick -1,
    is the value the node started with (only the newest writes are kept)."""
    writes = server.tree.history(cmd['path'])
    if writes is None:
        raise KeyError('no numeric node %s' % cmd['path'])
    return {'history': [[tick, value] for tick, value in writes]}


def _cmd_set(server, cmd):
    node = server.tree.set_from_control(cmd['path'], cmd['value'], server.clock.now())
    return {'path': node.path, 'value': node.json_value()}


def _cmd_add(server, cmd):
    attrs = {k: v for k, v in cmd.items() if k not in ('cmd', 'path', 'kind', 'value')}
    if 'clamp' in attrs:
        attrs['clamp'] = tuple(attrs['clamp'])
    if 'options' in attrs:
        attrs['options'] = {int(k): v for k, v in attrs['options'].items()}
    node = server.tree.add(Node(cmd['path'], cmd['kind'], cmd.get('value'), **attrs))
    return {'path': node.path}


def _cmd_remove(server, cmd):
    return {'removed': server.tree.remove(cmd['path'])}


def _cmd_fault(server, cmd):
    rule = server.faults.add({k: v for k, v in cmd.items() if k != 'cmd'})
    return {'rule': rule.as_dict()}


def _cmd_faults(server, cmd):
    return {'rules': server.faults.rules()}


def _cmd_clear_faults(server, cmd):
    server.faults.clear()
    return {}


def _cmd_advance(server, cmd):
    return {'ticks': server.advance(cmd.get('ticks'), int(cmd.get('steps', 1)))}


def _cmd_clock(server, cmd):
    return {'ticks': server.clock.now(), 'clockbase': server.clock.clockbase, 'stepTicks': server.clock.step_ticks}


def _cmd_sessions(server, cmd):
    return {'sessions': [s.describe() for s in server.sessions()]}


def _cmd_inject(server, cmd):
    params = {k: v for k, v in cmd.items() if k not in ('cmd', 'action', 'session')}
    targets = server.sessions() if cmd.get('session') is None else [server.session(int(cmd['session']))]
    targets = [t for t in targets if t is not None]
    if cmd['action'] not in INJECT_ACTIONS:
        raise ValueError('unknown inject action %r' % cmd['action'])
    return {'sessions': [s.id for s in targets if s.inject(cmd['action'], params)]}


def _cmd_scope_shot(server, cmd):
    """Send one scope shot to the clients subscribed to its path (every client with "force")."""
    params = {k: v for k, v in cmd.items() if k not in ('cmd', 'session', 'force')}
    params['path'] = normalize(params['path'])
    params['sequence'] = server.scope_sequence(params['path'], params.get('sequence'),
                                               1 if params.get('sequence_change_at') is None else 2)
    shot = ScopeShot(**params)
    if 'last_ts' not in params:
        # The shot ends at the clock now. A clock younger than the shot would date its first samples before
        # time 0 and its trigger (held at 0) away from where the length puts it: such a shot starts at 0.
        shot.last_ts = max(server.clock.now(), shot.earliest_last_ts())
    payloads = shot.messages()
    targets = server.sessions() if cmd.get('session') is None else [server.session(int(cmd['session']))]
    sent = [s.id for s in targets if s is not None and s.push_stream(normalize(shot.path), payloads,
                                                                      bool(cmd.get('force')))]
    return {'messages': len(payloads), 'totalFrames': shot.total_frames, 'samplesPerFrame': shot.spf,
            'frameSize': shot.frame_size, 'sequence': shot.sequence, 'sessions': sent}


def _cmd_scope_vector(server, cmd):
    """Send one quantum-analyzer scope record (vector frames of value type 71) to the clients
    subscribed to its path (every client with "force")."""
    params = {k: v for k, v in cmd.items() if k not in ('cmd', 'session', 'force')}
    params.setdefault('sample_ts', server.clock.now())
    params['path'] = normalize(params['path'])
    vector = ScopeVector(**params)
    payloads = vector.messages()
    targets = server.sessions() if cmd.get('session') is None else [server.session(int(cmd['session']))]
    sent = [s.id for s in targets if s is not None and s.push_stream(vector.path, payloads, bool(cmd.get('force')))]
    return {'messages': len(payloads), 'pairs': len(vector.pairs), 'sessions': sent}


def _cmd_shutdown(server, cmd):
    # The server stops only after this answer has gone out.
    return {'_after': server.stop}


COMMANDS = {name[5:]: fn for name, fn in globals().items() if name.startswith('_cmd_')}


def execute(server, cmd, deferred=None):
    """Run one control command; the answer always carries "ok" and, on failure, "error".

    Work that must follow the answer goes to `deferred` when given, else to a thread of its own.
    """
    try:
        fn = COMMANDS.get(cmd.get('cmd'))
        if fn is None:
            raise KeyError('unknown command %r' % cmd.get('cmd'))
        answer = fn(server, cmd)
        answer['ok'] = True
    except Exception as exc:  # every failure goes back to the test as text
        return {'ok': False, 'error': '%s: %s' % (type(exc).__name__, exc)}
    after = answer.pop('_after', None)
    if after is not None:
        if deferred is not None:
            deferred.append(after)
        else:
            threading.Thread(target=after, daemon=True).start()
    return answer


class ControlServer:
    """Listens on 127.0.0.1 for control connections; each line in is one command, each line out one answer."""

    def __init__(self, server):
        self.server = server
        self._sock = None
        self._thread = None
        self._stopping = False

    def start(self):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(('127.0.0.1', 0))
        self._sock.listen(8)
        self._sock.settimeout(0.1)
        self._thread = threading.Thread(target=self._accept_loop, name='qvsim-control', daemon=True)
        self._thread.start()
        return self._sock.getsockname()[1]

    def stop(self):
        self._stopping = True
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join(2.0)
        try:
            self._sock.close()
        except OSError:
            pass

    def _accept_loop(self):
        while not self._stopping:
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn, conn.makefile('rwb') as stream:
            for line in stream:
                line = line.strip()
                if not line:
                    continue
                deferred = []
                try:
                    cmd = json.loads(line)
                    answer = execute(self.server, cmd, deferred) if isinstance(cmd, dict) else \
                        {'ok': False, 'error': 'a command is a JSON object'}
                except ValueError as exc:
                    answer = {'ok': False, 'error': 'bad JSON: %s' % exc}
                stream.write(json.dumps(answer).encode('utf-8') + b'\n')
                stream.flush()
                for fn in deferred:
                    fn()
