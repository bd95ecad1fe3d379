#!/usr/bin/env python3
"""Doxygen input filter: reads the headers' plain comments as documentation.

`doxygen_filter.py --out DIR --strip PREFIX... FILE...` writes each filtered FILE below DIR (its
path without the PREFIX it lies below), in one run for all of them, and Doxygen reads DIR; with
FILE alone the filtered text goes to standard output.

The public headers are commented with `//` for a reader of the header: the banner at the top
describes the file, a comment block above a declaration describes it, and a trailing comment
describes the member on its line. Doxygen reads only its own comment markers, so this filter
rewrites them (without moving a line, so warnings point at the right place):
  - the banner's last line gains `\\file`, which makes the banner (the comments above the first
    line of code, blank lines between them included) the file's documentation;
  - `// text` on a line of its own becomes `/// text`;
  - `code;  // text` becomes `code;  ///< text`.
`// NOLINT` markers and comments inside string literals are left alone.

A comment block above several declarations with no blank line between them (overloads, a
function and its WithContext form, the fields of a small record) describes all of them. The
filter makes such a run a Doxygen member group: the comment's last line gains `@{` and the run's
last line gains `/** @} */`; with DISTRIBUTE_GROUP_DOC the comment then documents every member of
the run that has no comment of its own. A run ends at a blank line, a comment line, an access
specifier, a preprocessor line or the end of the enclosing scope, and never takes in a class,
struct, enum or namespace definition (their members have their own comments).

A member that the comment above it does not describe needs a comment of its own (or a blank
line before it). `doxygen_filter.py --groups FILE...` lists the runs it groups, for reviewing that
each comment really explains every member it is given.

A class whose members are generated into a `.inc` file (`#include "kestro/x.inc"` inside the
class) would show none of them: with `--include-root DIR` the filter puts the declarations of an
`.inc` found below DIR on the line of its `#include`, as one member group under the comment above
the `#include`.
"""
import argparse
import os
import re
import sys

TRAILING = re.compile(r"^(\s*[^\s/].*?\S)(\s{2,})// (?!NOLINT)(.*)$")
OWN_LINE = re.compile(r"^(\s*)//(?!/)( |$)(?!\s*-{3,})(.*)$")
COMMENT_LINE = re.compile(r"^\s*//")
ACCESS = re.compile(r"^\s*(public|private|protected)\s*:")
SCOPE_DEFINITION = re.compile(
    r"^\s*(template\s*<.*>\s*)?(class|struct|union|enum|namespace)\b[^;(]*(\{|$)")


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


def split_code(line: str) -> tuple[str, int]:
    """`line`'s code without string and character literals, and where its code ends: before a
    trailing `//` comment outside literals, and before the spaces that precede it."""
    out = []
    quote = None
    escaped = False
    end = len(line)
    for i, ch in enumerate(line):
        if quote:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
        elif line.startswith("//", i):
            end = i
            break
        else:
            out.append(ch)
    return "".join(out).rstrip(), len(line[:end].rstrip())


def code_part(line: str) -> str:
    """`line` without string and character literals and without a trailing `//` comment."""
    return split_code(line)[0]


def depth_change(code: str) -> int:
    return sum(code.count(c) for c in "{([") - sum(code.count(c) for c in "})]")


SPECIAL = re.compile(r"\boverride\b|\)\s*(const\s*)?final\b|~\w+\s*\(|=\s*delete\b")


def declaration_run(lines, start):
    """The declarations that follow a comment block ending before `start`: the index of the last
    line of the run and the number of declarations in it (0 when no declaration follows).

    An override, a destructor or a deleted function after other kinds of declaration ends the
    run: an override keeps the documentation of what it overrides, and the others are rarely
    what the comment above a group is about."""
    count = 0
    last = None
    first_special = None
    i = start
    while i < len(lines):
        line = lines[i]
        code = code_part(line)
        if (not line.strip() or COMMENT_LINE.match(line) or ACCESS.match(line)
                or line.lstrip().startswith("#") or code.lstrip().startswith("}")):
            break
        # One declaration: up to the line where brackets balance and the code ends it.
        depth = 0
        j = i
        is_scope = False
        while j < len(lines):
            code = code_part(lines[j])
            if j == i or depth == 0:
                is_scope = is_scope or bool(SCOPE_DEFINITION.match(code)) and "{" in code
            depth += depth_change(code)
            if depth < 0:
                return last, count
            if depth == 0 and (code.endswith(";") or code.endswith("}")):
                break
            if depth == 0 and not code.strip():
                return last, count
            j += 1
        if j >= len(lines) or is_scope:
            break
        special = any(SPECIAL.search(code_part(l)) for l in lines[i:j + 1])
        if first_special is None:
            first_special = special
        elif special and not first_special:
            break
        count += 1
        last = j
        i = j + 1
    return last, count


def in_function_body(lines):
    """For each line, whether it starts inside a function body or an initializer rather than at
    namespace or class scope."""
    out = []
    stack = []  # per open brace: whether it opens a scope (class, struct, enum, namespace)
    scope_head = False  # a scope's head has begun and its brace is still to come
    for line in lines:
        out.append(not all(stack))
        code = code_part(line)
        if SCOPE_DEFINITION.match(code) or code.lstrip().startswith('extern "C"'):
            scope_head = True
        for ch in code:
            if ch == "{":
                stack.append(scope_head)
                scope_head = False
            elif ch == "}":
                if stack:
                    stack.pop()
            elif ch == ";":
                scope_head = False
    return out


def banner_end(lines):
    """The index of the last line of the banner: the comment lines at the top of the file (blank
    lines between them included), up to the first line of code; -1 when there is none."""
    last = -1
    for i, line in enumerate(lines):
        if line.startswith("//"):
            last = i
        elif line.strip():
            break
    return last


def groups(lines):
    """(last comment line, last line of the run) of each run of several declarations under one
    comment block at namespace or class scope, past the banner."""
    out = []
    body = in_function_body(lines)
    i = banner_end(lines) + 1
    while i < len(lines):
        if OWN_LINE.match(lines[i]) and "NOLINT" not in lines[i] and not body[i]:
            j = i
            while j + 1 < len(lines) and COMMENT_LINE.match(lines[j + 1]):
                j += 1
            last, count = declaration_run(lines, j + 1)
            if count >= 2 and OWN_LINE.match(lines[j]) and "NOLINT" not in lines[j]:
                out.append((j, last))
            i = j + 1
        else:
            i += 1
    return out


def code_end(line: str) -> int:
    """Where the code of `line` ends: before a trailing `//` comment outside string and character
    literals, and before the spaces that precede it."""
    return split_code(line)[1]


def close_group(line: str) -> str:
    """`line` with the member group's end marker after its code (before a trailing comment)."""
    end = code_end(line)
    return line[:end] + "  /** @} */" + line[end:]


LIST_ITEM = re.compile(r"^\s*([-*]|\d+\.)\s")
CLANG_FORMAT = re.compile(r"^\s*clang-format (on|off)\s*$")


def comment_text(line):
    """The text of an own-line comment, or None for any other line."""
    m = OWN_LINE.match(line)
    return m.group(3) if m and "NOLINT" not in line else None


def code_examples(lines):
    """The code examples in comments: runs of comment lines indented by two spaces or more that
    are not a list and its continuation lines. Returns the first and last line of each run."""
    runs = []
    start = None
    in_list = False
    last_code = None
    for i, line in enumerate(lines + [""]):
        text = comment_text(line)
        indented = text is not None and text.startswith("  ") and text.strip()
        if indented and LIST_ITEM.match(text):
            in_list = True
        elif text is None or not text.startswith("  "):
            in_list = in_list and text is not None and not text.strip()
        if indented and not in_list:
            if start is None:
                start = i
            last_code = i
        elif start is not None and (text is None or text.strip()):
            runs.append((start, last_code))
            start = None
    return runs


STD_SPECIALISATION = re.compile(r"^\s*(struct|class)\s+std::\w+\s*<")


def std_specialisations(lines):
    """The first and last line (its comment included) of each specialisation of a standard
    template declared by its qualified name (`struct std::hash<T> {`), which Doxygen cannot
    place in a scope."""
    out = []
    for i, line in enumerate(lines):
        if not STD_SPECIALISATION.match(line):
            continue
        first = i
        while first > 0 and (lines[first - 1].lstrip().startswith(("template", "requires"))
                             or COMMENT_LINE.match(lines[first - 1])):
            first -= 1
        depth = 0
        last = i
        for j in range(i, len(lines)):
            depth += depth_change(code_part(lines[j]))
            last = j
            if depth == 0 and code_part(lines[j]).rstrip().endswith(";"):
                break
        out.append((first, last))
    return out


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+\.inc)"')


def inlined_declarations(path: str) -> str:
    """The declarations of the file `path` (its comment lines dropped) on one line."""
    return " ".join(l.strip() for l in read_lines(path) if l.strip() and not COMMENT_LINE.match(l))


def filter_lines(lines, include_root=None):
    opens = {}
    closes = set()
    for comment_end, run_end in groups(lines):
        opens[comment_end] = True
        closes.add(run_end)
    inlined = {}
    if include_root:
        for i, line in enumerate(lines):
            m = INCLUDE.match(line)
            path = m and os.path.join(include_root, m.group(1))
            if path and os.path.exists(path):
                inlined[i] = inlined_declarations(path) + "  /** @} */"
                if i > 0 and OWN_LINE.match(lines[i - 1]):
                    opens[i - 1] = True
                else:
                    inlined[i] = inlined_declarations(path)
    code_starts = {}
    code_ends = set()
    for first, last in code_examples(lines):
        code_starts[first] = True
        code_ends.add(last)
    hidden_starts = set()
    hidden_ends = set()
    for first, last in std_specialisations(lines):
        hidden_starts.add(first)
        hidden_ends.add(last)
    out = []
    banner_last = banner_end(lines)
    for i, line in enumerate(lines):
        if i == banner_last + 1 and out:
            out[-1] += " \\file"
        if i < banner_last and not line.strip():
            # A blank line inside the banner: a paragraph break of the file's documentation.
            out.append("///")
            continue
        if i in inlined:
            out.append(inlined[i])
            continue
        if i in closes:
            line = close_group(line)
        m = OWN_LINE.match(line)
        if m and "NOLINT" not in line:
            text = m.group(3)
            if CLANG_FORMAT.match(text):
                text = ""
            # Examples are shown as code, where Doxygen reads no commands.
            if i in code_starts:
                if out and comment_text(lines[i - 1]) is not None:
                    out[-1] += " @code"
                else:
                    text = "@code" + text
            if i in code_ends:
                text += " @endcode"
            text += " @{" if i in opens else ""
            out.append(f"{m.group(1)}///{m.group(2) or ' '}{text}")
            continue
        m = TRAILING.match(line)
        if m and outside_strings(m.group(1)) and not line.lstrip().startswith("#"):
            out.append(f"{m.group(1)}{m.group(2)}///< {m.group(3)}")
            continue
        out.append(line)
    # Left out of the reference (see std_specialisations).
    for first in hidden_starts:
        out[first] = "/** @cond */ " + out[first]
    for last in hidden_ends:
        out[last] += " /** @endcond */"
    return out


MARKERS = re.compile(r"\s*/\*\* (@\}|@cond|@endcond) \*/\s*")


def changed_code(source, filtered, inlined=()):
    """The first line (index) whose code the filter changed, beyond its own markers; None when the
    filter touched comments only (a damaged line could hide the rest of the file from Doxygen)."""
    for i, (before, after) in enumerate(zip(source, filtered)):
        if i in inlined:
            continue
        if code_part(MARKERS.sub(" ", after)).strip() != code_part(before).strip():
            return i
    return None if len(source) == len(filtered) else min(len(source), len(filtered))


def read_lines(path: str):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def write_if_changed(path: str, text: str) -> None:
    """Writes `text` to `path` unless it holds that already (so its time stamp says when the
    reference's input last changed)."""
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv) -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0], fromfile_prefix_chars="@")
    parser.add_argument("--include-root", help="where generated .inc files are found")
    parser.add_argument("--groups", action="store_true",
                        help="list the member groups the filter would make, do not filter")
    parser.add_argument("--out", help="write each filtered FILE below this directory")
    parser.add_argument("--strip", action="append", default=[],
                        help="with --out: the prefix removed from a FILE's path (repeatable)")
    parser.add_argument("files", nargs="+", metavar="FILE")
    args = parser.parse_args(argv[1:])
    if args.groups:
        for path in args.files:
            lines = read_lines(path)
            for comment_end, run_end in groups(lines):
                first = comment_end
                while first > 0 and COMMENT_LINE.match(lines[first - 1]):
                    first -= 1
                print(f"{path}:{first + 1}:")
                print("\n".join(lines[first:run_end + 1]))
                print()
        return
    if args.out is None:
        for path in args.files:
            sys.stdout.write("\n".join(filter_lines(read_lines(path), args.include_root)))
        return
    for path in args.files:
        relative = next((os.path.relpath(path, prefix) for prefix in args.strip
                         if os.path.abspath(path).startswith(os.path.abspath(prefix) + os.sep)),
                        None)
        if relative is None:
            sys.exit(f"{path} is below none of the --strip prefixes")
        source = read_lines(path)
        filtered = filter_lines(source, args.include_root)
        inlined = {i for i, l in enumerate(source) if INCLUDE.match(l)}
        damaged = changed_code(source, filtered, inlined)
        if damaged is not None:
            sys.exit(f"{path}:{damaged + 1}: the filter changed the code of this line")
        write_if_changed(os.path.join(args.out, relative), "\n".join(filtered))


if __name__ == "__main__":
    main(sys.argv)
