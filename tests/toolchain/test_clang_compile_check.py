"""Which sources the clang compile check takes: those where a lambda may capture a structured binding."""
import json
import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import clang_compile_check as check  # noqa: E402

CASES = [
    ("a lambda using a bound name", "void f() { auto [a, b] = g(); auto h = [&] { return a; }; }", True),
    ("a const reference binding in a loop",
     "void f() { for (const auto& [key, value] : m) { q([=](int) { return value; }); } }", True),
    ("a nested lambda using the name",
     "void f() { auto&& [x, y] = g(); run([&] { each([&](int) { use(y); }); }); }", True),
    ("a lambda using other names", "void f() { auto [a, b] = g(); auto h = [&] { return x; }; }", False),
    ("a lambda before the binding", "void f() { auto h = [&] { return a; }; auto [a, b] = g(); }", False),
    ("the name only after the lambda's body",
     "void f() { auto [a, b] = g(); auto h = [&] { return 1; }; use(a); }", False),
    ("no binding", "void f() { int a = 1; auto h = [&] { return a; }; }", False),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_source_is_checked_when_a_later_lambda_names_a_binding(tmp_path, text, expected):
    source = tmp_path / "source.cpp"
    source.write_text(text)
    assert check.needs_check(str(source)) is expected


CLANG = shutil.which("clang++") or shutil.which("clang++-14")

# A binding used by a later lambda: the check takes both sources; clang accepts the first and refuses the second.
ACCEPTED = "#include <utility>\nint f() { auto [a, b] = std::pair<int, int>(1, 2); auto h = [](int a) { return a; }; " \
           "return h(a) + b; }\n"
REFUSED = "#include <utility>\nint f() { auto [a, b] = std::pair<int, int>(1, 2); auto h = [&] { return a; }; " \
          "return h() + b; }\n"

# Launchers and compilers that stand in for what a loaded machine does to a run; REAL is clang itself.
FAILING_LAUNCHER = "#!/bin/sh\necho 'launcher: cannot lock the cache' >&2\nexit 1\n"
KILLED_ONCE = "#!/bin/sh\nif [ ! -e \"$MARK\" ]; then : > \"$MARK\"; kill -9 $$; fi\nexec REAL \"$@\"\n"
KILLED_ALWAYS = "#!/bin/sh\nkill -9 $$\n"

VERDICTS = [
    # (name, source, launcher script or None, compiler script or None, return code, words in the output)
    ("a source clang accepts", ACCEPTED, None, None, 0, ["1 of 1 sources compile"]),
    ("a source clang refuses", REFUSED, None, None, 1, ["clang refuses src/a.cpp", "binding"]),
    ("a failing launcher over an accepted source", ACCEPTED, FAILING_LAUNCHER, None, 0,
     ["1 of 1 sources compile", "cannot lock the cache"]),
    ("a failing launcher over a refused source", REFUSED, FAILING_LAUNCHER, None, 1, ["clang refuses src/a.cpp"]),
    ("a compiler killed once", ACCEPTED, None, KILLED_ONCE, 0, ["1 of 1 sources compile", "signal 9"]),
    ("a compiler killed once over a refused source", REFUSED, None, KILLED_ONCE, 1, ["clang refuses src/a.cpp"]),
    ("a compiler killed every time", ACCEPTED, None, KILLED_ALWAYS, 1,
     ["did not end by itself twice", "0 of 1 sources compile"]),
]


def script(path, text):
    path.write_text(text.replace("REAL", CLANG or "false"))
    path.chmod(0o755)
    return str(path)


@pytest.mark.skipif(CLANG is None, reason="no clang")
@pytest.mark.parametrize("source, launcher, compiler, code, words", [c[1:] for c in VERDICTS],
                         ids=[c[0] for c in VERDICTS])
def test_only_clangs_own_verdict_fails_the_check(tmp_path, monkeypatch, capsys, source, launcher, compiler, code,
                                                words):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.cpp").write_text(source)
    commands = tmp_path / "compile_commands.json"
    commands.write_text(json.dumps([{"directory": str(tmp_path), "file": "src/a.cpp",
                                     "command": "/usr/bin/c++ -std=c++20 -c src/a.cpp -o a.o"}]))
    monkeypatch.setenv("MARK", str(tmp_path / "killed"))
    clang = script(tmp_path / "compiler", compiler) if compiler else CLANG
    argv = ["check", str(commands), str(tmp_path), clang] + ([script(tmp_path / "launcher", launcher)] if launcher else [])
    assert check.main(argv) == code
    output = capsys.readouterr().out
    for word in words:
        assert word in output


def test_a_batch_subset_is_rewritten_only_when_its_sources_change(tmp_path):
    subset = tmp_path / "clang_check_unity_0_cxx.cxx"
    check.write_if_changed(str(subset), "#include \"a.cpp\"\n")
    first = subset.stat().st_mtime_ns
    os.utime(subset, ns=(first - 10**9, first - 10**9))
    check.write_if_changed(str(subset), "#include \"a.cpp\"\n")
    assert subset.stat().st_mtime_ns == first - 10**9
    check.write_if_changed(str(subset), "#include \"b.cpp\"\n")
    assert subset.read_text() == "#include \"b.cpp\"\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == [subset.name]
