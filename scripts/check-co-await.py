#!/usr/bin/env python3
"""Fails on temporaries that g++ 12 destroys twice inside a co_await expression.

g++ 12 mis-handles two kinds of temporaries written within the expression of a
`co_await`: a braced temporary (`T{...}`, `f({...})`) and a lambda expression
that captures by value or with an initialiser (`[x]`, `[=]`, `[p = std::move(p)]`).
Both can be destroyed twice. Lambdas capturing only by reference (`[&]`, `[&x]`,
`[this]`) are safe. The cure is to name the object first:

    auto job = [path = std::move(path)] { return read(path); };
    auto bytes = co_await runtime::blocking(std::move(job));

Usage: check-co-await.py [FILE_OR_FOLDER...]   (default: the whole tree)
Prints each offence as FILE:LINE: text, and exits 1 when there is any.
"""
import os
import re
import sys

SOURCE_FOLDERS = ["common", "pack", "distribution", "power", "launcher", "testkit", "demo", "bench"]
SUFFIXES = (".cpp", ".hpp", ".h", ".cc")
IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
# Words after which `[` opens a lambda rather than a subscript.
LAMBDA_AFTER_WORDS = {"return", "co_return", "co_await", "co_yield", "throw", "case", "else", "do"}


def blank(text):
    """The text with comments, string and character literals blanked out
    (same length, newlines kept), so positions and line numbers still hold."""
    out = list(text)
    i, n = 0, len(text)

    def wipe(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            # Raw string: R"delim( ... )delim"
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            wipe(i + 1, end)
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1  # a digit separator (1'000)
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            wipe(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def skip_space(text, i):
    while i < len(text) and text[i].isspace():
        i += 1
    return i


def matching(text, i):
    """The index just after the bracket that closes the one at text[i]."""
    pairs = {"(": ")", "[": "]", "{": "}", "<": ">"}
    opener, closer = text[i], pairs[text[i]]
    depth = 0
    j = i
    while j < len(text):
        ch = text[j]
        if ch == opener:
            depth += 1
        elif ch == closer:
            depth -= 1
            if depth == 0:
                return j + 1
        elif opener == "<" and ch in ";{}":
            return -1  # not a template argument list after all
        j += 1
    return -1


def previous_token(text, i):
    """The last non-space character before i, and the word ending there."""
    j = i - 1
    while j >= 0 and text[j].isspace():
        j -= 1
    if j < 0:
        return "", ""
    k = j
    while k >= 0 and (text[k].isalnum() or text[k] == "_"):
        k -= 1
    return text[j], text[k + 1:j + 1]


def lambda_end(text, i):
    """When text[i] == '[' opens a lambda, (capture text, index after its body);
    else None."""
    ch, word = previous_token(text, i)
    if word and word not in LAMBDA_AFTER_WORDS:
        return None  # a subscript: name[...]
    if ch in ")]":
        return None  # f()[...] or a[i][j]
    close = matching(text, i)
    if close < 0 or text[i + 1:i + 2] == "[":
        return None  # [[attribute]]
    captures = text[i + 1:close - 1]
    j = skip_space(text, close)
    if text.startswith("<", j):
        j = skip_space(text, matching(text, j))
    if text.startswith("(", j):
        j = skip_space(text, matching(text, j))
    # Specifiers and a trailing return type, up to the body.
    while j < len(text) and text[j] != "{":
        if text[j] in ";)":
            return None
        if text[j] == "(":
            j = matching(text, j)
            if j < 0:
                return None
        else:
            j += 1
    if j >= len(text):
        return None
    body_end = matching(text, j)
    if body_end < 0:
        return None
    return captures, body_end


def unsafe_captures(captures):
    """The captures that copy or initialise (empty when all are by reference)."""
    bad = []
    for capture in (c.strip() for c in split_top(captures)):
        if not capture:
            continue
        if capture == "this":
            continue
        if capture.startswith("&") and "=" not in capture and "(" not in capture and "{" not in capture:
            continue  # [&] or [&name]
        bad.append(capture)
    return bad


def split_top(text):
    parts, depth, start = [], 0, 0
    for k, ch in enumerate(text):
        if ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:k])
            start = k + 1
    parts.append(text[start:])
    return parts


def braced_temporary_at(text, i):
    """Whether the `{` at i begins a braced temporary or a braced argument."""
    ch, word = previous_token(text, i)
    if word and not word[0].isdigit():
        return word not in {"return", "co_return", "else", "do", "try", "mutable", "noexcept", "const"}
    return ch in ">(,="


def scan_expression(text, start, offences):
    """Checks the operand of the co_await that ends at `start`."""
    depth = 0
    i = start
    n = len(text)
    while i < n:
        ch = text[i]
        if ch == "[":
            found = lambda_end(text, i)
            if found:
                captures, end = found
                bad = unsafe_captures(captures)
                if bad:
                    offences.append((i, "lambda capturing by value or with an initialiser (" + ", ".join(bad) + ")"))
                i = end
                continue
            depth += 1
        elif ch == "{":
            if braced_temporary_at(text, i):
                offences.append((i, "braced temporary"))
                depth += 1
            elif depth == 0:
                return
            else:
                depth += 1
        elif ch in "([":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                return
            depth -= 1
        elif ch in ";" or (ch == "," and depth == 0):
            return
        elif ch == "?" and depth == 0:
            return
        i += 1


def check_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        source = f.read()
    text = blank(source)
    offences = []
    for match in re.finditer(r"\bco_await\b", text):
        scan_expression(text, match.end(), offences)
    reported = set()
    lines = []
    for at, what in offences:
        line = text.count("\n", 0, at) + 1
        if (line, what) in reported:
            continue
        reported.add((line, what))
        lines.append(f"{path}:{line}: {what} inside a co_await expression")
    return lines


def files_under(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for folder, subfolders, names in os.walk(path):
            subfolders[:] = sorted(d for d in subfolders if not d.startswith("build") and d != "node_modules")
            for name in sorted(names):
                if name.endswith(SUFFIXES):
                    yield os.path.join(folder, name)


def main(argv):
    if len(argv) > 1:
        paths = argv[1:]
    else:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        paths = [os.path.relpath(os.path.join(root, d)) for d in SOURCE_FOLDERS if os.path.isdir(os.path.join(root, d))]
    found = []
    for path in files_under(paths):
        found.extend(check_file(path))
    for line in found:
        print(line)
    if found:
        print(f"check-co-await: {len(found)} temporaries inside co_await expressions: name them first", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
