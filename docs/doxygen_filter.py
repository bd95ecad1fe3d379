#!/usr/bin/env python3
"""Doxygen input filter: reads the headers' plain comments as documentation.

The public headers are commented with `//` for a reader of the header: the banner at the top
describes the file, a comment block above a declaration describes it, and a trailing comment
describes the member on its line. Doxygen reads only its own comment markers, so this filter
rewrites them (without moving a line, so warnings point at the right place):
  - the banner's last line gains `\\file`, which makes the banner the file's documentation;
  - `// text` on a line of its own becomes `/// text`;
  - `code;  // text` becomes `code;  ///< text`.
`// NOLINT` markers and comments inside string literals are left alone.
"""
import re
import sys

TRAILING = re.compile(r"^(\s*[^\s/].*?\S)(\s{2,})// (?!NOLINT)(.*)$")
OWN_LINE = re.compile(r"^(\s*)//(?!/)( |$)(?!\s*-{3,})(.*)$")


def outside_strings(code: str) -> bool:
    """Whether `code` ends outside a string or character literal (so `//` starts a comment)."""
    quote = None
    escaped = False
    for ch in code:
        if escaped:
            escaped = False
        elif ch == "\\":
            escaped = True
        elif quote:
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
    return quote is None


def main(path: str) -> None:
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    banner = True
    for i, line in enumerate(lines):
        if banner and not line.startswith("//"):
            if i > 0 and out:
                out[-1] += " \\file"
            banner = False
        m = OWN_LINE.match(line)
        if m and "NOLINT" not in line:
            out.append(f"{m.group(1)}///{m.group(2)}{m.group(3)}")
            continue
        m = TRAILING.match(line)
        if m and outside_strings(m.group(1)):
            out.append(f"{m.group(1)}{m.group(2)}///< {m.group(3)}")
            continue
        out.append(line)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
