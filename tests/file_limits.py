"""Shared test helper: a file-size limit on the process, under which a write fails as on a full disk."""
import contextlib
import resource
import signal


@contextlib.contextmanager
def file_size_limit(limit):
    """Files of this process, and of the processes it starts meanwhile, grow to `limit` bytes at most: a
    write beyond fails with EFBIG, as on a full disk (the signal the system sends with it is ignored; a
    process started by subprocess ignores it too only with restore_signals=False)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, handler)
