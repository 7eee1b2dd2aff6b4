"""A picture from a Windows program's icon group, read from the program file
with pefile (Debian's python3-pefile), as ARGB values row by row from the
top: the form in which a window hands its icon to the desktop."""

import struct

import pefile

RT_ICON, RT_GROUP_ICON = 3, 14
_GROUP_HEADER = "<HHH"
_GROUP_ENTRY = "<BBBBHHIH"  # width, height, colours, reserved, planes, bits, bytes, icon id
_BITMAP_HEADER_BYTES = 40


def _resource(pe, kind, ident):
    for group in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if group.id != kind:
            continue
        for entry in group.directory.entries:
            if entry.id == ident:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    raise KeyError(f"no resource {kind}/{ident}")


def picture(exe_path, group_id, size):
    """The size x size, 32-bit picture of icon group `group_id`."""
    pe = pefile.PE(exe_path, fast_load=False)
    group = _resource(pe, RT_GROUP_ICON, group_id)
    count = struct.unpack_from(_GROUP_HEADER, group)[2]
    for index in range(count):
        width, height, _, _, _, bits, _, ident = struct.unpack_from(
            _GROUP_ENTRY, group, struct.calcsize(_GROUP_HEADER) + index * struct.calcsize(_GROUP_ENTRY))
        if (width, height, bits) == (size % 256, size % 256, 32):
            image = _resource(pe, RT_ICON, ident)
            # A bottom-up bitmap of BGRA pixels, which read as little-endian words are ARGB.
            rows = [struct.unpack_from(f"<{size}I", image, _BITMAP_HEADER_BYTES + row * size * 4)
                    for row in range(size)]
            return [pixel for row in reversed(rows) for pixel in row]
    raise KeyError(f"icon group {group_id} has no {size} x {size} 32-bit picture")
