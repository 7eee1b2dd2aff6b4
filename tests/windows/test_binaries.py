#!/usr/bin/python3
"""Checks the built Korvane.exe of both editions, byte by byte where it
matters: the kind of program, what it imports, and every resource. Needs
Debian's python3-pefile; runs no Windows code.

Usage: test_binaries.py WINDOWS_BUILD_DIR
"""

import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

from korvane_product import DIRECT, DISCOVERY, EDITION_TEXTS, VERSIONS

BUILD_DIR = None  # from the command line

EDITIONS = {
    # The versions CMake gives both the resource and the native --version.
    DISCOVERY: dict(title=EDITION_TEXTS[DISCOVERY].caption, version=VERSIONS[DISCOVERY]),
    DIRECT: dict(title=EDITION_TEXTS[DIRECT].caption, version=VERSIONS[DIRECT]),
}

# Windows' own DLLs; the runtime is linked in, so nothing else may appear.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ws2_32.dll",
               "msvcrt.dll", "advapi32.dll", "comctl32.dll"}
# The runtime's start-up looks for an optional unwinder DLL by ANSI name;
# the program's own calls are all wide.
RUNTIME_ANSI_CALLS = {"GetModuleHandleA", "LoadLibraryA"}

LANG_ZH_CN = 0x0804
LANG_EN_US = 0x0409
RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 5, 14, 16, 24

WS_POPUP, WS_VISIBLE, WS_CHILD = 0x80000000, 0x10000000, 0x40000000
WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX = 0x00C00000, 0x00080000, 0x00020000
DS_MODALFRAME, DS_SETFONT, DS_FIXEDSYS = 0x80, 0x40, 0x08
ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY = 0x0004, 0x0080, 0x0800
WS_EX_APPWINDOW, WS_EX_ACCEPTFILES = 0x00040000, 0x00000010
EDIT_CLASS = 0x0081

ICON_IMAGES = [(48, 4), (32, 4), (16, 4), (48, 8), (32, 8), (16, 8), (48, 32), (32, 32), (16, 32)]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def dib_row_bytes(bits):
    return (bits + 31) // 32 * 4


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def expected_dialog(title):
    """Template 102 as the dialog manager reads it: DLGTEMPLATEEX, then its
    one DLGITEMTEMPLATEEX on a four-byte boundary."""
    style = (WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
             | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS)
    assert style == 0x90CA00C8
    template = struct.pack("<HHIIIHhhhh", 1, 0xFFFF, 0, WS_EX_APPWINDOW | WS_EX_ACCEPTFILES, style,
                           1, 0, 0, 211, 69)
    template += b"\0\0" + b"\0\0" + utf16z(title)  # no menu, the system's dialog class
    template += struct.pack("<HHBB", 9, 0, 0, 1) + utf16z("MS Shell Dlg")
    template += bytes(-len(template) % 4)
    box_style = WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY
    template += struct.pack("<IIIhhhhI", 0, WS_EX_ACCEPTFILES, box_style, 0, 1, 210, 68, 1004)
    template += struct.pack("<HH", 0xFFFF, EDIT_CLASS) + b"\0\0" + struct.pack("<H", 0)
    return template


class Program:
    def __init__(self, edition):
        self.path = os.path.join(BUILD_DIR, edition, "Korvane.exe")
        self.pe = pefile.PE(self.path)
        self.pe.parse_data_directories()

    def resources(self, kind):
        """{(id, language): bytes} of one resource type."""
        found = {}
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id != kind:
                continue
            for named in entry.directory.entries:
                for language in named.directory.entries:
                    data = language.data.struct
                    found[(named.id, language.id)] = self.pe.get_data(data.OffsetToData, data.Size)
        return found

    def imports(self):
        return {entry.dll.decode().lower(): [i.name.decode() for i in entry.imports if i.name]
                for entry in self.pe.DIRECTORY_ENTRY_IMPORT}


class BinaryTest(unittest.TestCase):
    def each_edition(self):
        for edition, expected in EDITIONS.items():
            with self.subTest(edition=edition):
                yield Program(edition), expected

    def test_a_32_bit_unicode_gui_program(self):
        for program, _ in self.each_edition():
            pe = program.pe
            self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x10B, "PE32")
            self.assertEqual(pe.FILE_HEADER.Machine, 0x14C, "i386")
            self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, 2, "Windows GUI subsystem")
            crt = program.imports()["msvcrt.dll"]
            # The wide start-up (-municode, wWinMain) takes its arguments wide.
            self.assertIn("__wgetmainargs", crt)
            self.assertNotIn("__getmainargs", crt)

    def test_imports_only_system_dlls_and_wide_calls(self):
        for program, _ in self.each_edition():
            imports = program.imports()
            self.assertLessEqual(set(imports), SYSTEM_DLLS)
            names = [name for dll in imports.values() for name in dll]
            ansi = [n for n in names if n.endswith("A") and n[-2].islower() and n not in RUNTIME_ANSI_CALLS]
            self.assertEqual(ansi, [], "ANSI calls")
            self.assertEqual([n for n in names if n.startswith("Reg")], [], "registry calls")

    def test_dialog_template(self):
        for program, expected in self.each_edition():
            dialogs = program.resources(RT_DIALOG)
            self.assertEqual(list(dialogs), [(102, LANG_ZH_CN)])
            self.assertEqual(dialogs[(102, LANG_ZH_CN)].hex(" "), expected_dialog(expected["title"]).hex(" "))

    def test_icon_group(self):
        for program, _ in self.each_edition():
            groups = program.resources(RT_GROUP_ICON)
            self.assertEqual(list(groups), [(128, LANG_ZH_CN)])
            group = groups[(128, LANG_ZH_CN)]
            reserved, kind, count = struct.unpack_from("<HHH", group)
            self.assertEqual((reserved, kind, count), (0, 1, len(ICON_IMAGES)))
            icons = {key[0]: data for key, data in program.resources(RT_ICON).items()}
            for i, (size, depth) in enumerate(ICON_IMAGES):
                width, height, colours, _, planes, bits, length, icon_id = struct.unpack_from(
                    "<BBBBHHIH", group, 6 + 14 * i)
                self.assertEqual((width, height, bits, planes), (size, size, depth, 1), f"image {i + 1}")
                self.assertEqual(colours, 16 if depth == 4 else 0, f"image {i + 1}")
                image = icons[icon_id]
                self.assertEqual(len(image), length)
                self.assertFalse(image.startswith(PNG_SIGNATURE), f"image {i + 1} is PNG")
                header = struct.unpack_from("<IiiHHI", image)
                self.assertEqual(header, (40, size, 2 * size, 1, depth, 0), f"image {i + 1} DIB header")
                palette = 4 * (1 << depth) if depth < 32 else 0
                bits_and_mask = size * (dib_row_bytes(size * depth) + dib_row_bytes(size))
                self.assertEqual(len(image), 40 + palette + bits_and_mask,
                                 f"image {i + 1}: palette, colour bits and AND mask")

    def test_manifest(self):
        for program, _ in self.each_edition():
            manifests = program.resources(RT_MANIFEST)
            self.assertEqual(list(manifests), [(1, LANG_EN_US)])
            root = ElementTree.fromstring(manifests[(1, LANG_EN_US)])
            level = root.find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
            self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
            dpi = root.find(".//{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")
            self.assertEqual(dpi.text, "true")
            self.assertEqual(root.findall(".//{urn:schemas-microsoft-com:asm.v1}dependency"), [],
                             "no dependency, on the common controls or anything else")

    def test_version_information(self):
        for program, expected in self.each_edition():
            self.assertEqual([key[1] for key in program.resources(RT_VERSION)], [LANG_ZH_CN])
            fixed = program.pe.VS_FIXEDFILEINFO[0]
            self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
                              fixed.ProductVersionLS), (0x10000, 1, 0x10000, 1))
            self.assertEqual((fixed.FileFlags, fixed.FileFlagsMask, fixed.FileOS, fixed.FileType),
                             (0, 0x3F, 0x40004, 1))
            strings, translations = {}, []
            for info in program.pe.FileInfo[0]:
                for table in getattr(info, "StringTable", []):
                    self.assertEqual(table.LangID.lower(), b"080404b0")
                    strings = {k.decode(): v.decode() for k, v in table.entries.items()}
                for var in getattr(info, "Var", []):
                    translations.append(var.entry)
            self.assertEqual(strings, {
                "CompanyName": "Korvane",
                "FileDescription": expected["title"],
                "FileVersion": expected["version"],
                "InternalName": "Korvane.exe",
                "LegalCopyright": "Copyright (C) 2026 Korvane",
                "OriginalFilename": "Korvane.exe",
                "ProductName": "Korvane",
                "ProductVersion": expected["version"],
            })
            self.assertEqual(translations, [{b"Translation": "0x0804 0x04b0"}])

    def test_nothing_but_these_resources(self):
        for program, _ in self.each_edition():
            kinds = sorted(entry.id for entry in program.pe.DIRECTORY_ENTRY_RESOURCE.entries)
            self.assertEqual(kinds, [RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST])

    def test_release_zip(self):
        readme = os.path.join(os.path.dirname(__file__), "..", "..", "shell", "README.md")
        for edition in EDITIONS:
            with self.subTest(edition=edition):
                zips = [name for name in os.listdir(BUILD_DIR)
                        if name.startswith("Korvane-") and name.endswith(f"-{edition}.zip")]
                self.assertEqual(len(zips), 1, zips)
                with zipfile.ZipFile(os.path.join(BUILD_DIR, zips[0])) as release:
                    self.assertEqual(sorted(release.namelist()), ["Korvane.exe", "README.md"])
                    with open(os.path.join(BUILD_DIR, edition, "Korvane.exe"), "rb") as program:
                        self.assertEqual(release.read("Korvane.exe"), program.read())
                    with open(readme, "rb") as text:
                        self.assertEqual(release.read("README.md"), text.read())


if __name__ == "__main__":
    BUILD_DIR = sys.argv.pop(1)
    unittest.main(verbosity=2)
