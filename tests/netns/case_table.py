"""A table of cases for the namespace suites: each row checked in a scratch
folder of its own, on a network it makes itself."""

import tempfile
import unittest


class CaseTable(unittest.TestCase):
    """Set `cases` (rows with a `name`) and define check(case, work)."""
    cases = ()

    def test_each_case_on_a_fresh_network(self):
        for case in self.cases:
            with self.subTest(case.name), tempfile.TemporaryDirectory(prefix="korvane-netns-") as work:
                self.check(case, work)
