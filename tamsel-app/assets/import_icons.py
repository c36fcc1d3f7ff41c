#!/usr/bin/env python3
"""Copies the application's icons out of an unpacked lucide-static package.

Run once when the icon set changes, then commit the result:

    cd "$(mktemp -d)" && npm pack lucide-static && tar xzf lucide-static-*.tgz
    tamsel-app/assets/import_icons.py "$PWD/package"

Each icon is renamed where the application's name differs from lucide's, loses lucide's
class attribute and licence comment (the licence is kept once, as icons/LICENSE), and is
checked: the root element carries exactly the attributes every icon shares, the drawing uses
only path, circle, rect, line and polyline, and the document's size is within bounds. Names
listed in HAND_DRAWN are not taken from the package: their files are kept as they are and
only checked.
"""

import pathlib
import sys
import xml.etree.ElementTree as ET

SVG_NS = "http://www.w3.org/2000/svg"

# The application's icon names in table order; a value names lucide's icon where it differs.
ICONS = [
    "hash", "lock", "inbox", "messages-square", "message-square", "clock", "send",
    "square-pen", "chevron-down", "chevron-right", "settings", "search", "panel-right",
    "headphones", "audio-lines", "bell-off", "bookmark", "plus",
    ("face-slightly-smiling", "smile"), ("face-slightly-smiling-plus", "smile-plus"),
    "at-sign", "arrow-up", "arrow-down", "bold", "italic", "code", "link", "list", "ellipsis",
    "x", "pencil", "pin", "mic", "mic-off", "video", "video-off", "monitor-up", "phone-off",
    "hand", "maximize", "layout-grid", "circle-alert", "file", "users", "check",
    "corner-down-left", "user-plus", "log-out", "info", "compass", "check-check", "paw-print",
    "apple", "trophy", "plane", "lightbulb", "heart", "flag", "eye", "external-link",
    "download", "chevron-left", "bell", "circle-user", "file-text", "file-spreadsheet",
    "presentation", "file-archive", "file-code", "film", "music", "image", "paperclip",
    "calendar", "user", "rotate-ccw-clock", "chevrons-up-down", "pin-off", "arrow-left",
    "sparkles", "moon", "mail", "circle-arrow-down",
]
HAND_DRAWN = set()

ROOT_ATTRIBUTES = [
    ("width", "24"), ("height", "24"), ("viewBox", "0 0 24 24"), ("fill", "none"),
    ("stroke", "currentColor"), ("stroke-width", "2"), ("stroke-linecap", "round"),
    ("stroke-linejoin", "round"),
]
ELEMENTS = {"path", "circle", "rect", "line", "polyline"}
# Bounds of one document in bytes, those of the drawings the views were laid out with.
MIN_BYTES, MAX_BYTES = 236, 586

OUT = pathlib.Path(__file__).resolve().parent / "icons"


def check(name: str, text: str) -> list[str]:
    problems = []
    size = len(text.encode("utf-8"))
    if not MIN_BYTES <= size <= MAX_BYTES:
        problems.append(f"{size} bytes, outside {MIN_BYTES}..{MAX_BYTES}")
    root = ET.fromstring(text)
    if root.tag != f"{{{SVG_NS}}}svg":
        problems.append(f"root element {root.tag}")
    if dict(root.attrib) != dict(ROOT_ATTRIBUTES):
        problems.append(f"root attributes {dict(root.attrib)}")
    for element in root.iter():
        if element is root:
            continue
        tag = element.tag.removeprefix(f"{{{SVG_NS}}}")
        if tag not in ELEMENTS:
            problems.append(f"element {tag}")
    return [f"{name}: {p}" for p in problems]


def convert(source: str) -> str:
    """Lucide's own layout, one attribute of the root per line, without the class and the
    licence comment."""
    lines = [line for line in source.splitlines()
             if not line.startswith("<!--") and not line.strip().startswith("class=")]
    return "\n".join(lines) + "\n"


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: import_icons.py <unpacked lucide-static package>", file=sys.stderr)
        return 2
    package = pathlib.Path(sys.argv[1])
    OUT.mkdir(exist_ok=True)
    problems = []
    for entry in ICONS:
        name, source = entry if isinstance(entry, tuple) else (entry, entry)
        target = OUT / f"{name}.svg"
        if name in HAND_DRAWN:
            text = target.read_text(encoding="utf-8")
        else:
            text = convert((package / "icons" / f"{source}.svg").read_text(encoding="utf-8"))
            target.write_text(text, encoding="utf-8")
        problems += check(name, text)
    (OUT / "LICENSE").write_text((package / "LICENSE").read_text(encoding="utf-8"),
                                 encoding="utf-8")
    wanted = {(e[0] if isinstance(e, tuple) else e) + ".svg" for e in ICONS}
    for stray in OUT.glob("*.svg"):
        if stray.name not in wanted:
            problems.append(f"{stray.name}: not in the icon table")
    if len(wanted) != 83:
        problems.append(f"{len(wanted)} icons, not 83")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
