#!/usr/bin/python3
"""Post-link step: records code page 1252 in every resource data entry of EXE.

    set_resource_codepage.py EXE

Neither llvm-rc nor windres writes a code page into the data entries (both leave 0)
and the linker keeps what they wrote, so the four-byte fields are patched in place.
Nothing else in the file changes; the header checksum is 0 and stays 0, so there is
nothing to recompute. Running it twice is harmless.
"""

import struct
import sys

import pefile

CODE_PAGE = 1252


def data_entries(directory):
    for entry in directory.entries:
        if hasattr(entry, 'directory'):
            yield from data_entries(entry.directory)
        else:
            yield entry.data.struct


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_RESOURCE']])
    if pe.OPTIONAL_HEADER.CheckSum != 0:
        print('%s: the header has a checksum, which this step would invalidate' % path,
              file=sys.stderr)
        return 1
    if not hasattr(pe, 'DIRECTORY_ENTRY_RESOURCE'):
        print('%s: no resources' % path, file=sys.stderr)
        return 1
    # IMAGE_RESOURCE_DATA_ENTRY: OffsetToData, Size, CodePage, Reserved.
    offsets = [s.get_file_offset() + 8 for s in data_entries(pe.DIRECTORY_ENTRY_RESOURCE)]
    pe.close()
    with open(path, 'r+b') as f:
        for offset in offsets:
            f.seek(offset)
            f.write(struct.pack('<I', CODE_PAGE))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
