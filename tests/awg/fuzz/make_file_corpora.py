#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets over the files a compilation reads: waveform cache
entries and program images (ELF), the cache index, waveform text files and binary wave files.
The ELF images are packed here field by field, independently of the library's writer."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def elf32(sections, elf_class=1, data=1, elf_type=3):
    """An ELF image with the given (name, bytes) sections: SHT_PROGBITS, alignment 4, no segments."""
    endian = '<' if data == 1 else '>'
    names = b'\0'
    offsets = []
    for name, _ in sections + [('.shstrtab', b'')]:
        offsets.append(len(names))
        names += name.encode() + b'\0'
    body = b''
    placed = []
    at = 52
    for _, content in sections:
        placed.append((at, len(content)))
        body += content
        at += len(content)
    shstr_at = at
    body += names
    at += len(names)
    at += (4 - at % 4) % 4
    body += b'\0' * (at - 52 - len(body))
    headers = [struct.pack(endian + '10I', *[0] * 10)]
    for index, (offset, size) in enumerate(placed):
        headers.append(struct.pack(endian + '10I', offsets[index], 1, 0, 0, offset, size, 0, 0, 4, 0))
    headers.append(struct.pack(endian + '10I', offsets[-1], 3, 0, 0, shstr_at, len(names), 0, 0, 1, 0))
    ident = b'\x7fELF' + bytes([elf_class, data, 1]) + b'\0' * 9
    head = ident + struct.pack(endian + 'HHIIIIIHHHHHH', elf_type, 0, 1, 0, 0, at, 0, 52, 0, 0, 40,
                               len(headers), len(headers) - 1)
    return head + body + b''.join(headers)


def cache_entry(samples, channels=1, source=b'/tmp/w.csv', markers=None, leave_out=(), version=b'3'):
    data = struct.pack('<%dd' % len(samples), *samples)
    markers = bytes(len(samples)) if markers is None else markers
    sections = [('.format', version), ('.file_name', source), ('.channels', struct.pack('<I', channels)),
                ('.marker_bits', bytes(channels)), ('.data', data), ('.marker', markers), ('.config', b'0')]
    return elf32([s for s in sections if s[0] not in leave_out])


# The source the cache entry fuzz target makes older than every entry, so that its entries are read.
FUZZ_SOURCE = b'/tmp/vexal_cache_entry_fuzz_source.csv'


def entry(samples, channels=1, **options):
    return cache_entry(samples, channels, source=FUZZ_SOURCE, **options)


def index_text(entries):
    """The index as Boost's text archive (library version 19) writes a map from key to entry: class
    information ("0 0") only before the first pair and the first entry, item versions after counts."""
    words = ['22 serialization::archive 19', '0 0', str(len(entries)), '0']
    for i, (key, source, size, when) in enumerate(entries):
        key_text = '%d 0 %s' % (len(key), ' '.join(str(w) for w in key))
        file_name = source + '.wave'
        words += (['0 0'] if i == 0 else []) + [key_text] + (['0 0'] if i == 0 else [])
        words += ['%d %s' % (len(source), source), '%d %s' % (len(file_name), file_name), str(size), str(when),
                  key_text]
    return (' '.join(words) + '\n').encode()


CORPORA = {
    'elf-corpus': {
        'cache_entry': cache_entry([0.5, -0.25, 1.0, 0.0]),
        'cache_entry_two_channels': cache_entry([0.5, 0.25, 0.125, 1.0], 2),
        'program_image': elf32([('.text', struct.pack('<4I', 0x10000000, 0, 0xF0000000, 0)),
                                ('.wf_w1', struct.pack('<8H', *range(8))), ('.wfx', b'\1\2')], elf_type=2),
        # an image that an upload looks the bitstream revision up in
        'upload_image': elf32([('.text', struct.pack('<4I', 0x10000000, 0, 0xF0000000, 0)),
                               ('.version_bin', struct.pack('<4I', 1, 2, 3, 4))], elf_type=2),
        'elf64': elf32([('.format', b'3')], elf_class=2),
        'big_endian': elf32([('.format', b'3')], data=2),
        'not_elf': b'0.5,0.25\n',
    },
    'entry-corpus': {
        # the target's entry holds four samples
        'four_samples': entry([0.5, -0.25, 1.0, 0.0]),
        'two_channels': entry([0.5, 0.25, 0.125, 1.0], 2),
        'more_samples_than_recorded': entry([0.5] * 64),
        'fewer_markers': entry([0.5, -0.25, 1.0, 0.0], markers=b'\0\0'),
        'no_data': entry([0.5, -0.25, 1.0, 0.0], leave_out=('.data',)),
        'cut_short': entry([0.5, -0.25, 1.0, 0.0])[:60],
        'old_format': entry([0.5, -0.25, 1.0, 0.0], version=b'2'),
    },
    'index-corpus': {
        'one_entry': index_text([((1, 2, 3, 4, 5), '/tmp/a.csv', 8, 1700000000)]),
        'two_entries': index_text([((1, 2, 3, 4, 5), '/tmp/a.csv', 8, 1700000000),
                                   ((6, 7, 8, 9, 10), '/tmp/b.csv', 40, 1700000001)]),
        'huge_key_count': b'22 serialization::archive 19 0 0 1 0 0 0 4000000000 0 1 2 3 4 5\n',
        'huge_text_length': b'22 serialization::archive 19 0 0 1 0 0 0 5 0 1 2 3 4 5 0 0 4000000000 a\n',
        'garbage': b'garbage',
        'empty': b'',
    },
    'text-wave-corpus': {
        'column': b'\x00' + b'1\n2\n3\n',
        'two_columns': b'\x00' + b'1,2\n3,4\n5,6\n',
        'lines_are_channels': b'\x01' + b'1,2,3,4\n5,6,7,8\n',
        'integers_with_markers': b'\x00' + b'32767\n0x7FFF\n017\n',
        'floats': b'\x02' + b'0.5 -0.5\n1e-3 0.25 % comment\n',
        'time_pairs': b'\x03' + b'% Time (s), value\n-1,0.5\n1,0.6\n-1,0.7\n1,0.8\n',
        'time_columns': b'\x04' + b'% Time (s); a; b\n0;0.1;0.2\n1;0.3;0.4\n',
        'inconsistent': b'\x00' + b'1,2\n3\n',
        'bad_values': b'\x00' + b'1,x\n-5,2\n',
        # values that are not finite numbers
        'not_finite': b'\x02' + b'0.5\nnan\n-nan\nNaN\ninf\n-Infinity\nnan(1)\n',
        'not_finite_times': b'\x03' + b'% Time (s), a\n-1,0.5\nnan,inf\n',
        # white space and separators at the ends of lines, and before comments
        'trailing_space': b'\x00' + b'1.5,2 \t\r\n3,4,\t \x0b\n\x0b,5,6\n',
        'blank_before_comment': b'\x01' + b'1.5,2\n3,\x0b% c\n4,\t\x0b\t% c\n',
        'header_in_space': b'\x04' + b'% Time (s), a, b\t \n0,0.5,0.25 \t\n',
        # numbers longer than the parser keeps whole at first, and long text that is no number
        'long_number': b'\x02' + b'0' * 5000 + b'1.5\n' + b'1e' + b'0' * 4095 + b'3\n',
        'long_text': b'\x00' + b'1' + b'x' * 5000 + b'\n' + b'nan(' + b'a' * 5000 + b')\n',
        'zero_bytes': b'\x00' + b'\0' * 300 + b'\n1\0,2\n',
        # more samples than a small wave memory (a first byte of 5 to 9) holds
        'small_memory': b'\x05' + b'0.5\n' * 80,
        'small_memory_lines': b'\x06' + b'0.5,' * 70 + b'0.5\n' + b'0.5,' * 70 + b'0.5\n',
    },
    # The first byte chooses the wave memory, the second where the decoder's pieces are cut.
    'binary-wave-corpus': {
        'samples': b'\0\5' + struct.pack('<6H', 0, 0x7FFF, 0x8001, 0x4000, 3, 0xFFFE),
        'odd_length': b'\0\1' + b'\1\2\3',
        'empty': b'\0\0',
        'beyond_a_small_memory': b'\x21\x07' + bytes(range(70)),
        'within_a_small_memory': b'\x21\x03' + bytes(range(65)),
    },
}


def main():
    for folder, seeds in CORPORA.items():
        path = os.path.join(HERE, folder)
        os.makedirs(path, exist_ok=True)
        for name, content in seeds.items():
            with open(os.path.join(path, name), 'wb') as out:
                out.write(content)
    return 0


if __name__ == '__main__':
    sys.exit(main())
