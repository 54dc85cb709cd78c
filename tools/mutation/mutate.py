#!/usr/bin/env python3
"""A mutation run over every *.cpp and *.h under src/.

Each mutant is one small change of the kind a developer really makes (a
boundary moved, a check dropped, two statements swapped, a constant or a
byte of a text changed, a condition inverted). It is applied to a private
copy of the tree, built incrementally, and run against the test suite of
the normal build; a failing test kills it. The report and the allow-list of
equivalent mutants live beside this script.

A mutant is known by its file, its line and the exact text before and after,
so the allow-list survives files being moved or lines shifting.
"""
from __future__ import annotations

import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field, asdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
TREE = ROOT  # the tree whose src/ is mutated and whose tests run (--tree)
ALLOW_FILE = HERE / "equivalent.txt"
REPORT_FILE = HERE / "report.md"
WORK = ROOT / "build-mutate"

# ---------------------------------------------------------------------------
# Reading the sources


def source_files(root: Path) -> list[str]:
    src = root / "src"
    files = [p for p in src.rglob("*") if p.is_file() and p.suffix in (".cpp", ".h")]
    return sorted(str(p.relative_to(root)) for p in files)


@dataclass
class Line:
    text: str        # as in the file, without its newline
    masked: str      # comments blanked, literal contents replaced by \x01
    literals: list   # (start, end, kind) of string/char literals, end exclusive, quotes included
    skip: bool       # preprocessor line, static_assert, inside an initialiser of no code
    in_code: bool    # inside a function body


def lex(text: str) -> list[Line]:
    """Splits a file into lines with comments and literals told apart."""
    raw_lines = text.split("\n")
    out: list[Line] = []
    in_block = False
    brace_stack: list[bool] = []  # True: a block of code
    pending = ""                  # code text since the last ; { or }
    in_static_assert = False
    for raw in raw_lines:
        masked = []
        literals = []
        i = 0
        n = len(raw)
        code_at_start = bool(brace_stack and brace_stack[-1])
        while i < n:
            c = raw[i]
            if in_block:
                if raw.startswith("*/", i):
                    masked.append("  ")
                    i += 2
                    in_block = False
                else:
                    masked.append(" ")
                    i += 1
                continue
            if raw.startswith("//", i):
                masked.append(" " * (n - i))
                break
            if raw.startswith("/*", i):
                masked.append("  ")
                i += 2
                in_block = True
                continue
            if c == '"' or c == "'":
                # Raw strings and prefixes (u8, U, L, R) end with the quote.
                raw_string = c == '"' and i > 0 and raw[i - 1] == "R"
                j = i + 1
                if raw_string:
                    close = raw.find(')"', j)
                    j = n if close < 0 else close + 2
                else:
                    while j < n and raw[j] != c:
                        j += 2 if raw[j] == "\\" else 1
                    j = min(j + 1, n)
                literals.append((i, j, "raw" if raw_string else ("str" if c == '"' else "chr")))
                masked.append(c + "\x01" * (j - i - 2) + (c if j - i >= 2 else ""))
                i = j
                continue
            masked.append(c)
            i += 1
        m = "".join(masked)[:n].ljust(n)
        stripped = m.strip()
        skip = stripped.startswith("#") or in_static_assert or "static_assert" in m
        if "static_assert" in m and ";" not in m:
            in_static_assert = True
        elif in_static_assert and ";" in m:
            in_static_assert = False
        # Brace context: a brace opens code when it follows a parameter list,
        # a control statement or else/do/try, or when it lies inside code.
        for ch in m:
            if ch == "{":
                before = pending.strip()
                is_code = bool(brace_stack and brace_stack[-1]) or bool(
                    re.search(r"\)\s*(const|noexcept|override|final|mutable)?\s*(->\s*[\w:<>]+)?\s*$", before)
                    and "=" not in before.split("(")[0]
                ) or bool(re.search(r"\b(else|do|try)$", before))
                brace_stack.append(is_code)
                pending = ""
            elif ch == "}":
                if brace_stack:
                    brace_stack.pop()
                pending = ""
            elif ch == ";":
                pending = ""
            else:
                pending += ch
        pending += " "
        out.append(Line(raw, m, literals, skip, code_at_start))
    return out


# ---------------------------------------------------------------------------
# The operators


@dataclass
class Mutant:
    file: str
    line: int            # 1-based, first line changed
    op: str
    original: list       # the changed lines as in the file
    mutated: list        # the same lines after the change
    id: str = ""
    weight: float = 1.0

    def key_text(self) -> str:
        return "\n".join(s.strip() for s in self.original) + "\0" + "\n".join(s.strip() for s in self.mutated)


OPERATORS = {
    "ror": "relational and boundary: < <= > >= == != changed",
    "lcr": "logical connector: && and || exchanged",
    "aor": "arithmetic: + - * / % += -= ++ -- exchanged",
    "bor": "bitwise: & | ^ exchanged",
    "crc": "integer constant plus or minus one",
    "bool": "true and false exchanged",
    "err": "DOS error constant exchanged for its neighbour",
    "str": "one byte of a string or character literal changed",
    "del": "call statement removed (its result unused)",
    "chk": "Check(...) dropped, the call kept",
    "asg": "assignment or increment statement removed",
    "neg": "if/while condition inverted",
    "not": "logical not removed",
    "ret": "boolean return value inverted",
    "swp": "two adjacent statements swapped",
}


def replace_at(text: str, start: int, end: int, new: str) -> str:
    return text[:start] + new + text[end:]


def spaced_ops(masked: str, ops: list[str]):
    """Binary operators written with a space either side (templates are not)."""
    for op in ops:
        pat = re.compile(r"(?<=\S) " + re.escape(op) + r" (?=\S)")
        for m in pat.finditer(masked):
            s = m.start() + 1
            e = s + len(op)
            # Not part of a longer operator.
            if masked[s - 2:s - 1] in ("<", ">", "=", "!", "&", "|") and False:
                continue
            yield s, e, op


ROR = {"<": ["<=", ">="], "<=": ["<", ">"], ">": [">=", "<="], ">=": [">", "<"], "==": ["!="], "!=": ["=="]}
AOR = {"+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["*"], "+=": ["-="], "-=": ["+="]}
BOR = {"&": ["|"], "|": ["&"], "^": ["&"], "&=": ["|="], "|=": ["&="]}


def error_constants(files: dict[str, list[Line]]) -> list[str]:
    names = []
    for lines in files.values():
        for ln in lines:
            m = re.match(r"\s*constexpr\s+ErrorNumber\s+(k\w+)\s*=", ln.masked)
            if m:
                names.append(m.group(1))
    return names


def matching_paren(s: str, start: int) -> int:
    depth = 0
    for i in range(start, len(s)):
        if s[i] == "(":
            depth += 1
        elif s[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


CALL_STMT = re.compile(r"^(\(void\)\s*)?[A-Za-z_][\w:]*(\s*(\.|->)\s*[A-Za-z_]\w*)*\s*\(.*\)\s*;$")
ASSIGN_STMT = re.compile(r"^([A-Za-z_][\w.\[\]>\-]*)\s*(=|\+=|-=|\|=|&=)\s*[^=].*;$|^(\+\+|--)[A-Za-z_][\w.\[\]>\-]*;$|^[A-Za-z_][\w.\[\]>\-]*(\+\+|--);$")
KEYWORDS = ("return", "break", "continue", "case", "default", "if", "for", "while", "else", "switch", "do",
            "using", "namespace", "struct", "class", "enum", "template", "typedef", "goto", "static_assert")


def statement_bodies(masked: str):
    """Simple statements on a line: the whole line, or the body after
    `if (...)`, `for (...)`, `while (...)` or `else` on one line.
    Yields (start, end) in the line."""
    stripped = masked.strip()
    if not stripped:
        return
    lead = len(masked) - len(masked.lstrip())
    m = re.match(r"(if|for|while)\s*\(", stripped)
    if m or stripped.startswith("else "):
        if m:
            close = matching_paren(masked, lead + m.end() - 1)
            if close < 0:
                return
            body_start = close + 1
        else:
            body_start = lead + 5
        while body_start < len(masked) and masked[body_start] == " ":
            body_start += 1
        body = masked[body_start:].rstrip()
        if body and not body.startswith("{") and body.endswith(";"):
            yield body_start, body_start + len(body)
        return
    if stripped.endswith(";") and "{" not in stripped and "}" not in stripped:
        yield lead, lead + len(stripped)


def generate(path: str, lines: list[Line], errors: list[str]) -> list[Mutant]:
    muts: list[Mutant] = []

    def add(i: int, op: str, new_text: str):
        if new_text != lines[i].text:
            muts.append(Mutant(path, i + 1, op, [lines[i].text], [new_text]))

    for i, ln in enumerate(lines):
        if ln.skip or not ln.masked.strip():
            continue
        t, m = ln.text, ln.masked
        # Relational, arithmetic, bitwise, logical.
        for table, op in ((ROR, "ror"), (AOR, "aor"), (BOR, "bor")):
            for s, e, sym in spaced_ops(m, list(table)):
                for new in table[sym]:
                    add(i, op, replace_at(t, s, e, new))
        for s, e, sym in spaced_ops(m, ["&&", "||"]):
            add(i, "lcr", replace_at(t, s, e, "||" if sym == "&&" else "&&"))
        for mm in re.finditer(r"(\+\+|--)(?=[A-Za-z_(])|(?<=[\w\])])(\+\+|--)", m):
            s, e = mm.span()
            add(i, "aor", replace_at(t, s, e, "--" if m[s:e] == "++" else "++"))
        # Integer constants.
        for mm in re.finditer(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)([uUlL]*)(?![\w.])", m):
            s, e = mm.span(1)
            tok = mm.group(1)
            value = int(tok, 16) if tok.lower().startswith("0x") else int(tok)
            if tok.startswith("0") and len(tok) > 1 and not tok.lower().startswith("0x"):
                continue  # octal (permissions): left alone
            fmt = (lambda v: "0x%0*X" % (len(tok) - 2, v)) if tok.lower().startswith("0x") else str
            add(i, "crc", replace_at(t, s, e, fmt(value + 1)))
            if value > 0:
                add(i, "crc", replace_at(t, s, e, fmt(value - 1)))
        for mm in re.finditer(r"\b(true|false)\b", m):
            s, e = mm.span()
            add(i, "bool", replace_at(t, s, e, "false" if mm.group(1) == "true" else "true"))
        # DOS error constants: each for its neighbours in the table.
        for mm in re.finditer(r"\b(k\w+)\b", m):
            name = mm.group(1)
            if name in errors and not re.match(r"\s*constexpr\s+ErrorNumber", m):
                k = errors.index(name)
                for other in {errors[(k + 1) % len(errors)], errors[k - 1]}:
                    add(i, "err", replace_at(t, mm.start(1), mm.end(1), other))
        # Literals.
        for s, e, kind in ln.literals:
            if kind == "raw":
                continue
            body = t[s + 1:e - 1]
            new_body = mutate_literal_body(body, kind, t)
            if new_body is not None:
                add(i, "str", t[:s + 1] + new_body + t[e - 1:])
        # Logical not removed.
        for mm in re.finditer(r"(?<=[(\s])!(?!=)", m):
            add(i, "not", replace_at(t, mm.start(), mm.end(), ""))
        # Conditions inverted.
        for mm in re.finditer(r"\b(if|while)\s*\(", m):
            open_ = mm.end() - 1
            close = matching_paren(m, open_)
            if close < 0:
                continue
            inner_start = open_ + 1
            semi = m.find(";", inner_start, close)
            if semi >= 0:
                inner_start = semi + 1
                while m[inner_start] == " ":
                    inner_start += 1
            cond = t[inner_start:close]
            add(i, "neg", t[:inner_start] + "!(" + cond + ")" + t[close:])
        if ln.in_code:
            # Return values.
            for mm in re.finditer(r"\breturn\s+([^;]+);", m):
                expr = t[mm.start(1):mm.end(1)]
                if re.search(r"==|!=|<=|>=|&&|\|\||(?<![\w\s])!|\s[<>]\s", m[mm.start(1):mm.end(1)]) and "?" not in expr:
                    add(i, "ret", t[:mm.start(1)] + "!(" + expr + ")" + t[mm.end(1):])
            # Statements: removed calls, dropped checks, removed assignments.
            for s, e in statement_bodies(m):
                stmt = m[s:e]
                first = re.match(r"[A-Za-z_]\w*", stmt)
                if first and first.group(0) in KEYWORDS:
                    continue
                whole_line = m[:s].strip() == ""
                gone = "" if whole_line else "{}"
                if CALL_STMT.match(stmt):
                    add(i, "del", t[:s] + gone + t[e:])
                    cm = re.match(r"Check\((.*)\);$", stmt)
                    if cm:
                        add(i, "chk", t[:s] + "(void)(" + t[s + 6:e - 2] + ");" + t[e:])
                elif ASSIGN_STMT.match(stmt):
                    add(i, "asg", t[:s] + gone + t[e:])
    # Adjacent statements swapped.
    for i in range(len(lines) - 1):
        a, b = lines[i], lines[i + 1]
        if a.skip or b.skip or not (a.in_code and b.in_code):
            continue
        sa, sb = a.masked.strip(), b.masked.strip()
        if not (simple_statement(sa) and simple_statement(sb)) or sa == sb:
            continue
        if indent(a.masked) != indent(b.masked):
            continue
        declared = declared_name(sa)
        if declared and re.search(r"\b" + re.escape(declared) + r"\b", sb):
            continue
        if any(re.match(r"(return|break|continue)\b", x) for x in (sa, sb)):
            continue
        muts.append(Mutant(path, i + 1, "swp", [a.text, b.text],
                           [" " * indent(a.text) + b.text.strip(), " " * indent(b.text) + a.text.strip()]))
    return muts


def indent(s: str) -> int:
    return len(s) - len(s.lstrip())


def simple_statement(s: str) -> bool:
    if not s.endswith(";") or "{" in s or "}" in s:
        return False
    first = re.match(r"[A-Za-z_]\w*", s)
    if first and first.group(0) in KEYWORDS and first.group(0) != "return":
        return False
    return not s.startswith("(") or s.startswith("(void)")


def declared_name(s: str):
    m = re.match(r"(?:const\s+|static\s+|constexpr\s+)*[\w:<>,*&\s]+?[\s*&]([A-Za-z_]\w*)\s*(=|\{|;|\(|\[)", s)
    if m and not CALL_STMT.match(s) and not ASSIGN_STMT.match(s):
        return m.group(1)
    return None


def mutate_literal_body(body: str, kind: str, line: str):
    """One byte changed: the first character that is no escape, else the first escape."""
    if body == "":
        return None
    chars = []  # (start, end) of each character of the body
    j = 0
    while j < len(body):
        if body[j] == "\\":
            k = j + 2
            if j + 1 < len(body) and body[j + 1] == "x":
                while k < len(body) and body[k] in "0123456789abcdefABCDEF":
                    k += 1
            elif j + 1 < len(body) and body[j + 1] == "u":
                k = j + 6
            chars.append((j, k))
            j = k
        else:
            chars.append((j, j + 1))
            j += 1
    plain = [(s, e) for s, e in chars if e - s == 1]
    if plain:
        # A place that depends on the text, so a moved file keeps its mutant.
        pick = plain[int(hashlib.sha1(body.encode()).hexdigest(), 16) % len(plain)]
        c = body[pick[0]]
        if c.isalpha():
            new = c.swapcase()
        elif c.isdigit():
            new = str((int(c) + 1) % 10)
        elif c == " ":
            new = "_"
        elif c == "?":
            new = "!"
        else:
            new = "?"
        if kind == "chr" and new == "'":
            new = "?"
        return body[:pick[0]] + new + body[pick[1]:]
    s, e = chars[0]
    esc = body[s:e]
    swaps = {"\\r": "\\n", "\\n": "\\r", "\\t": " ", "\\0": "\\1", "\\\\": "/", "\\'": "`", '\\"': "'"}
    if esc in swaps:
        return body[:s] + swaps[esc] + body[e:]
    if esc.startswith("\\x"):
        v = int(esc[2:], 16)
        return body[:s] + "\\x%02x" % ((v + 1) & 0xFF) + body[e:]
    return None


def catalogue(root: Path) -> list[Mutant]:
    files = {}
    for rel in source_files(root):
        files[rel] = lex((root / rel).read_text(encoding="utf-8", errors="surrogateescape"))
    errors = error_constants(files)
    muts: list[Mutant] = []
    for rel, lines in files.items():
        muts.extend(generate(rel, lines, errors))
    # Ids from the file's name and the texts, not its folder or line number.
    seen: dict[str, int] = {}
    per_line: dict[tuple, int] = {}
    for mu in muts:
        base = os.path.basename(mu.file) + "\0" + mu.key_text()
        n = seen.get(base, 0)
        seen[base] = n + 1
        mu.id = hashlib.sha1((base + "\0" + str(n)).encode()).hexdigest()[:10]
        per_line[(mu.file, mu.line, mu.op)] = per_line.get((mu.file, mu.line, mu.op), 0) + 1
    for mu in muts:
        mu.weight = 1.0 / per_line[(mu.file, mu.line, mu.op)]
    return muts


def sample(muts: list[Mutant], n: int, seed: str) -> list[Mutant]:
    """Weighted sampling without replacement (each line's operator counts
    once, whatever the number of its places), by keys that depend only on
    each mutant, so one mutant more or less leaves the others' draw alone."""
    if n <= 0 or n >= len(muts):
        return list(muts)

    def key(mu: Mutant) -> float:
        h = int(hashlib.sha1((seed + "\0" + mu.id).encode()).hexdigest()[:15], 16)
        u = (h + 1) / float(16 ** 15 + 1)
        return u ** (1.0 / mu.weight)

    chosen = sorted(muts, key=key, reverse=True)[:n]
    return sorted(chosen, key=lambda mu: (mu.file, mu.line, mu.id))


# ---------------------------------------------------------------------------
# The allow-list of equivalent mutants


@dataclass
class AllowEntry:
    file: str
    line: int
    original: list
    mutated: list
    reason: str
    where: int  # line in the allow-list file


def read_allow_list(path: Path) -> list[AllowEntry]:
    """Blocks of
        <file>:<line>
        - <original line>   (one or more)
        + <mutated line>    (one or more)
        = <why no run can tell the two apart>
    separated by blank lines; '#' starts a comment line."""
    entries = []
    if not path.exists():
        return entries
    cur = None
    for no, raw in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
        if raw.startswith("#"):
            continue
        if not raw.strip():
            if cur:
                entries.append(cur)
            cur = None
            continue
        if cur is None:
            m = re.match(r"(\S+):(\d+)", raw.strip())
            if not m:
                raise SystemExit(f"{path}:{no}: expected <file>:<line>")
            cur = AllowEntry(m.group(1), int(m.group(2)), [], [], "", no)
        elif raw[:1] == "-":
            cur.original.append(raw[1:].strip())
        elif raw[:1] == "+":
            cur.mutated.append(raw[1:].strip())  # "+" alone: the line is gone
        elif raw[:1] == "=":
            cur.reason = raw[1:].strip()
        else:
            raise SystemExit(f"{path}:{no}: a line starts with '-', '+' or '='")
    if cur:
        entries.append(cur)
    for e in entries:
        if not (e.original and e.mutated and e.reason):
            raise SystemExit(f"{path}:{e.where}: an entry needs its '-', '+' and '=' lines")
    return entries


def match_allow_list(entries: list[AllowEntry], muts: list[Mutant]):
    """Each entry matched by content: same texts, then preferably the same
    path, the same file name, and the nearest line. Returns ({id: entry}, stale)."""
    by_text: dict[str, list[Mutant]] = {}
    for mu in muts:
        by_text.setdefault(mu.key_text(), []).append(mu)
    matched: dict[str, AllowEntry] = {}
    stale = []
    for e in entries:
        key = "\n".join(e.original) + "\0" + "\n".join(e.mutated)
        cands = [mu for mu in by_text.get(key, []) if mu.id not in matched]
        if not cands:
            stale.append(e)
            continue
        cands.sort(key=lambda mu: (mu.file != e.file, os.path.basename(mu.file) != os.path.basename(e.file),
                                   abs(mu.line - e.line)))
        matched[cands[0].id] = e
    return matched, stale


# ---------------------------------------------------------------------------
# Running


def log(msg: str):
    sys.stderr.write(time.strftime("%H:%M:%S ") + msg + "\n")
    sys.stderr.flush()


def descendants(pid: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def kill_tree(proc: subprocess.Popen):
    """Ends a test process we started and everything it started, by pid."""
    for p in descendants(proc.pid) + [proc.pid]:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass


@dataclass
class Job:
    name: str
    command: list
    cwd: str
    timeout: float
    duration: float = 0.0


def test_list(build: Path) -> list[Job]:
    out = subprocess.run(["ctest", "--test-dir", str(build), "-N", "--show-only=json-v1"],
                         capture_output=True, text=True, check=True).stdout
    jobs = []
    for t in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        jobs.append(Job(t["name"], t["command"], props.get("WORKING_DIRECTORY", str(build)),
                        float(props.get("TIMEOUT", 1500))))
    return jobs


def run_jobs(jobs: list[Job], parallel: int, budget: float, env: dict, stop_on_failure: bool = True):
    """Runs jobs `parallel` at a time. Returns (status, failed job names,
    {name: seconds}); status 'pass', 'fail' or 'timeout'."""
    start = time.monotonic()
    todo = list(jobs)
    running: list[tuple] = []
    failed: list[str] = []
    times: dict[str, float] = {}
    status = "pass"
    while todo or running:
        while todo and len(running) < parallel and not (failed and stop_on_failure):
            j = todo.pop(0)
            p = subprocess.Popen(j.command, cwd=j.cwd, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, start_new_session=True)
            running.append((p, j, time.monotonic()))
        if not running:
            break
        time.sleep(0.02)
        now = time.monotonic()
        for entry in list(running):
            p, j, t0 = entry
            rc = p.poll()
            over = now - t0 > j.timeout or now - start > budget
            if rc is None and not over:
                continue
            if rc is None:
                kill_tree(p)
                status = "timeout"
                failed.append(j.name)
            elif rc != 0:
                failed.append(j.name)
                if status == "pass":
                    status = "fail"
            times[j.name] = now - t0
            running.remove(entry)
        if status == "timeout" or (failed and stop_on_failure):
            for p, j, t0 in running:
                kill_tree(p)
            running = []
            todo = []
    return status, failed, times


def object_digest(build: Path) -> str:
    h = hashlib.sha1()
    for p in sorted(build.rglob("*.o")):
        h.update(str(p.relative_to(build)).encode())
        h.update(p.read_bytes())
    return h.hexdigest()


def sync_tree(source: Path, dest: Path):
    """Makes `dest` hold what `source` holds (build folders, .git and the
    sample left out; bench/ stays, the tests build its pty driver). Files whose bytes differ are written anew, so their
    new time makes the kept build folder rebuild exactly what changed, a
    file left mutated by an interrupted run included."""
    def wanted(rel: Path) -> bool:
        top = rel.parts[0]
        return not (top.startswith((".", "build")) or top == "sample")

    have = set()
    for p in source.rglob("*"):
        rel = p.relative_to(source)
        if not wanted(rel):
            continue
        have.add(rel)
        target = dest / rel
        if p.is_dir() and not p.is_symlink():
            target.mkdir(parents=True, exist_ok=True)
            continue
        if target.is_file() and not target.is_symlink() and target.read_bytes() == p.read_bytes():
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        if target.is_symlink() or target.exists():
            target.unlink()
        shutil.copy(p, target, follow_symlinks=False)
    for p in sorted(dest.rglob("*"), reverse=True):
        rel = p.relative_to(dest)
        if wanted(rel) and rel not in have:
            if p.is_dir() and not p.is_symlink():
                shutil.rmtree(p)
            else:
                p.unlink()


class Worker:
    def __init__(self, index: int, build_jobs: int):
        self.index = index
        self.dir = WORK / f"w{index}"
        self.tree = self.dir / "tree"
        self.build = self.tree / "build"
        self.tmp = self.dir / "tmp"
        self.build_jobs = build_jobs
        self.changed: str | None = None  # file currently mutated
        self.originals: dict[str, str] = {}
        self.jobs: list[Job] = []
        self.baseline_digest = ""
        self.env = dict(os.environ, TMPDIR=str(self.tmp))

    def prepare(self):
        self.tmp.mkdir(parents=True, exist_ok=True)
        self.tree.mkdir(parents=True, exist_ok=True)
        sync_tree(TREE, self.tree)
        cfg = ["cmake", "-S", str(self.tree), "-B", str(self.build), "-G", "Ninja",
               "-DCMAKE_BUILD_TYPE=Release",
               # No debug information: a mutant that compiles to the same code is told by its objects.
               "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG",
               "-DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST"]
        if not (self.build / "build.ninja").exists():
            subprocess.run(cfg, check=True, stdout=subprocess.DEVNULL)
        r = self.compile(900)
        if r != 0:
            raise SystemExit(f"worker {self.index}: the unchanged tree does not build")
        self.baseline_digest = object_digest(self.build)
        self.jobs = test_list(self.build)

    def compile(self, timeout: float) -> int:
        try:
            p = subprocess.Popen(["ninja", "-C", str(self.build), f"-j{self.build_jobs}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            return p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_tree(p)
            return -1

    def apply(self, mu: Mutant):
        if self.changed and self.changed != mu.file:
            (self.tree / self.changed).write_text(self.originals[self.changed], encoding="utf-8",
                                                  errors="surrogateescape")
        path = self.tree / mu.file
        if mu.file not in self.originals:
            self.originals[mu.file] = path.read_text(encoding="utf-8", errors="surrogateescape")
        lines = self.originals[mu.file].split("\n")
        got = lines[mu.line - 1:mu.line - 1 + len(mu.original)]
        if got != mu.original:
            raise RuntimeError(f"{mu.file}:{mu.line}: the tree does not hold the mutant's original text")
        lines[mu.line - 1:mu.line - 1 + len(mu.original)] = mu.mutated
        path.write_text("\n".join(lines), encoding="utf-8", errors="surrogateescape")
        self.changed = mu.file

    def restore(self):
        if self.changed:
            (self.tree / self.changed).write_text(self.originals[self.changed], encoding="utf-8",
                                                  errors="surrogateescape")
            self.changed = None


def plan_jobs(jobs: list[Job], times: dict[str, float]) -> list[Job]:
    """The quickest tests first: most mutants die early."""
    for j in jobs:
        j.duration = times.get(j.name, 1.0)
        # A test that takes far longer than on the unchanged tree is caught
        # in a loop; the whole budget is not waited for.
        j.timeout = min(j.timeout, max(20.0, 5 * j.duration))
    return sorted(jobs, key=lambda j: j.duration)


def chosen_files(args) -> list[str]:
    """The files of --files or --changed-since, as paths below the tree; []
    for a draw over all of src/."""
    names: list[str] = []
    if args.changed_since:
        def git(*words):
            return subprocess.run(["git", "-C", str(TREE), *words], capture_output=True, text=True,
                                  check=True).stdout.split("\n")
        # Committed or not, and new files too; a file since removed has no mutants.
        names += git("diff", "--name-only", args.changed_since, "--", "src")
        names += git("ls-files", "--others", "--exclude-standard", "--", "src")
        names = [n for n in names if n and (TREE / n).is_file()]
    for f in args.files or []:
        p = Path(f)
        # Below the tree, else as given from here.
        p = (TREE / p).resolve() if not p.is_absolute() and (TREE / p).exists() else p.resolve()
        try:
            names.append(str(p.relative_to(TREE)))
        except ValueError:
            raise SystemExit(f"{f}: not in the tree {TREE}")
    sources = set(source_files(TREE))
    unknown = [n for n in names if n not in sources and not args.changed_since]
    if unknown:
        raise SystemExit(f"not a source file under src/: {' '.join(unknown)}")
    return sorted({n for n in names if n in sources})


def check_allow_list(entries, all_muts, allowed, stale, fix: bool):
    """Prints the entries that match no mutant and those whose mutant now lies
    at another file or line; with `fix`, writes the new places into the file."""
    by_id = {mu.id: mu for mu in all_muts}
    moved = sorted(((e, by_id[i]) for i, e in allowed.items() if (by_id[i].file, by_id[i].line) != (e.file, e.line)),
                   key=lambda em: em[0].where)
    for e in stale:
        print(f"stale: line {e.where}: {e.file}:{e.line}: {' / '.join(e.original)} -> {' / '.join(e.mutated)}"
              " matches no mutant")
    for e, mu in moved:
        gone = "" if (TREE / e.file).exists() else " (no such file)"
        print(f"moved: line {e.where}: {e.file}:{e.line}{gone} -> {mu.file}:{mu.line}")
    sys.stdout.flush()
    print(f"{len(entries)} entries: {len(stale)} stale, {len(moved)} at another place", file=sys.stderr)
    if fix and moved:
        lines = ALLOW_FILE.read_text(encoding="utf-8").split("\n")
        for e, mu in moved:
            lines[e.where - 1] = f"{mu.file}:{mu.line}"
        ALLOW_FILE.write_text("\n".join(lines), encoding="utf-8")
        print(f"{ALLOW_FILE}: {len(moved)} places written", file=sys.stderr)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--workers", type=int, default=6, help="mutants built and tested side by side (default 6)")
    ap.add_argument("--parallel", type=int, default=2, help="test processes per worker (default 2)")
    ap.add_argument("--build-jobs", type=int, default=2, help="compile jobs per worker (default 2)")
    ap.add_argument("--sample", type=int, default=400, help="mutants drawn from the catalogue; 0 for all (default 400)")
    ap.add_argument("--seed", default="kmsetup", help="seed of the draw (default kmsetup)")
    ap.add_argument("--timeout-factor", type=float, default=3.0,
                    help="a mutant's tests may take this many times the unchanged tree's test time, "
                    "at least 10 minutes (default 3)")
    ap.add_argument("--files", nargs="+", metavar="FILE",
                    help="run the whole catalogue of these files under src/ instead of a draw "
                    "(the files a change touched, say)")
    ap.add_argument("--changed-since", metavar="COMMIT",
                    help="run the whole catalogue of the files under src/ changed since COMMIT "
                    "(committed or not, new ones included)")
    ap.add_argument("--list", action="store_true", help="print the drawn mutants and stop")
    ap.add_argument("--allow-list", action="store_true",
                    help="print the allow-list's entries that match no mutant (stale) and those whose "
                    "mutant lies at another file or line now, and stop")
    ap.add_argument("--fix-allow-list", action="store_true",
                    help="as --allow-list, and write the new file and line into the entries that moved")
    ap.add_argument("--ids", nargs="*", help="run only these mutants")
    ap.add_argument("--rerun-survivors", action="store_true",
                    help="run again only what survived (or timed out) in the last results, and merge")
    ap.add_argument("--report", help=f"where the report goes (default {REPORT_FILE.relative_to(ROOT)}, "
                    "or build-mutate/report-files.md for --files and --changed-since)")
    ap.add_argument("--report-only", action="store_true", help="write the report from the last results, run nothing")
    ap.add_argument("--results", help="where the results are kept (default build-mutate/results.json, "
                    "or build-mutate/results-files.json for --files and --changed-since)")
    ap.add_argument("--tree", help="mutate and test this copy of the tree instead of this one "
                    "(e.g. an unpacked `git archive` of an earlier commit)")
    args = ap.parse_args()
    global TREE
    if args.tree:
        TREE = Path(args.tree).resolve()

    started = time.time()
    all_muts = catalogue(TREE)
    files = chosen_files(args)
    if (args.files or args.changed_since) and not files:
        raise SystemExit(f"no source file under src/ changed since {args.changed_since}")
    # The files of a change: every mutant of them, no draw.
    drawn = [mu for mu in all_muts if mu.file in set(files)] if files else sample(all_muts, args.sample, args.seed)
    args.report = args.report or str(WORK / "report-files.md" if files else REPORT_FILE)
    args.results = args.results or str(WORK / ("results-files.json" if files else "results.json"))
    entries = read_allow_list(ALLOW_FILE)
    allowed, stale = match_allow_list(entries, all_muts)
    if args.allow_list or args.fix_allow_list:
        check_allow_list(entries, all_muts, allowed, stale, args.fix_allow_list)
        return
    if args.list:
        for mu in drawn:
            print(f"{mu.id} {mu.file}:{mu.line} {mu.op}: {' / '.join(s.strip() for s in mu.original)}  ->  "
                  f"{' / '.join(s.strip() for s in mu.mutated)}")
        print(f"{len(drawn)} of {len(all_muts)} mutants", file=sys.stderr)
        return

    results_path = Path(args.results)
    previous = {}
    if results_path.exists():
        previous = json.loads(results_path.read_text())
    if args.report_only:
        meta = previous.get("meta", {})
        args.workers = meta.get("workers", args.workers)
        args.parallel = meta.get("parallel", args.parallel)
        write_report(Path(args.report), all_muts, drawn, previous.get("results", {}), allowed, stale, args,
                     meta.get("elapsed", 0.0), meta.get("serial", 0.0), merged=meta.get("merged", False),
                     full=meta.get("full"), ran=meta.get("ran", 0), when=meta.get("when"), chosen=files)
        log(f"report: {args.report}")
        return
    todo = drawn
    if args.ids:
        todo = [mu for mu in all_muts if mu.id in set(args.ids)]
    elif args.rerun_survivors:
        todo = [mu for mu in drawn if previous.get("results", {}).get(mu.id, {}).get("status") == "survived"
                and mu.id not in allowed]
    log(f"catalogue {len(all_muts)} mutants over {len(source_files(TREE))} files; "
        + (f"the whole catalogue of {' '.join(files)}: {len(drawn)}" if files else f"drawn {len(drawn)}")
        + f"; to run {len(todo)}")
    if not todo:
        return
    # No more private trees than there are mutants to run.
    args.workers = max(1, min(args.workers, len(todo)))

    WORK.mkdir(exist_ok=True)
    workers = [Worker(i, args.build_jobs) for i in range(args.workers)]
    threads = [threading.Thread(target=w.prepare) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if any(not w.jobs for w in workers):
        raise SystemExit("a worker could not be prepared")
    # The unchanged tree: every test must pass; its times order the tests.
    w0 = workers[0]
    status, failed, times = run_jobs(w0.jobs, 8, 1800, w0.env, stop_on_failure=False)
    if status != "pass":
        raise SystemExit(f"the unchanged tree fails: {failed}")
    for w in workers:
        w.jobs = plan_jobs(w.jobs, times)
    serial = sum(times.values())
    # The whole suite of a mutant may take this long; a test caught in a loop
    # is stopped much earlier by its own limit.
    budget = max(600.0, args.timeout_factor * serial)
    log(f"unchanged tree: {len(w0.jobs)} tests, {serial:.0f} s of test time; budget per mutant {budget:.0f} s")

    results: dict[str, dict] = dict(previous.get("results", {})) if (args.rerun_survivors or args.ids) else {}
    lock = threading.Lock()
    queue = sorted(todo, key=lambda mu: (mu.file, mu.line))
    # Each worker takes a run of the same file, so few objects change per build.
    chunks = [queue[k::1] for k in range(1)]
    pending = list(chunks[0])
    done = [0]

    def take(w: Worker):
        with lock:
            if not pending:
                return None
            # The next mutant in the worker's current file, else any.
            for k, mu in enumerate(pending):
                if mu.file == w.changed:
                    return pending.pop(k)
            # Spread the workers over the files.
            busy = {x.changed for x in workers}
            for k, mu in enumerate(pending):
                if mu.file not in busy:
                    return pending.pop(k)
            return pending.pop(0)

    def work(w: Worker):
        while True:
            mu = take(w)
            if mu is None:
                break
            t0 = time.monotonic()
            w.apply(mu)
            rc = w.compile(600)
            res = {"file": mu.file, "line": mu.line, "op": mu.op, "original": mu.original, "mutated": mu.mutated}
            if rc != 0:
                res["status"] = "invalid"
            elif object_digest(w.build) == w.baseline_digest:
                res["status"] = "same-code"
            else:
                status, failed, _ = run_jobs(w.jobs, args.parallel, budget, w.env)
                res["status"] = {"pass": "survived", "fail": "killed", "timeout": "timeout"}[status]
                if failed:
                    res["killed_by"] = failed[0]
            res["seconds"] = round(time.monotonic() - t0, 1)
            with lock:
                results[mu.id] = res
                done[0] += 1
                log(f"[{done[0]}/{len(todo)}] w{w.index} {res['status']:9} {mu.file}:{mu.line} {mu.op} "
                    f"({res['seconds']} s)")
                results_path.write_text(json.dumps({"results": results}, indent=1))
        w.restore()
        w.compile(600)

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - started
    merged = bool(args.rerun_survivors or args.ids)
    meta = {"elapsed": elapsed, "serial": serial, "workers": args.workers, "parallel": args.parallel,
            "merged": merged, "when": datetime.datetime.now().strftime('%Y-%m-%d %H:%M'), "ran": len(todo)}
    # A merged run keeps the time of the full run it adds to: that is what a run costs.
    old_meta = previous.get("meta", {})
    meta["full"] = (old_meta.get("full") or (None if old_meta.get("merged") else old_meta)) if merged else None
    results_path.write_text(json.dumps({"results": results, "meta": meta}, indent=1))
    write_report(Path(args.report), all_muts, drawn, results, allowed, stale, args, elapsed, serial,
                 merged=merged, full=meta["full"], ran=len(todo), chosen=files)
    log(f"report: {args.report}")


def git_head() -> str:
    try:
        return subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True).stdout.strip()
    except OSError:
        return "?"


def write_report(path: Path, all_muts, drawn, results, allowed, stale, args, elapsed, serial, merged,
                 full=None, ran=0, when=None, chosen=()):
    rows = []
    by_status: dict[str, list] = {}
    for mu in drawn:
        r = results.get(mu.id)
        if r is None:
            continue
        status = r["status"]
        if status == "survived" and mu.id in allowed:
            status = "equivalent"
        by_status.setdefault(status, []).append((mu, r))
    count = {k: len(v) for k, v in by_status.items()}
    killed = count.get("killed", 0) + count.get("timeout", 0)
    valid = sum(count.values()) - count.get("invalid", 0)
    equivalent = count.get("equivalent", 0) + count.get("same-code", 0)
    denominator = valid - equivalent
    score = 100.0 * killed / denominator if denominator else 100.0
    files = source_files(TREE)

    def show(mu):
        a = " ⏎ ".join(s.strip() for s in mu.original)
        b = " ⏎ ".join(s.strip() for s in mu.mutated)
        return f"`{mu.file}:{mu.line}` {mu.op} ({mu.id}): `{a}` → `{b}`"

    out = [
        "# Mutation run",
        "",
        "Written by `tools/mutate.sh`; the operators, the allow-list format and the way to run it are in",
        "the README's section on tests.",
        "",
        f"- tree: {'`' + str(TREE) + '`' if TREE != ROOT else 'commit ' + git_head()}, {len(files)} source files under src/",
        (f"- catalogue: {len(all_muts)} mutants; run: the whole catalogue of {', '.join(f'`{f}`' for f in chosen)}, "
         f"{len(drawn)} mutants" if chosen else
         f"- catalogue: {len(all_muts)} mutants; drawn: {len(drawn)} (seed `{args.seed}`, each line's operator weighted once)"),
        *([f"- full run: {full.get('when', '?')}, {full['elapsed'] / 60:.1f} min wall time with "
           f"{full['workers']} workers x {full['parallel']} test processes; the unchanged suite took "
           f"{full['serial']:.0f} s of test time"] if merged and full else []),
        f"- run: {when or datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}, {elapsed / 60:.1f} min wall time with "
        f"{args.workers} workers x {args.parallel} test processes; the unchanged suite takes {serial:.0f} s of test time"
        + (f" (the {ran} mutant{'' if ran == 1 else 's'} run again, merged into the results of the last full run)"
           if merged else ""),
        "",
        f"**Score: {killed} killed / ({valid} valid - {equivalent} equivalent) = {score:.1f}%**",
        "",
        "| outcome | mutants |",
        "| --- | ---: |",
    ]
    for k, label in (("killed", "killed by a failing test"), ("timeout", "killed by the time limit"),
                     ("survived", "survived"), ("equivalent", "equivalent (allow-listed)"),
                     ("same-code", "equivalent (compiles to the same objects)"),
                     ("invalid", "invalid (does not compile)")):
        out.append(f"| {label} | {count.get(k, 0)} |")
    ops: dict[str, list[int]] = {}
    for status, items in by_status.items():
        for mu, r in items:
            o = ops.setdefault(mu.op, [0, 0, 0])
            if status in ("killed", "timeout"):
                o[0] += 1
            elif status == "survived":
                o[1] += 1
            elif status in ("equivalent", "same-code", "invalid"):
                o[2] += 1
    out += ["", "| operator | what | killed | survived | equivalent or invalid |", "| --- | --- | ---: | ---: | ---: |"]
    for op in OPERATORS:
        if op in ops:
            k, s, e = ops[op]
            out.append(f"| {op} | {OPERATORS[op]} | {k} | {s} | {e} |")
    killers: dict[str, int] = {}
    for mu, r in by_status.get("killed", []):
        if r.get("killed_by"):
            killers[r["killed_by"]] = killers.get(r["killed_by"], 0) + 1
    if killers:
        out += ["", "The tests that killed most (the first failing test of each mutant; the quickest run first):", "",
                "| test | mutants |", "| --- | ---: |"]
        for name, n in sorted(killers.items(), key=lambda kv: -kv[1])[:10]:
            out.append(f"| {name} | {n} |")
    out += ["", "## Survivors", ""]
    out += [f"- {show(mu)}" for mu, r in by_status.get("survived", [])] or ["None."]
    out += ["", "## Killed by the time limit", ""]
    out += [f"- {show(mu)}" for mu, r in by_status.get("timeout", [])] or ["None."]
    out += ["", "## Equivalent", "", "Allow-listed (`tools/mutation/equivalent.txt`):", ""]
    out += [f"- {show(mu)}: {allowed[mu.id].reason}" for mu, r in by_status.get("equivalent", [])] or ["None."]
    out += ["", "Compiled to the same object code as the unchanged tree:", ""]
    out += [f"- {show(mu)}" for mu, r in by_status.get("same-code", [])] or ["None."]
    killed_allowed = [(mu, results[mu.id]) for mu in drawn if mu.id in allowed and
                      results.get(mu.id, {}).get("status") in ("killed", "timeout")]
    if killed_allowed:
        out += ["", "## Allow-listed but killed (the entry is wrong)", ""]
        out += [f"- {show(mu)}" for mu, r in killed_allowed]
    out += ["", "## Stale allow-list entries", ""]
    out += [f"- line {e.where}: `{e.file}:{e.line}` `{' ⏎ '.join(e.original)}` matches no mutant" for e in stale] \
        or ["None."]
    path.write_text("\n".join(out) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
