"""The window as it opens, judged from what window-probe describes and from
what the window manager was told."""

WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_SYSMENU = 0x80000000, 0x10000000, 0x00C00000, 0x00080000
WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00040000, 0x00020000, 0x00010000
WS_CHILD, WS_BORDER, WS_VSCROLL, WS_HSCROLL, WS_TABSTOP = (
    0x40000000, 0x00800000, 0x00200000, 0x00100000, 0x00010000)
ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY = 0x0004, 0x0080, 0x0800
WS_EX_ACCEPTFILES, WS_EX_APPWINDOW = 0x00000010, 0x00040000
# The box leaves a strip of one dialog unit along the top and the right.
_MARGIN_PIXELS = range(1, 5)
_CENTRE_TOLERANCE_PIXELS = 1


def _flags(description, key):
    return int(description[key][0], 16)


def _rect(description, key):
    return [int(value) for value in description[key]]


def _styles(problems, what, value, present, absent):
    if value & present != present:
        problems.append(f"{what} 0x{value:08X} lacks 0x{present & ~value:08X}")
    if value & absent:
        problems.append(f"{what} 0x{value:08X} has 0x{value & absent:08X}")


def judge_window(description):
    problems = []
    _styles(problems, "window style", _flags(description, "style"),
            WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
            WS_THICKFRAME | WS_MAXIMIZEBOX)
    _styles(problems, "window extended style", _flags(description, "exstyle"),
            WS_EX_ACCEPTFILES | WS_EX_APPWINDOW, 0)
    left, top, right, bottom = _rect(description, "window")
    area_left, area_top, area_right, area_bottom = _rect(description, "workarea")
    for axis, low, high, area_low, area_high in (("x", left, right, area_left, area_right),
                                                 ("y", top, bottom, area_top, area_bottom)):
        if abs((low + high) - (area_low + area_high)) > 2 * _CENTRE_TOLERANCE_PIXELS:
            problems.append(f"not centred in {axis}: {low}..{high} in {area_low}..{area_high}")
    return problems


def judge_box(description):
    problems = []
    if description.get("box_class") != ["Edit"]:
        return [f"control 1004 is {description.get('box_class')}, not an Edit"]
    _styles(problems, "box style", _flags(description, "box_style"),
            WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY,
            WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP)
    _styles(problems, "box extended style", _flags(description, "box_exstyle"), WS_EX_ACCEPTFILES, 0)
    box_left, box_top, box_right, box_bottom = _rect(description, "box")
    _, _, client_right, client_bottom = _rect(description, "client")
    if box_left != 0 or box_bottom != client_bottom or box_top not in _MARGIN_PIXELS \
            or client_right - box_right not in _MARGIN_PIXELS:
        problems.append(f"the box {box_left},{box_top}..{box_right},{box_bottom} does not fill "
                        f"the client area 0,0..{client_right},{client_bottom} but a thin top and right strip")
    return problems


def judge_window_manager_view(allowed_actions):
    """What the desktop offers for the window: it can be moved, minimised and
    closed, never resized or maximised."""
    problems = []
    for action in ("_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"):
        if action not in allowed_actions:
            problems.append(f"the window manager does not offer {action}")
    for action in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"):
        if action in allowed_actions:
            problems.append(f"the window manager offers {action}")
    return problems


def judge_icon(shown, own):
    """`shown`: the pictures the window gave the desktop, {(width, height): ARGB
    values}; `own`: the program's icon at 32 x 32. Without an icon of its own
    the window would show Wine's."""
    if (32, 32) not in shown:
        return [f"the window shows no 32 x 32 icon (it shows {sorted(shown)})"]
    if shown[(32, 32)] != own:
        return ["the window's 32 x 32 icon is not the program's own"]
    return []
