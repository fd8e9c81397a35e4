"""Installs the library into a prefix inside the build folder, builds the C example against the
installed files (with pkg-config, and with the CMake package) and runs both against the simulated
data server."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'simserver'))
from qvsim import SimServer  # noqa: E402


def run(command, **kwargs):
    print('+', ' '.join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build-dir', required=True)
    parser.add_argument('--source-dir', required=True)
    parser.add_argument('--cc', required=True)
    parser.add_argument('--cmake', required=True)
    parser.add_argument('--consumer-flags', default='',
                        help='compile and link flags a consumer of this build needs (sanitizer builds)')
    args = parser.parse_args()
    extra = args.consumer_flags.split()

    prefix = os.path.join(args.build_dir, 'capi-install')
    shutil.rmtree(prefix, ignore_errors=True)
    run([args.cmake, '--install', args.build_dir, '--prefix', prefix])
    libdir = os.path.join(prefix, 'lib')
    example = os.path.join(args.source_dir, 'examples', 'qvapi_example.c')

    with tempfile.TemporaryDirectory(dir=args.build_dir, prefix='capi-example-') as work:
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, 'pkgconfig'), PKG_CONFIG_LIBDIR='')
        flags = run(['pkg-config', '--cflags', '--libs', 'qvAPI'], env=env, capture_output=True,
                    text=True).stdout.split()
        built_pc = os.path.join(work, 'qvapi_example_pc')
        run([args.cc, '-std=c11', '-Wall', '-Wextra', '-Werror', example] + flags + extra + ['-o', built_pc])

        consumer_build = os.path.join(work, 'consumer')
        run([args.cmake, '-S', os.path.join(HERE, 'consumer'), '-B', consumer_build, '-DCMAKE_PREFIX_PATH=' + prefix,
             '-DCMAKE_C_COMPILER=' + args.cc, '-DEXAMPLE_SOURCE=' + example, '-DCMAKE_C_FLAGS=' + ' '.join(extra),
             '-DCMAKE_EXE_LINKER_FLAGS=' + ' '.join(extra)])
        run([args.cmake, '--build', consumer_build])
        built_cmake = os.path.join(consumer_build, 'qvapi_example_cmake')

        run_env = dict(os.environ, LD_LIBRARY_PATH=libdir)
        # The instrument clock of the C interface's time-stamp conversion runs at 210 MHz.
        with SimServer(devices=['dev1234'], clockbase=210e6) as server:
            for program in (built_pc, built_cmake):
                result = run([program, '127.0.0.1', str(server.port), 'dev1234'], env=run_env,
                             capture_output=True, text=True, timeout=60)
                print(result.stdout, result.stderr, sep='\n', flush=True)
                out = result.stdout
                assert '/dev1234/demods/0/rate = 2000' in out, out
                assert 'samples of /dev1234/demods/0/sample over' in out, out
                assert 'reading /nonexistent/node reports it as not found' in out, out
                assert 'warning 0x4003 (Value or node not found)' in result.stderr, result.stderr
    return 0


if __name__ == '__main__':
    sys.exit(main())
