"""Which sources the clang compile check takes: those where a lambda may capture a structured binding."""
import os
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
