"""The documentation of each module of korvane.fleet, as ansible-doc reads it:
it must read (`ansible-doc korvane.fleet.update` is what the collection's
README sends a user to), and each value a module returns says when it is
returned and what it looks like.

    test_documentation.py ansible/plugins/modules
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

MODULES_DIR = sys.argv[1] if len(sys.argv) > 1 else None
MODULES = ("update", "combined_report")
RUN_LIMIT_S = 60


class Documentation(unittest.TestCase):
    def test_each_module_reads_and_documents_what_it_returns(self):
        with tempfile.TemporaryDirectory(prefix="korvane-doc-") as home:
            # Whatever ansible-doc keeps for itself stays in the scratch folder.
            environment = dict(os.environ, HOME=home, ANSIBLE_HOME=home, ANSIBLE_LOCAL_TEMP=home)
            for name in MODULES:
                with self.subTest(name):
                    done = subprocess.run(["ansible-doc", "--json", "-t", "module", "-M", MODULES_DIR, name],
                                          capture_output=True, text=True, env=environment, timeout=RUN_LIMIT_S)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    documented = json.loads(done.stdout)[name]
                    self.assertTrue(documented["doc"]["options"])
                    for key, entry in documented["return"].items():
                        self.assertIn("returned", entry, key)
                        self.assertIn("sample", entry, key)


if __name__ == "__main__":
    del sys.argv[1]  # the modules' folder, which is not unittest's
    unittest.main()
