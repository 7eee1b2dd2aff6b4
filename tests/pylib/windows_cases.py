"""The drops onto each edition's window and what the box must show: one
table for the dialog suite (dialog_test.exe, every text as the box receives
it) and the desktop suite (Korvane.exe dragged onto, the box read from
outside). A row runs in every suite it names, for every edition it names.

A row's texts are every text its run shows, in order. The desktop suite
reads the box every 0.1 s, so texts replaced at once can be missed there;
those that must be seen, because the device's delay lets them stand, are
marked Stands. The dialog suite sees every text, Stands or not.
"""

import dataclasses
import os

from korvane_product import (BIND_ERROR, CLIENT_START, CONNECT_FAILED, CONNECT_OK, DIRECT, DISCOVERY,
                             EDITION_NAMES, EDITION_TEXTS, FILE_EMPTY, MAX_IMAGE_BYTES, OPEN_FAILED,
                             READ_FAILED, READ_OK, RECVFROM_ERROR, SEND_FAILED, SUCCESS, error_text, progress,
                             progress_texts)
from wine_session import windows_path

EDITIONS = EDITION_NAMES
DIALOG, DESKTOP = "dialog", "desktop"
SUITES = (DIALOG, DESKTOP)

# Winsock's codes, as the discovery texts report them.
WSAEMSGSIZE, WSAEADDRINUSE, WSAETIMEDOUT = 10040, 10048, 10060
# A device answer that stands this long is seen by a reader polling every 0.1 s.
SLOW_ANSWER_MS = 600
# The longest path the run takes from a drop.
DROPPED_PATH_CHARS = 399


class Stands(str):
    """A text that stands long enough that it must be seen."""


@dataclasses.dataclass(frozen=True)
class Words:
    """The texts that differ between the editions, and the dropped files'
    paths as the program shows them."""
    edition: str
    path: str
    second_path: str = ""

    @property
    def finding(self):
        """The texts between reading the file and connecting."""
        return list(EDITION_TEXTS[self.edition].finding)

    @property
    def failed(self):
        return EDITION_TEXTS[self.edition].failed

    @property
    def wrong_length(self):
        return EDITION_TEXTS[self.edition].wrong_length

    @property
    def wrong_token(self):
        return EDITION_TEXTS[self.edition].wrong_token


# What is dropped. Sizes are in bytes; several sizes make one drop of several
# files. A held file is held open by another program, sharing it with nobody
# or with everyone; an absent path and the volume lead to no file.
FILE, FOLDER, HELD_FILE, SHARED_HELD_FILE, ABSENT, VOLUME = (
    "file", "folder", "held file", "shared held file", "absent", "volume")


@dataclasses.dataclass(frozen=True)
class Drop:
    sizes: tuple = (300,)
    kind: str = FILE
    # The whole path's length in characters as Windows sees it (Z:\...), 0 for any.
    path_chars: int = 0


# Something a case does while its first run waits on the device.
SECOND_DROP, ESCAPE, COVER = "a second drop", "Esc", "cover and uncover"


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    drop: Drop
    # texts(Words) -> the run's texts, Stands marking those that must be seen.
    texts: object
    # The emulator's options; None: no device at all.
    devsim: tuple = ()
    editions: tuple = EDITIONS
    suites: tuple = SUITES
    # Also run by the desktop suite on the delivered 32-bit programs, where
    # Wine runs them on an emulated CPU and each row takes long: a success
    # and each kind of failure.
    delivered: bool = False
    # Which dropped file the emulator must end up holding whole (index into
    # the drop's files, or into the second drop's for SECOND_DROP); None when
    # the run fails. Whether the program connects at all follows from the texts.
    lands: object = 0
    # Done once the first run has connected, while it waits on the device.
    during: str = ""
    second_drop: Drop = None
    hold_search_port: bool = False
    broadcast_route: bool = True
    # The device the dialog is given instead of the emulator's.
    address: str = ""
    # Compare with the window as it opened: caption, prompt, place, styles, icon.
    check_opening: bool = False
    screenshot: str = ""


def slow(*options):
    return ("--delay-ms", str(SLOW_ANSWER_MS), *options)


def fails_at_block_3(fault, verdict):
    """A device that answers blocks 1 and 2, slowly, and answers block 3 with `fault`."""
    return dict(drop=Drop((1000,)), devsim=slow("--fault", fault, "--fault-block", "3"), lands=None,
                texts=lambda w: [w.path, READ_OK, *w.finding, CONNECT_OK, *map(Stands, progress_texts(1000, 2)),
                                 verdict(w), w.failed])


def wrong_length(w):
    return w.wrong_length


def opens_not(w):
    return [w.path, OPEN_FAILED, w.failed]


def succeeds(size):
    return lambda w: [w.path, READ_OK, *w.finding, CONNECT_OK, *progress_texts(size), SUCCESS]


CASES = [
    Case("a whole update, seen block by block", Drop((300,)),
         lambda w: [w.path, READ_OK, *w.finding, Stands(CONNECT_OK),
                    *map(Stands, progress_texts(300, 2)), progress(300, 300), SUCCESS],
         devsim=slow(), check_opening=True, screenshot="success", delivered=True),
    Case("a file longer than the largest image: its first 524288 bytes are sent",
         Drop((MAX_IMAGE_BYTES + 1000,)), succeeds(MAX_IMAGE_BYTES), suites=(DESKTOP,)),
    Case("several files in one drop: only the first is sent", Drop((129, 64)), succeeds(129)),
    Case("a path of 259 characters", Drop((200,), path_chars=259), succeeds(200)),
    Case("a path of 260 characters cannot be opened", Drop((200,), path_chars=260), opens_not,
         lands=None),
    Case(f"a path of 450 characters reaches the run cut to {DROPPED_PATH_CHARS}",
         Drop((), kind=ABSENT, path_chars=450),
         lambda w: [w.path[:DROPPED_PATH_CHARS], OPEN_FAILED, w.failed],
         lands=None, suites=(DIALOG,)),
    Case("a missing file", Drop((), kind=ABSENT), opens_not, lands=None, suites=(DIALOG,)),
    Case("a folder", Drop((), kind=FOLDER), opens_not, lands=None),
    Case("an empty file", Drop((0,)), lambda w: [w.path, FILE_EMPTY, w.failed],
         lands=None, delivered=True),
    Case("a file another program holds open, shared with nobody", Drop((200,), kind=HELD_FILE), opens_not,
         lands=None, delivered=True),
    Case("a file another program holds open, shared with everyone", Drop((10,), kind=SHARED_HELD_FILE),
         opens_not, lands=None, suites=(DIALOG,)),
    # Wine opens the volume for reading like a file, but it has no file
    # length to give: not knowing the length is no empty file.
    Case("a path that opens but has no length cannot be read", Drop((), kind=VOLUME),
         lambda w: [w.path, READ_FAILED, w.failed], lands=None, suites=(DIALOG,)),
    Case("the device refuses the connection", Drop(),
         lambda w: [w.path, READ_OK, *w.finding, CONNECT_FAILED, w.failed],
         devsim=("--fault", "refuse"), lands=None, screenshot="failure", delivered=True),
    Case("the device closes the connection instead of answering block 1", Drop((10,)),
         lambda w: [w.path, READ_OK, *w.finding, CONNECT_OK, w.wrong_length, w.failed],
         devsim=("--fault", "close"), lands=None),
    Case("the device closes the connection instead of answering block 3", Drop((1000,)),
         lambda w: [w.path, READ_OK, *w.finding, Stands(CONNECT_OK), Stands(progress(128, 1000)),
                    progress(256, 1000), w.wrong_length, w.failed],
         devsim=slow("--fault", "close", "--fault-block", "3"), lands=None, delivered=True),
    Case("an answer of 83 bytes to block 3", **fails_at_block_3("short", wrong_length)),
    Case("an answer of 85 bytes to block 3", **fails_at_block_3("long", wrong_length)),
    Case("an answer to block 1 in two pieces is taken by one receive, too short", Drop((10,)),
         lambda w: [w.path, READ_OK, *w.finding, CONNECT_OK, w.wrong_length, w.failed],
         devsim=("--fault", "split"), lands=None),
    Case("an answer to block 3 that arrives in two pieces", **fails_at_block_3("split", wrong_length)),
    Case("an answer to block 2 without the token", Drop((300,)),
         lambda w: [w.path, READ_OK, *w.finding, CONNECT_OK, progress(128, 300), w.wrong_token, w.failed],
         devsim=("--fault", "wrong-token", "--fault-block", "2"), lands=None),
    Case("an answer to block 3 without the token",
         **fails_at_block_3("wrong-token", lambda w: w.wrong_token), delivered=True),
    Case("the device stops answering at block 2: the run gives up after its limit", Drop((1000,)),
         lambda w: [w.path, READ_OK, *w.finding, CONNECT_OK, Stands(progress(128, 1000)),
                    w.wrong_length, w.failed],
         devsim=("--fault", "silent", "--fault-block", "2"), lands=None),
    # Not local and not forwarded: the attempt's packets vanish. Only the
    # dialog can be given another device than the built-in one.
    Case("a connection attempt that nobody answers ends after its limit", Drop((10,)),
         lambda w: [w.path, READ_OK, *w.finding, CONNECT_FAILED, w.failed],
         devsim=None, address="10.255.255.1", editions=(DIRECT,), suites=(DIALOG,), lands=None),
    Case("the box is repainted while the device is slow", Drop((100,)),
         lambda w: [w.path, READ_OK, *w.finding, Stands(CONNECT_OK), progress(100, 100), SUCCESS],
         devsim=("--delay-ms", "8000"), during=COVER, suites=(DESKTOP,)),
    Case("a file dropped during a run is taken up after the run's verdict", Drop((300,)),
         lambda w: [w.path, READ_OK, *w.finding, Stands(CONNECT_OK), *progress_texts(300, 1),
                    Stands(progress(256, 300)), progress(300, 300), SUCCESS,
                    w.second_path, READ_OK, *w.finding, CONNECT_OK, Stands(progress(128, 200)),
                    progress(200, 200), SUCCESS],
         devsim=("--delay-ms", "1500"), during=SECOND_DROP, second_drop=Drop((200,)), suites=(DESKTOP,)),
    Case("Esc during a run closes the window only after the verdict", Drop((300,)),
         lambda w: [w.path, READ_OK, *w.finding, Stands(CONNECT_OK), *map(Stands, progress_texts(300, 2)),
                    progress(300, 300), SUCCESS],
         devsim=("--delay-ms", "1000"), during=ESCAPE, suites=(DESKTOP,)),
    # Discovery's own failures, each the last text of its run, with the code
    # that Windows Sockets gives.
    Case("the search port is taken by another program", Drop(),
         lambda w: [w.path, READ_OK, error_text(BIND_ERROR, WSAEADDRINUSE)],
         editions=(DISCOVERY,), hold_search_port=True, lands=None, delivered=True),
    Case("no device answers the search", Drop(),
         lambda w: [w.path, READ_OK, CLIENT_START, error_text(RECVFROM_ERROR, WSAETIMEDOUT)],
         devsim=None, editions=(DISCOVERY,), suites=(DIALOG,), lands=None),
    Case("a device ignores the search", Drop(),
         lambda w: [w.path, READ_OK, CLIENT_START, error_text(RECVFROM_ERROR, WSAETIMEDOUT)],
         devsim=("--udp-fault", "silent"), editions=(DISCOVERY,), lands=None,
         screenshot="search-failure", delivered=True),
    Case("an answer too long for the buffer", Drop(),
         lambda w: [w.path, READ_OK, CLIENT_START, error_text(RECVFROM_ERROR, WSAEMSGSIZE)],
         devsim=("--udp-fault", "oversize"), editions=(DISCOVERY,), lands=None),
    Case("an empty answer finds the device", Drop(), succeeds(300),
         devsim=("--udp-fault", "empty"), editions=(DISCOVERY,)),
    Case("no route for the broadcast", Drop(),
         lambda w: [w.path, READ_OK, CLIENT_START, SEND_FAILED],
         editions=(DISCOVERY,), broadcast_route=False, suites=(DESKTOP,), lands=None, delivered=True),
]


def cases(suite, edition, delivered_only=False):
    """The rows `suite` runs for `edition`, in the table's order."""
    return [case for case in CASES if suite in case.suites and edition in case.editions
            and (case.delivered or not delivered_only)]


def image_bytes(size, seed):
    # No two neighbouring blocks alike, so a block sent twice or out of place shows.
    return bytes((i * 7 + i // 256 + seed) % 256 for i in range(size))


def _long_path(folder, windows_chars, name):
    """A path below `folder` that is `windows_chars` long as Wine shows it,
    through folders short enough for any file system."""
    remaining = windows_chars - len(windows_path(folder)) - 1
    parts = []
    while remaining > 250:  # no name may pass 255 characters
        parts.append("d" * 200)
        remaining -= 201
    path = os.path.join(folder, *parts, name * (remaining - 4) + ".bin")
    assert len(windows_path(path)) == windows_chars, path
    return path


def make_drop(drop, folder, seed):
    """The files of `drop`, made below `folder`; returns their Linux paths
    (the volume's as Windows names it)."""
    os.makedirs(folder)
    if drop.kind == FOLDER:
        return [folder]
    if drop.kind == VOLUME:
        return [r"\\.\C:"]
    if drop.kind == ABSENT:
        return [_long_path(folder, drop.path_chars, "x") if drop.path_chars else os.path.join(folder, "missing.bin")]
    paths = []
    for index, size in enumerate(drop.sizes):
        if drop.path_chars:
            path = _long_path(folder, drop.path_chars, "i")
            os.makedirs(os.path.dirname(path), exist_ok=True)
        else:
            path = os.path.join(folder, "image.bin" if len(drop.sizes) == 1 else f"image-{index + 1}.bin")
        with open(path, "wb") as out:
            out.write(image_bytes(size, seed + index))
        paths.append(path)
    return paths


def shown_path(path):
    """A path from make_drop as the program is given it."""
    return path if path.startswith("\\\\") else windows_path(path)


def landed_image(case, files, second):
    """What the emulator must hold at the end of `case`: the first bytes of
    the file that lands, up to the largest image; None when none does."""
    if case.lands is None:
        return None
    with open((second or files)[case.lands], "rb") as f:
        return f.read(MAX_IMAGE_BYTES)
