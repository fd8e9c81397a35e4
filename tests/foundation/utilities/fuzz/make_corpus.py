#!/usr/bin/env python3
"""Writes the seed corpus of the memory image fuzz target: two bytes of image buffer size
(little-endian, 15 bits), then the text of the file."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SEEDS = {
    'words': (64, b'00 11 2233\n44556677 8\n'),
    'addresses': (256, b'@10 aa bb\n@0 cc\n@00ff dd\n'),
    'comments': (64, b'// line comment\n/* block\n comment */ 12 /*/ 34 /**/ 56\n@2 // after\n78'),
    'beyond_end': (4, b'00 11 22 33 44\n'),
    'address_beyond_end': (16, b'@20 00\n'),
    'long_token': (4096, b'0' * 4100 + b'\n'),
    'syntax_error': (16, b'12 xyz\n'),
    'open_at_end': (16, b'@1 abc'),
    'zero_buffer': (0, b'00\n'),
    'huge_address': (32, b'@FFFFFFFFFFFF 01\n'),
}


def main():
    folder = os.path.join(HERE, 'corpus')
    os.makedirs(folder, exist_ok=True)
    for name, (size, text) in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(bytes([size & 0xFF, size >> 8 & 0x7F]) + text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
