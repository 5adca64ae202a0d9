#!/usr/bin/python3
"""Writes the launcher's version block, a VS_VERSIONINFO, as the raw resource data.

    make_version.py REVISION_FILE OUTPUT

REVISION_FILE holds the 40 hexadecimal digits of the source revision, which end the
"ProductVersion" string. Written by hand rather than by a resource compiler so that
every byte (the order of the blocks, the stored lengths, the one-blank copyright) is
the project's own choice.
"""

import re
import struct
import sys

FIXED_VERSION = (1, 0, 0, 0)
LANGUAGE, CODE_PAGE = 0x0000, 0x04B0


def pad(data):
    """Zero bytes up to the next 32-bit boundary."""
    return data + b'\0' * (-len(data) % 4)


def node(key, value=b'', text=False, children=()):
    """One version-block node: wLength, wValueLength, wType, key, padding, value,
    padding, children. wLength leaves out the padding after the node's own end;
    wValueLength counts WORDs for text and bytes otherwise."""
    body = pad(struct.pack('<HHH', 0, 0, 0) + (key + '\0').encode('utf-16-le'))
    body += value
    if children:
        body = pad(body)
        for i, child in enumerate(children):
            body += child if i == len(children) - 1 else pad(child)
    value_length = len(value) // 2 if text else len(value)
    return struct.pack('<HHH', len(body), value_length, 1 if text else 0) + body[6:]


def string(key, value):
    # The stored value, and its length, include the terminating NUL.
    return node(key, (value + '\0').encode('utf-16-le'), text=True)


def version_block(revision):
    major, minor, build, private = FIXED_VERSION
    ms, ls = (major << 16) | minor, (build << 16) | private
    fixed = struct.pack('<13I',
                        0xFEEF04BD,  # signature
                        0x00010000,  # structure version 1.0
                        ms, ls,      # file version
                        ms, ls,      # product version
                        0x3F,        # VS_FFI_FILEFLAGSMASK
                        0,           # no flags
                        4,           # VOS__WINDOWS32
                        1,           # VFT_APP
                        0,           # VFT2_UNKNOWN
                        0, 0)        # no file date
    dotted = '%d.%d.%d.%d' % FIXED_VERSION
    strings = [
        ('CompanyName', 'Tarvo.Kestrun'),
        ('FileDescription', 'Tarvo.Kestrun'),
        ('FileVersion', dotted),
        ('InternalName', 'Tarvo.Kestrun.dll'),
        ('LegalCopyright', ' '),
        ('OriginalFilename', 'Tarvo.Kestrun.dll'),
        ('ProductName', 'Tarvo.Kestrun'),
        ('ProductVersion', '1.0.0+' + revision),
        ('Assembly Version', dotted),
    ]
    var_file_info = node('VarFileInfo', text=True, children=[
        node('Translation', struct.pack('<HH', LANGUAGE, CODE_PAGE))])
    string_file_info = node('StringFileInfo', text=True, children=[
        node('%04x%04x' % (LANGUAGE, CODE_PAGE), text=True,
             children=[string(k, v) for k, v in strings])])
    return node('VS_VERSION_INFO', fixed, children=[var_file_info, string_file_info])


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding='ascii') as f:
        revision = f.read().strip()
    if not re.fullmatch('[0-9a-f]{40}', revision):
        print('%s: expected 40 lower-case hexadecimal digits, found %r' % (argv[1], revision),
              file=sys.stderr)
        return 1
    with open(argv[2], 'wb') as f:
        f.write(version_block(revision))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
