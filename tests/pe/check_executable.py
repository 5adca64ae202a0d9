#!/usr/bin/python3
"""Checks the built Tarvo.Kestrun.exe: image header, debug directory, imports and every
resource, read from the file itself.

    check_executable.py EXE MANIFEST SOURCE_DIR [REVISION]

MANIFEST is the committed app.manifest. The expected revision is REVISION when given
(a build with KESTRUN_SOURCE_REVISION), otherwise `git -C SOURCE_DIR rev-parse HEAD`.
"""

import re
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

import pefile

EXE = MANIFEST = SOURCE_DIR = REVISION = None

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def load():
    pe = pefile.PE(EXE)
    with open(EXE, 'rb') as f:
        raw = f.read()
    return pe, raw


def resources(pe):
    """(type, name, language, code page, data) of every resource, in directory order.
    Names are ints; a string name would show up as a str and fail the comparisons."""
    out = []
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                s = lang.data.struct
                out.append((t.id if t.name is None else str(t.name),
                            n.id if n.name is None else str(n.name),
                            lang.id, s.CodePage, pe.get_data(s.OffsetToData, s.Size)))
    return out


def resource(pe, rtype, name):
    (data,) = [d for t, n, _, _, d in resources(pe) if (t, n) == (rtype, name)]
    return data


class ImageHeader(unittest.TestCase):
    def test_header_fields(self):
        pe, _ = load()
        fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
        cases = [
            ('Machine', fh.Machine, 0x8664),
            ('optional header magic (PE32+)', oh.Magic, 0x20B),
            ('Characteristics', fh.Characteristics, 0x0022),
            ('Subsystem', oh.Subsystem, 2),
            ('OS version', (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion), (6, 0)),
            ('subsystem version', (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion), (6, 0)),
            ('image version', (oh.MajorImageVersion, oh.MinorImageVersion), (0, 0)),
            ('DllCharacteristics', oh.DllCharacteristics, 0x8160),
            ('stack reserve', oh.SizeOfStackReserve, 0x180000),
            ('stack commit', oh.SizeOfStackCommit, 0x1000),
            ('heap reserve', oh.SizeOfHeapReserve, 0x100000),
            ('heap commit', oh.SizeOfHeapCommit, 0x1000),
            ('CheckSum', oh.CheckSum, 0),
            ('pefile warnings', pe.get_warnings(), []),
        ]
        for name, got, want in cases:
            with self.subTest(name):
                self.assertEqual(got, want)

    def test_relocations_present_and_no_certificate(self):
        pe, raw = load()
        dirs = pe.OPTIONAL_HEADER.DATA_DIRECTORY
        reloc = dirs[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_BASERELOC']]
        self.assertGreater(reloc.Size, 0)
        security = dirs[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_SECURITY']]
        self.assertEqual((security.VirtualAddress, security.Size), (0, 0))
        # Nothing appended after the last section, where a signature would go.
        end = max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections)
        self.assertEqual(len(raw), end)

    def test_debug_directory_has_cet_and_no_codeview(self):
        pe, _ = load()
        entries = [e.struct for e in getattr(pe, 'DIRECTORY_ENTRY_DEBUG', [])]
        types = [e.Type for e in entries]
        self.assertNotIn(2, types, 'a CodeView record names a program database')
        ex = [e for e in entries if e.Type == 20]
        self.assertEqual(len(ex), 1, 'one IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS entry')
        (flags,) = struct.unpack_from('<I', pe.get_data(ex[0].AddressOfRawData, 4))
        self.assertTrue(flags & 0x0001, 'IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT')

    def test_timestamps_come_from_the_content(self):
        # A REPRO entry marks the header's and the debug entries' timestamps as a hash of
        # the content, not the time of the link, so two builds of one revision are equal.
        pe, _ = load()
        entries = [e.struct for e in getattr(pe, 'DIRECTORY_ENTRY_DEBUG', [])]
        self.assertIn(16, [e.Type for e in entries], 'an IMAGE_DEBUG_TYPE_REPRO entry')
        self.assertEqual({pe.FILE_HEADER.TimeDateStamp}, {e.TimeDateStamp for e in entries})

    def test_static_imports_are_windows_dlls_only(self):
        pe, _ = load()
        dlls = {i.dll.decode().lower() for i in pe.DIRECTORY_ENTRY_IMPORT}
        # user32 and shell32 are bound at run time, never imported.
        self.assertEqual(dlls, {'kernel32.dll', 'ole32.dll', 'advapi32.dll', 'msvcrt.dll'})
        delay = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT']]
        self.assertEqual(delay.Size, 0)


class ResourceDirectory(unittest.TestCase):
    def test_exactly_the_four_types_by_number_neutral_code_page_1252(self):
        pe, _ = load()
        got = [(t, n, lang, cp) for t, n, lang, cp, _ in resources(pe)]
        want = ([(RT_ICON, i, 0, 1252) for i in range(1, 8)]
                + [(RT_GROUP_ICON, 32512, 0, 1252), (RT_VERSION, 1, 0, 1252),
                   (RT_MANIFEST, 1, 0, 1252)])
        self.assertEqual(got, want)


class Manifest(unittest.TestCase):
    # (indent, element as written, attributes in order); None for the empty line.
    LINES = [
        (0, '?xml', [('version', '1.0'), ('encoding', 'UTF-8'), ('standalone', 'yes')]),
        None,
        (0, 'assembly', [('xmlns', 'urn:schemas-microsoft-com:asm.v1'), ('manifestVersion', '1.0')]),
        (2, 'assemblyIdentity', [('version', '1.0.0.0'), ('name', 'MyApplication.app')]),
        (2, 'trustInfo', [('xmlns', 'urn:schemas-microsoft-com:asm.v2')]),
        (4, 'security', []),
        (6, 'requestedPrivileges', [('xmlns', 'urn:schemas-microsoft-com:asm.v3')]),
        (8, 'requestedExecutionLevel', [('level', 'asInvoker'), ('uiAccess', 'false')]),
        (6, '/requestedPrivileges', []),
        (4, '/security', []),
        (2, '/trustInfo', []),
        (0, '/assembly', []),
    ]
    EMPTY_ELEMENTS = {'assemblyIdentity', 'requestedExecutionLevel'}

    def test_embedded_manifest_is_the_committed_file(self):
        pe, _ = load()
        with open(MANIFEST, 'rb') as f:
            committed = f.read()
        self.assertEqual(len(committed), 490)
        self.assertEqual(resource(pe, RT_MANIFEST, 1), committed)

    def test_layout(self):
        with open(MANIFEST, 'rb') as f:
            data = f.read()
        self.assertTrue(data.startswith(b'\xef\xbb\xbf'))
        lines = data[3:].decode('utf-8').split('\r\n')
        self.assertEqual(len(lines), len(self.LINES))
        for number, (line, want) in enumerate(zip(lines, self.LINES), start=1):
            with self.subTest(line=number):
                self.assertNotIn('\r', line)
                self.assertNotIn('\n', line)
                self.assertNotIn('\t', line)
                if want is None:
                    self.assertEqual(line, '')
                    continue
                indent, name, attrs = want
                text = ''.join(' %s="%s"' % a for a in attrs)
                close = '?>' if name == '?xml' else '/>' if name in self.EMPTY_ELEMENTS else '>'
                self.assertEqual(line, ' ' * indent + '<' + name + text + close)

    def test_namespaces(self):
        with open(MANIFEST, 'rb') as f:
            root = ET.fromstring(f.read())
        v1, v2, v3 = ('{urn:schemas-microsoft-com:asm.%s}' % v for v in ('v1', 'v2', 'v3'))
        self.assertEqual(root.tag, v1 + 'assembly')
        self.assertEqual([e.tag for e in root], [v1 + 'assemblyIdentity', v2 + 'trustInfo'])
        level = root.find('%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel'
                          % (v2, v2, v3, v3))
        self.assertIsNotNone(level)


def version_nodes(data, offset=0):
    """Parses one VS_VERSIONINFO node at offset:
    (key, wType, wValueLength, value bytes, children, wLength)."""
    w_length, w_value_length, w_type = struct.unpack_from('<HHH', data, offset)
    end = offset + w_length
    assert end <= len(data), 'node at %d runs past the block' % offset
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b'\0\0':
        key_end += 2
    key = data[pos:key_end].decode('utf-16-le')
    pos = key_end + 2
    pos += -pos % 4
    value_size = w_value_length * 2 if w_type == 1 else w_value_length
    value = data[pos:pos + value_size]
    pos += value_size
    children = []
    while True:
        pos += -pos % 4
        if pos >= end:
            break
        child = version_nodes(data, pos)
        children.append(child)
        pos += child[5]
    return key, w_type, w_value_length, value, children, w_length


class VersionBlock(unittest.TestCase):
    STRINGS = [
        ('CompanyName', 'Tarvo.Kestrun'),
        ('FileDescription', 'Tarvo.Kestrun'),
        ('FileVersion', '1.0.0.0'),
        ('InternalName', 'Tarvo.Kestrun.dll'),
        ('LegalCopyright', ' '),
        ('OriginalFilename', 'Tarvo.Kestrun.dll'),
        ('ProductName', 'Tarvo.Kestrun'),
        ('ProductVersion', None),  # filled in from the revision
        ('Assembly Version', '1.0.0.0'),
    ]

    def setUp(self):
        pe, _ = load()
        self.data = resource(pe, RT_VERSION, 1)
        self.root = version_nodes(self.data)

    def test_root_and_fixed_part(self):
        key, w_type, w_value_length, value, children, w_length = self.root
        self.assertEqual((key, w_type, w_value_length), ('VS_VERSION_INFO', 0, 52))
        self.assertEqual(w_length, len(self.data))
        self.assertEqual(list(struct.unpack('<13I', value)), [
            0xFEEF04BD, 0x00010000,
            0x00010000, 0, 0x00010000, 0,   # file and product version 1.0.0.0
            0x3F, 0, 4, 1, 0, 0, 0])
        self.assertEqual([c[0] for c in children], ['VarFileInfo', 'StringFileInfo'])

    def test_translation_is_one_neutral_unicode_pair(self):
        var_file_info = self.root[4][0]
        self.assertEqual(var_file_info[:3], ('VarFileInfo', 1, 0))
        ((key, w_type, w_value_length, value, children, _),) = var_file_info[4]
        self.assertEqual((key, w_type, w_value_length, children), ('Translation', 0, 4, []))
        self.assertEqual(struct.unpack('<HH', value), (0x0000, 0x04B0))

    def test_string_table(self):
        string_file_info = self.root[4][1]
        self.assertEqual(string_file_info[:3], ('StringFileInfo', 1, 0))
        (table,) = string_file_info[4]
        self.assertEqual(table[:3], ('000004b0', 1, 0))
        want = [(k, v if v is not None else '1.0.0+' + REVISION) for k, v in self.STRINGS]
        got = []
        for key, w_type, w_value_length, value, children, w_length in table[4]:
            with self.subTest(key):
                self.assertEqual((w_type, children), (1, []))
                text = value.decode('utf-16-le')
                # The stored length counts the terminator, and the value ends the node.
                self.assertTrue(text.endswith('\0') and '\0' not in text[:-1], repr(text))
                self.assertEqual(w_value_length, len(text))
                header = 6 + 2 * (len(key) + 1)
                self.assertEqual(w_length, header + (-header % 4) + 2 * w_value_length)
            got.append((key, text[:-1]))
        self.assertEqual(got, want)
        self.assertRegex(dict(got)['ProductVersion'], r'^1\.0\.0\+[0-9a-f]{40}$')


def png_chunks(data):
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'no PNG signature'
    pos, chunks = 8, []
    while pos < len(data):
        (length,) = struct.unpack_from('>I', data, pos)
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from('>I', data, pos + 8 + length)
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, 'bad CRC in %r' % kind
        chunks.append((kind.decode('latin-1'), body))
        pos += 12 + length
    return chunks


def alpha_plane(width, height, idat):
    """Un-filters 8-bit RGBA scanlines and returns the alpha rows."""
    raw = zlib.decompress(idat)
    stride = width * 4
    assert len(raw) == height * (stride + 1)
    prev, rows = bytearray(stride), []
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ftype == 0:
                pred = 0
            elif ftype == 1:
                pred = a
            elif ftype == 2:
                pred = b
            elif ftype == 3:
                pred = (a + b) // 2
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                raise AssertionError('filter type %d' % ftype)
            line[i] = (line[i] + pred) & 0xFF
        rows.append(line[3::4])
        prev = line
    return rows


class Icons(unittest.TestCase):
    def test_icon_group(self):
        pe, _ = load()
        group = resource(pe, RT_GROUP_ICON, 32512)
        self.assertEqual(len(group), 6 + 14 * 7)
        self.assertEqual(struct.unpack_from('<HHH', group), (0, 1, 7))
        got = [struct.unpack_from('<BBBBHHIH', group, 6 + 14 * i) for i in range(7)]
        want = [(s % 256, s % 256, 0, 0, 0, 32, len(resource(pe, RT_ICON, i)), i)
                for i, s in enumerate(ICON_SIZES, start=1)]
        self.assertEqual(got, want)

    def test_images(self):
        pe, _ = load()
        for ident, size in enumerate(ICON_SIZES, start=1):
            with self.subTest(size=size):
                chunks = png_chunks(resource(pe, RT_ICON, ident))
                self.assertEqual([k for k, _ in chunks], ['IHDR', 'IDAT', 'IEND'])
                # width, height, bit depth, colour type, compression, filter, interlace
                self.assertEqual(struct.unpack('>IIBBBBB', chunks[0][1]), (size, size, 8, 6, 0, 0, 0))
                alpha = alpha_plane(size, size, chunks[1][1])
                corners = [alpha[0][0], alpha[0][-1], alpha[-1][0], alpha[-1][-1]]
                self.assertEqual(corners, [0, 0, 0, 0])
                values = [a for row in alpha for a in row]
                self.assertIn(255, values, 'no opaque picture')
                # Anti-aliased edges: at least about one partly transparent pixel
                # per pixel of side length.
                partial = sum(1 for a in values if 0 < a < 255)
                self.assertGreaterEqual(partial, size)


def main():
    global EXE, MANIFEST, SOURCE_DIR, REVISION
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    EXE, MANIFEST, SOURCE_DIR = sys.argv[1:4]
    if len(sys.argv) == 5 and sys.argv[4]:
        REVISION = sys.argv[4]
    else:
        REVISION = subprocess.run(['git', '-C', SOURCE_DIR, 'rev-parse', 'HEAD'], check=True,
                                  capture_output=True, text=True).stdout.strip()
    if not re.fullmatch('[0-9a-f]{40}', REVISION):
        print('not a 40-digit revision: %r' % REVISION, file=sys.stderr)
        return 2
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
