"""The product as every Python suite sees it: the texts a run shows, word for
word as update/ProductTexts.h has them, the windows' captions and prompt, and
the settings the programs were built with.

The texts are written out here rather than read from the header: the suites
are there to notice when the product's words change by mistake.

The build settings come from CMake, which hands them to each test in its
environment (tests/pylib/PythonSuites.cmake). Run by hand, outside CTest, a
suite takes them from the CMake cache of the native preset's build tree.
"""

import dataclasses
import ipaddress
import os

# The status texts of a run, in the order a run can show them.
OPEN_FAILED = "Failed to open file!"
READ_FAILED = "Failed to read file!"
FILE_EMPTY = "The file is empty!"
READ_OK = "Read the file successfully!"
CREATE_FAILED = "Create a connection failure!"
CREATE_OK = "Create a connection Success!"
CONNECT_FAILED = "Connected device failed!"
CONNECT_OK = "Connected devices successfully!"
PROGRESS_UPDATED = "Device is being updated: "
PROGRESS_TOTAL = " Total: "
SUCCESS = "Firmware update is successful!"

# Discovery's texts. The error texts are a prefix, the system's error code
# and ERROR_END.
SOCKET_ERROR = '"socket" error! error code is '
BIND_ERROR = '"bind" error! error code is '
CLIENT_START = "the client is start.\n"
SEND_FAILED = "Send UDP Failed"
RECVFROM_ERROR = '"recvfrom" error! error code is '
ERROR_END = "\n"

# The box's text before the first drop.
PROMPT = "Update file into this box"

DISCOVERY, DIRECT = "discovery", "direct"
EDITION_NAMES = (DISCOVERY, DIRECT)


@dataclasses.dataclass(frozen=True)
class EditionTexts:
    """The texts in which the editions differ."""
    caption: str
    # Shown after reading the file, while the device is found.
    finding: tuple
    # The verdict of every failed run.
    failed: str
    # Shown before `failed` when an answer has the wrong length, or lacks the token.
    wrong_length: str
    wrong_token: str


EDITION_TEXTS = {
    DISCOVERY: EditionTexts("Korvane V2.0", (CLIENT_START, CREATE_OK), "Firmware update failed0!",
                            "Firmware update failed1!", "Firmware update failed2!"),
    DIRECT: EditionTexts("Korvane", (), "Firmware update failed!", "Firmware update failed!",
                         "Firmware update failed!"),
}

# The last text of every run that reaches a verdict.
VERDICTS = frozenset([SUCCESS] + [texts.failed for texts in EDITION_TEXTS.values()])


BLOCK_BYTES = 128  # the image data in one block
MAX_IMAGE_BYTES = 524288  # the most a device takes: a longer file is cut to it
# The run's waits: for its connection to be accepted, and for each answer.
CONNECT_LIMIT_S = 5
REPLY_LIMIT_S = 10


def progress(done, total):
    """The text after `done` of `total` bytes are accepted."""
    return f"{PROGRESS_UPDATED}{done}{PROGRESS_TOTAL}{total}"


def progress_texts(total, blocks=None):
    """The progress texts of a `total`-byte image after each of its first
    `blocks` accepted blocks (all of them by default)."""
    count = -(-total // BLOCK_BYTES) if blocks is None else blocks
    return [progress(min(k * BLOCK_BYTES, total), total) for k in range(1, count + 1)]


def error_text(prefix, code):
    """One of discovery's error texts: SOCKET_ERROR, BIND_ERROR or
    RECVFROM_ERROR with the system's error code."""
    return f"{prefix}{code}{ERROR_END}"


def console_line(text):
    """A text as the native front end writes it, one line of stdout: a line
    feed that ends the text ends that line."""
    return text[:-1] if text.endswith("\n") else text


# The build settings. CMake checks their form when it configures; these
# checks name a setting that reached a suite damaged.
SETTING_NAMES = ("KORVANE_SCRAMBLE_MASK", "KORVANE_ACK_TOKEN", "KORVANE_DEVICE_ADDRESS")
NATIVE_BUILD_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                 os.pardir, os.pardir, "build", "native"))


def settings_in_cache(build_dir):
    """The build settings recorded in the CMake cache of `build_dir`, by name;
    those it lacks are left out."""
    found = {}
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                name, _, value = line.rstrip("\n").partition("=")
                name = name.split(":", 1)[0]
                if name in SETTING_NAMES:
                    found[name] = value
    except FileNotFoundError:
        pass
    return found


def _settings(environment):
    settings = {name: environment[name] for name in SETTING_NAMES if environment.get(name)}
    if len(settings) < len(SETTING_NAMES):
        settings = dict(settings_in_cache(NATIVE_BUILD_DIR), **settings)
    missing = [name for name in SETTING_NAMES if name not in settings]
    if missing:
        raise RuntimeError(f"{', '.join(missing)} not in the environment, and no build tree at "
                           f"{NATIVE_BUILD_DIR} records them: run the suite through CTest")
    return settings


def _mask(text):
    value = int(text, 16)
    if not 0 <= value <= 0xFF:
        raise ValueError(f"KORVANE_SCRAMBLE_MASK {text!r} is not one byte")
    return value


def _token(text):
    value = bytes.fromhex(text)
    if len(value) != 6:
        raise ValueError(f"KORVANE_ACK_TOKEN {text!r} is not six bytes")
    return value


# As CMake wrote them, by name.
SETTINGS = _settings(os.environ)
SCRAMBLE_MASK = _mask(SETTINGS["KORVANE_SCRAMBLE_MASK"])
# The six bytes that end every positive answer, in wire order.
ACK_TOKEN = _token(SETTINGS["KORVANE_ACK_TOKEN"])
# The direct edition's device, dotted.
DEVICE_ADDRESS = str(ipaddress.IPv4Address(SETTINGS["KORVANE_DEVICE_ADDRESS"]))
# The programs run under AddressSanitizer and UBSan: slower, and with the
# sanitizers' own memory, so figures of speed or memory say nothing.
SANITIZED = os.environ.get("KORVANE_SANITIZED") == "1"

# Each edition's version, as its Windows version resource and its native
# front end's --version give it; CMake sets both from one place.
VERSIONS = {DIRECT: os.environ.get("KORVANE_DIRECT_VERSION", ""),
            DISCOVERY: os.environ.get("KORVANE_DISCOVERY_VERSION", "")}
