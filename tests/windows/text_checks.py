"""Judges the texts a reader saw in the status box against a run's texts."""

from windows_cases import Stands


def collapse(texts):
    """Two equal texts in a row read as one: the box shows no change."""
    return [text for i, text in enumerate(texts) if i == 0 or text != texts[i - 1]]


def _match(seen, expected):
    """Follows `seen` through `expected` in order. Returns the texts seen out
    of place and the Stands texts never seen."""
    out_of_place, matched, position = [], set(), 0
    for text in seen:
        try:
            position = expected.index(text, position)
        except ValueError:
            out_of_place.append(text)
            continue
        matched.add(position)
        position += 1
    unseen = [text for i, text in enumerate(expected) if isinstance(text, Stands) and i not in matched]
    return out_of_place, unseen


def complete(seen, expected):
    """Whether `seen` can be the whole of a finished run: the last text is
    reached, and every text that must be seen was."""
    expected = collapse(list(expected))
    return bool(seen) and seen[-1] == expected[-1] and not _match(seen, expected)[1]


def judge(seen, expected, ends_seen=True):
    """What is wrong with `seen` (texts read in order) for a run whose texts
    are `expected`; an empty list when nothing is. Every text seen must be one
    of the run's, in the run's order; every Stands text must have been seen;
    and, with `ends_seen`, the last text seen must be the run's last. (A
    window closed right after the verdict may go before a reader sees it.)"""
    expected = collapse(list(expected))
    out_of_place, unseen = _match(seen, expected)
    problems = [f"{text!r} is not expected there" for text in out_of_place]
    if unseen:
        problems.append(f"never seen, though they stand long: {unseen!r}")
    if ends_seen and (not seen or seen[-1] != expected[-1]):
        problems.append(f"the last text is {seen[-1] if seen else None!r}, expected {expected[-1]!r}")
    if problems:
        problems.append(f"seen:     {seen!r}")
        problems.append(f"expected: {[str(text) for text in expected]!r}")
    return problems
