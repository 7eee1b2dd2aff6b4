"""What a terminal shows after a program wrote to it: enough of a terminal
for the sequences the front ends use (carriage return, line feed, erase to
the end of the line or of the screen, cursor up, colours), so that a test
reads the screen a person would see, scrollback included.

    screen = Screen(columns=80, rows=24)
    screen.feed(b"...")            # bytes as the program wrote them
    screen.lines()                 # scrollback and screen, trailing blanks cut
    screen.resize(60, 10)          # as a terminal does when its window shrinks
"""

import codecs
import re

# CSI sequences: parameters, then the final byte.
_CSI = re.compile(r"\x1b\[([0-9;]*)([A-Za-z])")


class Screen:
    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.scrollback = []
        self.screen = [""] * rows
        self.row = self.column = 0
        self.wrap_pending = False
        self.colour_seen = False
        self._decoder = codecs.getincrementaldecoder("utf-8")("replace")

    def resize(self, columns, rows):
        """A smaller window keeps the rows around the cursor; lines are not
        rewrapped, only cut, as many terminals do."""
        while self.row >= rows:
            self.scrollback.append(self.screen.pop(0))
            self.screen.append("")
            self.row -= 1
        self.screen = [line[:columns] for line in self.screen[:rows]] + [""] * max(0, rows - len(self.screen))
        self.columns, self.rows = columns, rows
        self.column = min(self.column, columns - 1)

    def feed(self, data):
        text = self._decoder.decode(data)
        at = 0
        while at < len(text):
            match = _CSI.match(text, at)
            if match:
                self._csi(match.group(1), match.group(2))
                at = match.end()
                continue
            self._put(text[at])
            at += 1

    def lines(self):
        """Every line written, the scrollback first, without the blank rows
        below the last one written."""
        lines = [line.rstrip() for line in self.scrollback + self.screen]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def _line_feed(self):
        if self.row == self.rows - 1:
            self.scrollback.append(self.screen.pop(0))
            self.screen.append("")
        else:
            self.row += 1

    def _put(self, char):
        if char == "\r":
            self.column, self.wrap_pending = 0, False
        elif char == "\n":
            self._line_feed()
            self.wrap_pending = False
        elif char >= " ":
            if self.wrap_pending:  # the last column was written: this goes on the next line
                self._line_feed()
                self.column, self.wrap_pending = 0, False
            line = self.screen[self.row].ljust(self.column)
            self.screen[self.row] = line[:self.column] + char + line[self.column + 1:]
            if self.column == self.columns - 1:
                self.wrap_pending = True
            else:
                self.column += 1

    def _csi(self, parameters, final):
        count = int(parameters.split(";")[0] or 1) if final in "AB" else 0
        self.wrap_pending = False
        if final == "K":  # to the end of the line
            self.screen[self.row] = self.screen[self.row][:self.column]
        elif final == "J":  # to the end of the screen
            self.screen[self.row] = self.screen[self.row][:self.column]
            for below in range(self.row + 1, self.rows):
                self.screen[below] = ""
        elif final == "A":
            self.row = max(0, self.row - count)
        elif final == "B":
            self.row = min(self.rows - 1, self.row + count)
        elif final == "m":
            self.colour_seen = self.colour_seen or parameters not in ("", "0")
        else:
            raise AssertionError(f"a sequence this screen does not know: ESC[{parameters}{final}")
