"""What a technician does with each edition's window, and what the box must
show: one row per drop onto the running program.

A row's texts are every text its run may show, in order. The box is read
every 0.1 s, so texts replaced at once can be missed; those that must be
seen, because the device's delay lets them stand, are marked Stands. The
last text is the verdict and must be the last one seen, unless the window
is closed right after it.
"""

import dataclasses

from korvane_product import (  # noqa: F401 (the case runner takes them from here)
    BIND_ERROR, CLIENT_START, CONNECT_FAILED, CONNECT_OK, DIRECT, DISCOVERY, EDITION_NAMES,
    EDITION_TEXTS, FILE_EMPTY, OPEN_FAILED, PROMPT, READ_OK, RECVFROM_ERROR, SEND_FAILED, SUCCESS,
    error_text, progress, progress_texts)

EDITIONS = EDITION_NAMES
CAPTIONS = {edition: EDITION_TEXTS[edition].caption for edition in EDITIONS}

MAX_IMAGE_BYTES = 524288
# Winsock's codes, as the discovery texts report them.
WSAEMSGSIZE, WSAEADDRINUSE, WSAETIMEDOUT = 10040, 10048, 10060
# A device answer that stands this long is seen by a reader polling every 0.1 s.
SLOW_ANSWER_MS = 600


class Stands(str):
    """A text that stands long enough that it must be seen."""


@dataclasses.dataclass(frozen=True)
class Words:
    """The texts that differ between the editions, and the dropped file's path
    as the program shows it."""
    edition: str
    path: str
    second_path: str = ""

    @property
    def address(self):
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


# What is dropped. Sizes are in bytes; several sizes make one drop of several files.
FILE, FOLDER, HELD_FILE = "file", "folder", "held file"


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
    devsim: tuple = ()
    editions: tuple = EDITIONS
    # Which dropped file the emulator must end up holding whole (index into
    # the drop's files, or into the second drop's for SECOND_DROP); None when
    # the run fails. Whether the program connects at all follows from the texts.
    lands: object = 0
    # Done once the first run has connected, while it waits on the device.
    during: str = ""
    second_drop: Drop = None
    hold_search_port: bool = False
    broadcast_route: bool = True
    # Compare with the window as it opened: caption, prompt, place, styles, icon.
    check_opening: bool = False
    screenshot: str = ""


def slow(*options):
    return ("--delay-ms", str(SLOW_ANSWER_MS), *options)


CASES = [
    Case("a whole update, seen block by block", Drop((300,)),
         lambda w: [w.path, READ_OK, *w.address, Stands(CONNECT_OK),
                    *map(Stands, progress_texts(300, 2)), progress(300, 300), SUCCESS],
         devsim=slow(), check_opening=True, screenshot="success"),
    Case("a file longer than the largest image: its first 524288 bytes are sent",
         Drop((MAX_IMAGE_BYTES + 1000,)),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, *progress_texts(MAX_IMAGE_BYTES), SUCCESS]),
    Case("several files in one drop: only the first is sent", Drop((200, 300)),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, *progress_texts(200), SUCCESS]),
    Case("a path of 259 characters", Drop((200,), path_chars=259),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, *progress_texts(200), SUCCESS]),
    Case("a path of 260 characters cannot be opened", Drop((200,), path_chars=260),
         lambda w: [w.path, OPEN_FAILED, w.failed], lands=None),
    Case("a folder", Drop((), kind=FOLDER),
         lambda w: [w.path, OPEN_FAILED, w.failed], lands=None),
    Case("an empty file", Drop((0,)),
         lambda w: [w.path, FILE_EMPTY, w.failed], lands=None),
    Case("a file another program holds open", Drop((200,), kind=HELD_FILE),
         lambda w: [w.path, OPEN_FAILED, w.failed], lands=None),
    Case("the device refuses the connection", Drop(),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_FAILED, w.failed],
         devsim=("--fault", "refuse"), lands=None, screenshot="failure"),
    Case("the device closes the connection instead of answering block 3", Drop((1000,)),
         lambda w: [w.path, READ_OK, *w.address, Stands(CONNECT_OK), Stands(progress(128, 1000)),
                    progress(256, 1000), w.wrong_length, w.failed],
         devsim=slow("--fault", "close", "--fault-block", "3"), lands=None),
    Case("an answer of 83 bytes to block 3", Drop((1000,)),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, *map(Stands, progress_texts(1000, 2)),
                    w.wrong_length, w.failed],
         devsim=slow("--fault", "short", "--fault-block", "3"), lands=None),
    Case("an answer of 85 bytes to block 3", Drop((1000,)),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, *map(Stands, progress_texts(1000, 2)),
                    w.wrong_length, w.failed],
         devsim=slow("--fault", "long", "--fault-block", "3"), lands=None),
    Case("an answer to block 3 that arrives in two pieces", Drop((1000,)),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, *map(Stands, progress_texts(1000, 2)),
                    w.wrong_length, w.failed],
         devsim=slow("--fault", "split", "--fault-block", "3"), lands=None),
    Case("an answer to block 3 without the token", Drop((1000,)),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, *map(Stands, progress_texts(1000, 2)),
                    w.wrong_token, w.failed],
         devsim=slow("--fault", "wrong-token", "--fault-block", "3"), lands=None),
    Case("the device stops answering at block 2: the run gives up after its limit", Drop((1000,)),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, Stands(progress(128, 1000)),
                    w.wrong_length, w.failed],
         devsim=("--fault", "silent", "--fault-block", "2"), lands=None),
    Case("the box is repainted while the device is slow", Drop((100,)),
         lambda w: [w.path, READ_OK, *w.address, Stands(CONNECT_OK), progress(100, 100), SUCCESS],
         devsim=("--delay-ms", "8000"), during=COVER),
    Case("a file dropped during a run is taken up after the run's verdict", Drop((300,)),
         lambda w: [w.path, READ_OK, *w.address, Stands(CONNECT_OK), *progress_texts(300, 1),
                    Stands(progress(256, 300)), progress(300, 300), SUCCESS,
                    w.second_path, READ_OK, *w.address, CONNECT_OK, Stands(progress(128, 200)),
                    progress(200, 200), SUCCESS],
         devsim=("--delay-ms", "1500"), during=SECOND_DROP, second_drop=Drop((200,)), lands=0),
    Case("Esc during a run closes the window only after the verdict", Drop((300,)),
         lambda w: [w.path, READ_OK, *w.address, Stands(CONNECT_OK), *map(Stands, progress_texts(300, 2)),
                    progress(300, 300), SUCCESS],
         devsim=("--delay-ms", "1000"), during=ESCAPE),
    # Discovery's own failures, each the last text of its run.
    Case("the search port is taken by another program", Drop(),
         lambda w: [w.path, READ_OK, error_text(BIND_ERROR, WSAEADDRINUSE)],
         editions=(DISCOVERY,), hold_search_port=True, lands=None),
    Case("nobody answers the search", Drop(),
         lambda w: [w.path, READ_OK, CLIENT_START, error_text(RECVFROM_ERROR, WSAETIMEDOUT)],
         devsim=("--udp-fault", "silent"), editions=(DISCOVERY,), lands=None,
         screenshot="search-failure"),
    Case("an answer too long for the buffer", Drop(),
         lambda w: [w.path, READ_OK, CLIENT_START, error_text(RECVFROM_ERROR, WSAEMSGSIZE)],
         devsim=("--udp-fault", "oversize"), editions=(DISCOVERY,), lands=None),
    Case("an empty answer finds the device", Drop(),
         lambda w: [w.path, READ_OK, *w.address, CONNECT_OK, *progress_texts(300), SUCCESS],
         devsim=("--udp-fault", "empty"), editions=(DISCOVERY,)),
    Case("no route for the broadcast", Drop(),
         lambda w: [w.path, READ_OK, CLIENT_START, SEND_FAILED],
         editions=(DISCOVERY,), broadcast_route=False, lands=None),
]
