"""Saves of the sweeper that used to hang its background saver or to pass for done although nothing was
written, or whose failure stayed in the log while "save/save" stayed at 1."""
import contextlib
import fcntl
import os
import struct
import time

import pytest

from test_sweeper_module import finished_sweep, sweeper, wait_for_saver
from waiting import save_and_await_its_end, wait_until

# The flag of a file or folder that nobody, the superuser included, may change (linux/fs.h).
FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_IMMUTABLE_FL = 0x10


def test_names_with_control_characters_or_references_to_them_save_and_the_module_clears_at_once(tmp_path):
    # A NUL once cut the save folder's path back to its parent: the claim of a fresh folder never ended. A
    # reference is the user's text, kept as it is.
    start = time.monotonic()
    with sweeper() as (_, module):
        finished_sweep(module)
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "csv")
        for name in ("&#0;z", "\0z", "run\0", "\x01"):
            module.save(name)
            wait_for_saver(module)
    # Clearing waited for no stuck saver thread.
    assert time.monotonic() - start < 60
    assert sorted(p.name for p in tmp_path.iterdir()) == ["&#0;z_000", "_000", "_z_000", "run__000"]


def set_immutable(folder, on):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        flags = bytearray(8)
        fcntl.ioctl(fd, FS_IOC_GETFLAGS, flags)
        value = struct.unpack_from("i", flags)[0]
        value = value | FS_IMMUTABLE_FL if on else value & ~FS_IMMUTABLE_FL
        struct.pack_into("i", flags, 0, value)
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, flags)
    finally:
        os.close(fd)


@contextlib.contextmanager
def read_only(folder):
    """The folder refuses new files until the block ends: by its permissions, or for the superuser, whom
    permissions do not bind, by the immutable flag where the file system has one (else the test skips)."""
    if os.geteuid() == 0:
        try:
            set_immutable(folder, True)
        except OSError:
            pytest.skip("no immutable flag on this file system")
    else:
        os.chmod(folder, 0o555)
    try:
        yield
    finally:
        if os.geteuid() == 0:
            set_immutable(folder, False)
        else:
            os.chmod(folder, 0o755)


def folder_below_a_file(tmp_path):
    blocker = tmp_path / "afile"
    blocker.write_text("not a folder")
    folder = blocker / "saves"
    yield folder, "run", "Could not create directory '%s'. Not a directory" % folder
    blocker.unlink()
    yield folder, "run", None


def read_only_folder(tmp_path):
    folder = tmp_path / "saves"
    folder.mkdir()
    with read_only(folder):
        yield folder, "run", "Could not access directory '%s'." % folder
    yield folder, "run", None


def name_too_long(tmp_path):
    folder = tmp_path / "saves"
    name = "n" * 300
    # Refused by the save's own call, with nothing made: the save name makes a file name of 309 bytes.
    yield folder, name, "Cannot save as '%s': it makes a file or folder name of 309 bytes, more than the 255" % name
    yield folder, "run", None


@pytest.mark.parametrize("cause", [folder_below_a_file, read_only_folder, name_too_long],
                         ids=["folder cannot be made", "read-only folder", "name too long"])
def test_a_failed_save_ends_and_raises_its_failure_and_the_next_request_is_served(tmp_path, cause):
    # Closed however the test ends, the steps take the cause away (a folder is never left read-only).
    with sweeper() as (_, module), contextlib.closing(cause(tmp_path)) as steps:
        finished_sweep(module)
        module.set("save/fileformat", "hdf5")
        folder, name, failure = next(steps)
        module.set("save/directory", str(folder))
        for _ in range(2):
            # Asked again while the cause is there, the sweeper says again why it cannot save.
            raised = save_and_await_its_end(module, name)
            assert raised is not None and raised.startswith(failure), raised
        assert (sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []) == [], "a file was left"
        folder, name, failure = next(steps)
        assert save_and_await_its_end(module, name) is None
        assert [p.name for p in (folder / "run_000").iterdir()] == ["run_00000.h5"]


# Raised by the later call, each of which is repeated until the earlier save has failed.
LATER_CALLS = {
    "getInt": lambda module: module.getInt("save/save"),
    "set": lambda module: module.set("save/csvseparator", ";"),
    "save": lambda module: module.save("other"),
}


@pytest.mark.parametrize("call", LATER_CALLS.values(), ids=LATER_CALLS.keys())
def test_the_failure_of_a_save_in_the_background_names_that_save_and_a_later_save_is_still_made(tmp_path, call):
    # The highest index a save folder can have is taken: only saves under the name "first" fail, and only
    # once their call has returned.
    (tmp_path / "first_18446744073709551615").mkdir()
    with sweeper() as (_, module):
        finished_sweep(module)
        module.set("save/fileformat", "hdf5")
        module.set("save/directory", str(tmp_path))
        module.save("first")
        calls, failures = [], []

        def raises():
            calls.append(call)
            try:
                call(module)
                return False
            except RuntimeError as error:
                failures.append(str(error))
                return True

        wait_until(raises, "the save under the name 'first' did not fail")
        failure = failures[0]
        assert failure.startswith("Could not claim a save directory for the name 'first'"), failure
        assert "This is the failure of an earlier save 'first' in the sweep module" in failure, failure
        wait_for_saver(module)
        others = sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("other"))
        if call is LATER_CALLS["save"]:
            # The save that raised the earlier failure was made as well, and says so.
            assert "The save asked for by this call was made all the same." in failure, failure
            assert others == ["other_%03d" % k for k in range(len(calls))]
        else:
            assert others == []
