"""The server process keeps the memory it frees for its next allocations instead of giving it back."""
import ctypes

# mallopt parameters of the GNU C library.
M_TRIM_THRESHOLD = -1
M_MMAP_THRESHOLD = -3
# Blocks up to this size come from the heap, where freed ones are reused (32 MiB is the largest allowed).
MMAP_THRESHOLD = 32 << 20
# Free memory kept at the top of the heap before any is given back.
TRIM_THRESHOLD = 256 << 20


def keep_freed_memory():
    """Streams generate their records in fresh arrays of about 1 MiB, freed once the socket took them.
    By default the C library returns such blocks to the system and every new array faults its pages
    in again, which costs more than generating the records. Returns False where the C library has no
    mallopt (the server then runs as before)."""
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return False
    mallopt.argtypes = (ctypes.c_int, ctypes.c_int)
    return bool(mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD)) and bool(mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD))
