"""The READMEs' lines that start the simulated data server in the background of a script do what they
say: with --ignore-stdin it serves until killed, without it it prints its ports and ends at once."""
import os
import re
import signal
import subprocess

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Waits for the ports, reads the banner of a client's connection; the port the README gives may be
# taken on a test machine, so the server takes a free one.
BETWEEN = r'''
while ! grep -q CONTROL "$out"; do kill -0 $server || exit 3; sleep 0.05; done
port=$(sed -n 's/^PORT //p' "$out")
/usr/bin/python3 -c "import socket, sys; c = socket.create_connection(('127.0.0.1', int(sys.argv[1]))); assert c.recv(1)" "$port"
'''


def background_lines(readme):
    # The lines stand in an indented block or in a fenced one.
    text = open(os.path.join(ROOT, readme)).read()
    found = re.search(r"^(?P<i>(?: {4})?)(/usr/bin/python3 tests/simserver/qvsim\.py .*--port 8004 .*--ignore-stdin &)\n"
                      r"(?P=i)(server=\$!)\n(?P=i)#.*\n(?P=i)(kill \$server)\n", text, re.M)
    assert found, "%s has no lines that start the server in the background" % readme
    _, start, keep, end = found.groups()
    return start.replace("--port 8004", "--port 0").replace(" &", ' >"$out" &'), keep, end


def bash(script, tmp_path):
    # A group of its own, so that a server the script leaves behind goes with it.
    shell = subprocess.Popen(["bash", "-c", script], cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, start_new_session=True, env=dict(os.environ, out=str(tmp_path / "out")))
    try:
        stdout, stderr = shell.communicate(timeout=60)
    finally:
        try:
            os.killpg(shell.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        shell.wait()
    return subprocess.CompletedProcess(shell.args, shell.returncode, stdout, stderr)


@pytest.mark.parametrize("readme", ["README.md", "examples/README.md"])
def test_the_background_server_serves_until_it_is_killed(readme, tmp_path):
    start, keep, end = background_lines(readme)
    done = bash("\n".join([start, keep, BETWEEN, end, "wait $server"]), tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_without_the_option_it_ends_after_printing_its_ports(tmp_path):
    start, keep, _ = background_lines("README.md")
    done = bash("\n".join([start.replace(" --ignore-stdin", ""), keep, "wait $server"]), tmp_path)
    assert done.returncode == 0, done.stderr
    assert re.fullmatch(r"PORT \d+\nCONTROL \d+\n", (tmp_path / "out").read_text())


def free_port_lines(readme):
    """The README's lines for a script that asks the server for a free port and reads it."""
    text = open(os.path.join(ROOT, readme)).read()
    found = re.search(r"^```sh\n(out=.*?--port 0 .*?)^```$", text, re.S | re.M)
    assert found, "%s has no lines that start the server on a free port" % readme
    return found.group(1)


def test_a_script_on_a_free_port_reads_the_port_and_reaches_the_server(tmp_path):
    lines = free_port_lines("README.md")
    assert "# ... the programs that use it" in lines
    # In place of the programs: a client that reads the server's banner on the port the lines found.
    client = BETWEEN.strip().splitlines()[-1]
    script = re.sub(r"^# \.\.\. the programs that use it.*$", lambda _: client, lines, flags=re.M)
    done = bash("export TMPDIR=%s\n%swait $server\n" % (tmp_path, script), tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
