"""What the set-up commands build: scripts/demo.sh builds only what the demo runs, scripts/test.sh everything,
both through scripts/build.sh with one configuration of build/; and the demo runs from a build tree that
holds only what the demo's targets make."""
import json
import os
import subprocess

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(os.environ["VEXAL_BUILD_DIR"])

# Stands in for cmake and ctest: records its name and arguments, one JSON list a line.
RECORDER = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["CALLS"], "a") as calls:
    calls.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\\n")
"""
# Stands in for the scripts that install packages and run the demo.
NOTE = "#!/usr/bin/env bash\necho \"[\\\"$(basename \"$0\")\\\"]\" >>\"$CALLS\"\n"


def executable(path, text):
    path.write_text(text)
    path.chmod(0o755)


@pytest.fixture
def scripts_root(tmp_path):
    """A copy of the top folder whose scripts run the repository's build.sh, demo.sh and test.sh, with the
    package installation, the demo, cmake and ctest recorded instead of run."""
    root = tmp_path / "root"
    (root / "scripts").mkdir(parents=True)
    (root / "build").mkdir()
    for name in ("build.sh", "demo.sh", "test.sh"):
        (root / "scripts" / name).symlink_to(os.path.join(ROOT, "scripts", name))
    for name in ("setup.sh", "demo_python.sh"):
        executable(root / "scripts" / name, NOTE)
    tools = tmp_path / "tools"
    tools.mkdir()
    for name in ("cmake", "ctest"):
        executable(tools / name, RECORDER)
    return root


def run_script(root, name, *args):
    """The calls the script made, in order, or the finished process when it failed."""
    calls = root.parent / "calls"
    calls.write_text("")
    env = dict(os.environ, CALLS=str(calls), PATH="%s:%s" % (root.parent / "tools", os.environ["PATH"]))
    done = subprocess.run(["bash", str(root / "scripts" / name), *args], capture_output=True, text=True, env=env,
                          timeout=60)
    if done.returncode != 0:
        return done
    return [json.loads(line) for line in calls.read_text().splitlines()]


def configure(root, *options):
    return ["cmake", "-S", str(root), "-B", str(root / "build"), "-G", "Ninja", *options]


def processors():
    return int(subprocess.run(["nproc"], capture_output=True, text=True, check=True).stdout)


def build(root, *targets):
    return ["cmake", "--build", str(root / "build"), "-j", str(processors())] + [
        word for target in targets for word in ("--target", target)]


# script, its arguments, what it runs (configure and build as functions of the root)
SCRIPTS = {
    "the demo builds the Python module alone": (
        "demo.sh", [], lambda r: [["setup.sh"], configure(r), build(r, "qvPython"), ["demo_python.sh"]]),
    "the tests build everything": ("test.sh", [], lambda r: [["setup.sh"], configure(r), build(r), ["ctest"]]),
    "build.sh alone builds everything": ("build.sh", [], lambda r: [configure(r), build(r)]),
    "build.sh builds the targets named, configure options after them": (
        "build.sh", ["--target", "qvAPI", "--target", "qvseq", "-DCMAKE_BUILD_TYPE=Debug"],
        lambda r: [configure(r, "-DCMAKE_BUILD_TYPE=Debug"), build(r, "qvAPI", "qvseq")]),
}


@pytest.mark.parametrize("case", sorted(SCRIPTS))
def test_each_script_configures_build_alike_and_builds_its_targets(scripts_root, case):
    script, args, expected = SCRIPTS[case]
    calls = run_script(scripts_root, script, *args)
    assert not isinstance(calls, subprocess.CompletedProcess), calls.stderr
    # How the tests are run is no matter here.
    calls = [call[:1] if call[0] == "ctest" else call for call in calls]
    assert calls == expected(scripts_root)


def test_a_target_without_its_name_is_refused_with_the_usage(scripts_root):
    done = run_script(scripts_root, "build.sh", "--target")
    assert done.returncode == 2
    assert done.stderr.startswith("usage: "), done.stderr


def demo_targets(root):
    """The targets demo.sh builds, as it names them to cmake."""
    [build_call] = [call for call in run_script(root, "demo.sh") if call[:2] == ["cmake", "--build"]]
    targets = [build_call[i + 1] for i, word in enumerate(build_call) if word == "--target"]
    assert targets, "demo.sh builds everything"
    return targets


def ninja(*args):
    return subprocess.run(["ninja", "-C", BUILD, *args], capture_output=True, text=True, check=True).stdout


def made_by(targets):
    """The files of the build tree (relative to it) that building the targets makes: every output that
    the targets depend on, and their own."""
    outputs = {line.rsplit(": ", 1)[0] for line in ninja("-t", "targets", "all").splitlines()}
    needed = set(ninja("-t", "inputs", *targets).splitlines())
    for target in targets:
        query = ninja("-t", "query", target).splitlines()
        inputs = query[query.index("  input: phony") + 1:query.index("  outputs:")]
        needed.update(line.strip() for line in inputs)
    return outputs & needed, outputs


def test_the_demo_runs_from_a_build_tree_holding_only_what_its_targets_make(scripts_root, tmp_path):
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        pytest.skip("%s is no Ninja build tree" % BUILD)
    targets = demo_targets(scripts_root)
    made, outputs = made_by(targets)
    # The top folder of the demo: its script and what it runs from the sources (the example and the
    # simulated data server), and a build tree that shows what the configuration and the demo's targets
    # made, and none of what the other targets make.
    root = tmp_path / "demo"
    (root / "scripts").mkdir(parents=True)
    (root / "scripts" / "demo_python.sh").symlink_to(os.path.join(ROOT, "scripts", "demo_python.sh"))
    for name in ("examples", "tests"):
        (root / name).symlink_to(os.path.join(ROOT, name))
    shown = 0
    for folder, _, files in os.walk(BUILD):
        for name in files:
            path = os.path.relpath(os.path.join(folder, name), BUILD)
            if path in outputs and path not in made:
                continue
            (root / "build" / path).parent.mkdir(parents=True, exist_ok=True)
            (root / "build" / path).symlink_to(os.path.join(BUILD, path))
            shown += path in made
    assert shown, "none of what %s make is in %s" % (targets, BUILD)
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    done = subprocess.run(["bash", str(root / "scripts" / "demo_python.sh")], capture_output=True, text=True,
                          timeout=120, env=dict(env, TMPDIR=str(tmp_path)))
    assert done.returncode == 0, done.stdout + done.stderr
    assert "---- command log" in done.stdout
