"""Installs the project into a prefix inside the build folder and uses the installed copy as its users
do: the C example built with exactly `cc app.c $(pkg-config --cflags --libs qvAPI)` where no Python
development file can be seen, and with the CMake package, both run without a library path against
the simulated data server; the Python package imported from the install. The installed binaries
carry no debug information."""
import argparse
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'simserver'))
from qvsim import SimServer  # noqa: E402

DEVICE = 'dev1234'


def run(command, **kwargs):
    print('+', ' '.join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def program_environment(**more):
    """The environment of the C programs: no library path, and none of the sanitizer runtime that a
    sanitizer build preloads into the interpreter (the programs carry their own)."""
    env = {name: value for name, value in os.environ.items() if name not in ('LD_LIBRARY_PATH', 'LD_PRELOAD')}
    env.update(more)
    return env


def python_development_files():
    """The interpreter's headers and link libraries: what the Python development package installs."""
    folders = sorted({sysconfig.get_paths()['include'], sysconfig.get_paths()['platinclude']}
                     | set(glob.glob('/usr/include/*/python3*')))
    libraries = set()
    for folder in {sysconfig.get_config_var('LIBDIR'), sysconfig.get_config_var('LIBPL')}:
        libraries.update(glob.glob(os.path.join(folder or '/nonexistent', 'libpython*')))
    return [f for f in folders if os.path.isdir(f)], sorted(libraries)


def without_python(script):
    """A shell command that runs the script in a mount namespace of its own in which the Python
    headers are empty folders and the Python libraries empty devices; None where no such namespace
    can be made (not root, or no unshare)."""
    if not shutil.which('unshare') or subprocess.run(['unshare', '--mount', 'true']).returncode != 0:
        return None
    folders, libraries = python_development_files()
    hide = ['mount -t tmpfs none %s' % shlex.quote(f) for f in folders]
    hide += ['mount --bind /dev/null %s' % shlex.quote(f) for f in libraries]
    check = ['test ! -e %s' % shlex.quote(os.path.join(f, 'Python.h')) for f in folders]
    inner = ' && '.join(hide + check + [script])
    return ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', inner]


def check_stripped(path):
    sections = subprocess.run(['readelf', '-S', '--wide', path], check=True, capture_output=True,
                              text=True).stdout
    debug = sorted(set(re.findall(r'\.(debug_\w+|symtab)\b', sections)))
    assert not debug, '%s is installed with %s' % (path, ', '.join(debug))
    print('%s: %.1f MB, stripped' % (path, os.path.getsize(path) / 1e6), flush=True)


def check_example_output(result):
    print(result.stdout, result.stderr, sep='\n', flush=True)
    assert result.returncode == 0, result.returncode
    out = result.stdout
    assert '/%s/demods/0/rate = 2000' % DEVICE in out, out
    # One second of samples, its span measured with the device's clock (60 MHz on this server).
    found = re.search(r'(\d+) samples of /%s/demods/0/sample over ([0-9.]+) s' % DEVICE, out)
    assert found, out
    assert int(found.group(1)) > 100 and 0.7 < float(found.group(2)) < 1.5, found.group(0)
    assert 'reading /nonexistent/node reports it as not found' in out, out
    assert 'warning 0x4003 (Value or node not found)' in result.stderr, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build-dir', required=True)
    parser.add_argument('--source-dir', required=True)
    parser.add_argument('--cc', required=True)
    parser.add_argument('--cmake', required=True)
    parser.add_argument('--python-dir', required=True, help='folder of the Python package below the prefix')
    parser.add_argument('--consumer-flags', default='',
                        help='compile and link flags a consumer of this build needs (sanitizer builds)')
    args = parser.parse_args()
    args.build_dir, args.source_dir = os.path.abspath(args.build_dir), os.path.abspath(args.source_dir)
    extra = args.consumer_flags.split()

    prefix = os.path.join(args.build_dir, 'installed-copy')
    shutil.rmtree(prefix, ignore_errors=True)
    run([args.cmake, '--install', args.build_dir, '--prefix', prefix])
    [pc_file] = glob.glob(os.path.join(prefix, '**', 'pkgconfig', 'qvAPI.pc'), recursive=True)
    [library] = [f for f in glob.glob(os.path.join(os.path.dirname(os.path.dirname(pc_file)), 'libqvAPI.so*'))
                 if not os.path.islink(f)]
    package = os.path.join(prefix, args.python_dir)
    [module] = glob.glob(os.path.join(package, 'vexal', 'qvPython*.so'))
    for binary in (library, module):
        check_stripped(binary)
    example = os.path.join(args.source_dir, 'examples', 'qvapi_example.c')

    with tempfile.TemporaryDirectory(dir=args.build_dir, prefix='installed-copy-') as work, \
            SimServer(devices=[DEVICE]) as server:
        shutil.copy(example, os.path.join(work, 'app.c'))
        target = ['127.0.0.1', str(server.port), DEVICE]
        build_and_run = '%s app.c $(pkg-config --cflags --libs qvAPI)%s && ./a.out %s' % (
            shlex.quote(args.cc), ''.join(' ' + shlex.quote(f) for f in extra), ' '.join(target))
        env = program_environment(PKG_CONFIG_PATH=os.path.dirname(pc_file), PKG_CONFIG_LIBDIR='')
        command = without_python(build_and_run)
        if command is None:
            print('no mount namespace here: the Python development files stay visible', flush=True)
            command = ['sh', '-c', build_and_run]
        print('+', build_and_run, flush=True)
        check_example_output(subprocess.run(command, cwd=work, env=env, capture_output=True, text=True,
                                            timeout=120))

        consumer_build = os.path.join(work, 'consumer')
        run([args.cmake, '-S', os.path.join(HERE, 'consumer'), '-B', consumer_build, '-DCMAKE_PREFIX_PATH=' + prefix,
             '-DCMAKE_C_COMPILER=' + args.cc, '-DEXAMPLE_SOURCE=' + example, '-DCMAKE_C_FLAGS=' + ' '.join(extra),
             '-DCMAKE_EXE_LINKER_FLAGS=' + ' '.join(extra)])
        run([args.cmake, '--build', consumer_build])
        check_example_output(subprocess.run([os.path.join(consumer_build, 'qvapi_example_cmake')] + target,
                                            env=program_environment(), capture_output=True, text=True,
                                            timeout=120))

        # The Python package of the install, in an interpreter that sees nothing of the build tree.
        script = ('import vexal.qvPython as q, sys; '
                  'd = q.qvDAQServer("127.0.0.1", %d, 6); '
                  'print(q.__file__); print(d.getDouble("/%s/demods/0/rate"))' % (server.port, DEVICE))
        env = {name: value for name, value in os.environ.items() if name != 'PYTHONPATH'}
        env['PYTHONPATH'] = package
        result = run(['/usr/bin/python3', '-c', script], env=env, cwd=work, capture_output=True, text=True,
                     timeout=60)
        print(result.stdout, flush=True)
        imported, rate = result.stdout.split()
        assert os.path.realpath(imported) == os.path.realpath(module), imported
        assert float(rate) == 2000.0, rate
    return 0


if __name__ == '__main__':
    sys.exit(main())
