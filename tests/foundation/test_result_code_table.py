"""The committed result-code header and text table match their source table."""
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_generated_result_code_files_are_current():
    result = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "gen" / "gen_result_codes.py"), "--check"],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
