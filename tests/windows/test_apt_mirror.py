#!/usr/bin/python3
"""scripts/configured-mirror.sh, which tells enable-i386-emulation.sh where to
add bookworm-backports, on apt sources of both formats. Reads sample files
only; apt and the machine's own sources are left alone."""

import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                      "scripts", "configured-mirror.sh")
KEYRING = "/usr/share/keyrings/archive.gpg"

MAIN_AND_SECURITY = f"""Types: deb
# a comment between fields
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: {KEYRING}

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: {KEYRING}
"""

# Each case: name, the files in the order apt reads them (the suffix tells the
# format), the suite asked for, and what the script must print (None: that it
# fails).
CASES = [
    ("deb822 with its keyring file", [("debian.sources", MAIN_AND_SECURITY)], "bookworm",
     f"[signed-by={KEYRING}] http://mirror.example/debian"),
    ("deb822, a later paragraph", [("debian.sources", MAIN_AND_SECURITY)], "bookworm-security",
     f"[signed-by={KEYRING}] http://mirror.example/debian-security"),
    ("deb822: a suite is a whole word", [("debian.sources", MAIN_AND_SECURITY)], "bookworm-update",
     None),
    ("deb822: a disabled paragraph, source packages, then the one",
     [("debian.sources", "Types: deb\nURIs: http://disabled.example/debian\nSuites: bookworm\n"
                         "Components: main\nEnabled: no\n\n"
                         "Types: deb-src\nURIs: http://sources.example/debian\nSuites: bookworm\n"
                         "Components: main\n\n"
                         "types: deb-src deb\nuris: http://mirror.example/debian\nsuites: bookworm\n"
                         "components: main")],
     "bookworm", "http://mirror.example/debian"),
    ("deb822: a folded field, the first of several URIs, and no key block on a one-line entry",
     [("debian.sources", "Types: deb\nURIs: http://one.example/debian http://two.example/debian\n"
                         "Suites: bookworm-updates\n bookworm\nComponents: main\nSigned-By:\n"
                         " -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mQINBF\n"
                         " -----END PGP PUBLIC KEY BLOCK-----\n")],
     "bookworm", "http://one.example/debian"),
    ("deb822 with CR LF line ends",
     [("debian.sources", "Types: deb\r\nURIs: http://disabled.example/debian\r\nSuites: bookworm\r\n"
                         "Enabled: no\r\n\r\n"
                         "Types: deb\r\nURIs: http://mirror.example/debian\r\nSuites: bookworm\r\n")],
     "bookworm", "http://mirror.example/debian"),
    ("one-line", [("sources.list", "deb http://mirror.example/debian bookworm main contrib\n")],
     "bookworm", "http://mirror.example/debian"),
    ("one-line: comments, source packages, a cdrom and another suite first",
     [("sources.list", "# deb http://commented.example/debian bookworm main\n"
                       "deb-src http://sources.example/debian bookworm main\n"
                       "deb cdrom:[Debian_12]/ bookworm main\n"
                       "deb http://mirror.example/debian bookworm-updates main\n"
                       "  deb http://mirror.example/debian bookworm main # the archive\n")],
     "bookworm", "http://mirror.example/debian"),
    ("one-line with options, the keyring among them",
     [("sources.list", f"deb [arch=amd64 signed-by={KEYRING}] http://mirror.example/debian bookworm main\n")],
     "bookworm", f"[signed-by={KEYRING}] http://mirror.example/debian"),
    ("one-line with spaced options and no keyring",
     [("sources.list", "deb [ arch=amd64 trusted=no ] http://mirror.example/debian bookworm main\n")],
     "bookworm", "http://mirror.example/debian"),
    ("the first file that has the suite, one-line before deb822",
     [("sources.list", "deb http://first.example/debian bookworm main\n"),
      ("debian.sources", MAIN_AND_SECURITY)],
     "bookworm", "http://first.example/debian"),
    ("a deb822 file that ends mid-paragraph, then a one-line file",
     [("a.sources", "Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm"),
      ("b.list", "deb http://other.example/debian bookworm main\n")],
     "bookworm", "http://mirror.example/debian"),
    ("no source has the suite",
     [("sources.list", "deb http://mirror.example/debian bookworm main\n"),
      ("debian.sources", MAIN_AND_SECURITY)],
     "bookworm-backports", None),
]


class ConfiguredMirror(unittest.TestCase):
    def test_cases(self):
        for name, files, suite, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                paths = []
                for index, (file_name, text) in enumerate(files):
                    paths.append(os.path.join(folder, f"{index}-{file_name}"))
                    with open(paths[-1], "w", newline="") as out:
                        out.write(text)
                done = subprocess.run(["sh", SCRIPT, suite, *paths], capture_output=True, text=True)
                if expected is None:
                    self.assertEqual((done.returncode, done.stdout), (1, ""))
                else:
                    self.assertEqual((done.returncode, done.stdout), (0, expected + "\n"), done.stderr)


if __name__ == "__main__":
    unittest.main()
