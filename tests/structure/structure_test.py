#!/usr/bin/env python3
"""The source tree's structure, checked by machine:

- the arrows between the folders of src/: core/ includes nothing of the other folders and no Qt
  module but QtCore; report/, lis/, history/ and sign/ include core/ only; output/ includes core/,
  report/, lis/ and sign/; cli/ never includes app/;
- the run state (core/run_state.h) stays inside core/: no file of the outcome's consumers (report/,
  lis/, history/, output/, app/, cli/) includes it, directly or through the headers of core/ it
  includes (they read the outcome, core/outcome.h, and the call's vocabulary, core/call.h);
- every C++ source and header of src/, tests/, bench/ and fuzz/ is named in a CMakeLists.txt of
  its folder or a folder above it (the build lists its sources; a file nobody lists is never
  compiled, and a test nobody lists never runs).

    structure_test.py SOURCE_DIR

Names each offending file and line; ends with "structure: N problems" or "structure: as it should be".
"""
import os
import re
import sys

# What each folder of src/ may include besides itself.
ALLOWED = {
    "core": set(),
    "report": {"core"},
    "lis": {"core"},
    "history": {"core"},
    "sign": {"core"},
    "output": {"core", "report", "lis", "sign"},
    "cli": {"core", "output", "report", "lis", "history", "sign"},
    "app": {"core", "output", "report", "lis", "history", "cli", "sign"},
}
# The run state is the pipeline's working memory; what leaves the load is the outcome.
RUN_STATE = os.path.join("core", "run_state.h")
CONSUMERS = ("report", "lis", "history", "sign", "output", "app", "cli")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".cpp", ".h", ".h.in")
LISTED_ROOTS = ("src", "tests", "bench", "fuzz")
SKIPPED = ("tests/data",)


def layer_of(path, src):
    """The folder of src/ that holds path, or None outside src/."""
    rel = os.path.relpath(path, src)
    if rel.startswith(".."):
        return None
    return rel.split(os.sep)[0]


def included_file(including, kind, name, src):
    """The file of src/ an include names, or None for anything outside src/ (or generated)."""
    candidates = []
    if kind == '"':
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(including), name)))
    candidates.append(os.path.normpath(os.path.join(src, name)))
    for candidate in candidates:
        if os.path.exists(candidate) and layer_of(candidate, src) is not None:
            return candidate
    return None


def included_layer(including, kind, name, src):
    """The folder of src/ an include reaches, or None for anything outside src/."""
    found = included_file(including, kind, name, src)
    if found is not None:
        return layer_of(found, src)
    # Generated headers (core/build_revision.h) exist only in the build tree.
    first = name.split("/")[0]
    return first if "/" in name and first in ALLOWED else None


def includes_of(path, src):
    """(line number, include as written, the file of src/ it names or None) for every include."""
    out = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                kind, name = m.groups()
                out.append((number, name, included_file(path, kind, name, src)))
    return out


def chain_to(path, goal, src, seen):
    """The includes through core/ that lead from path to goal, [] when none does (a header of
    another folder is checked on its own)."""
    for _, name, target in includes_of(path, src):
        if target is None or target in seen or layer_of(target, src) != "core":
            continue
        seen.add(target)
        if target == goal:
            return [name]
        rest = chain_to(target, goal, src, seen)
        if rest:
            return [name] + rest
    return []


def check_run_state(top, problems):
    src = os.path.join(top, "src")
    run_state = os.path.join(src, RUN_STATE)
    for layer in CONSUMERS:
        for folder, _, files in sorted(os.walk(os.path.join(src, layer))):
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, file)
                for number, name, target in includes_of(path, src):
                    if target is None or layer_of(target, src) != "core":
                        continue
                    chain = [] if target == run_state else chain_to(target, run_state, src, {target})
                    if target == run_state or chain:
                        through = " through " + " → ".join([name] + chain) if chain else ""
                        problems.append(f"{os.path.relpath(path, top)}:{number}: {layer}/ sees the run state "
                                        f"(core/run_state.h){through}; a consumer reads the outcome "
                                        "(core/outcome.h, core/call.h)")


def check_includes(top, problems):
    src = os.path.join(top, "src")
    for folder, _, files in sorted(os.walk(src)):
        for file in sorted(files):
            if not file.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, file)
            layer = layer_of(path, src)
            if layer not in ALLOWED:
                problems.append(f"{os.path.relpath(path, top)}: src/{layer}/ is no known folder; "
                                "add it to tests/structure/structure_test.py with the folders it may include")
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, name = m.groups()
                    where = f"{os.path.relpath(path, top)}:{number}"
                    target = included_layer(path, kind, name, src)
                    if target is not None and target != layer and target not in ALLOWED[layer]:
                        may = ", ".join(f"{n}/" for n in sorted(ALLOWED[layer])) or "nothing else"
                        problems.append(f"{where}: {layer}/ includes {name} ({target}/); {layer}/ may include {may}")
                    module = re.match(r"(Qt[A-Za-z]+)/", name)
                    if layer == "core" and module and module.group(1) != "QtCore":
                        problems.append(f"{where}: core/ includes {name}; core/ needs QtCore at most")


def cmake_tokens(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#.*", "", f.read())
    text = text.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
    tokens = set()
    for token in re.split(r'[\s()"]+', text):
        if token.startswith("${CMAKE_SOURCE_DIR}/"):
            tokens.add(("top", token[len("${CMAKE_SOURCE_DIR}/"):]))
        elif token:
            tokens.add(("here", token))
    return tokens


def check_listed(top, problems):
    lists = {}
    for root in LISTED_ROOTS:
        for folder, _, files in os.walk(os.path.join(top, root)):
            if "CMakeLists.txt" in files:
                lists[folder] = cmake_tokens(os.path.join(folder, "CMakeLists.txt"))
    top_list = os.path.join(top, "CMakeLists.txt")
    lists[top] = cmake_tokens(top_list)
    for root in LISTED_ROOTS:
        for folder, dirs, files in sorted(os.walk(os.path.join(top, root))):
            dirs[:] = [d for d in dirs if os.path.relpath(os.path.join(folder, d), top) not in SKIPPED]
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, file)
                rel_top = os.path.relpath(path, top).replace(os.sep, "/")
                listed = False
                d = folder
                while not listed:
                    tokens = lists.get(d, set())
                    rel = os.path.relpath(path, d).replace(os.sep, "/")
                    listed = ("here", rel) in tokens or ("top", rel_top) in tokens
                    if d == top:
                        break
                    d = os.path.dirname(d)
                # Sources the build names from another folder (tests/support/ in fuzz/).
                listed = listed or any(("top", rel_top) in tokens for tokens in lists.values())
                if not listed:
                    problems.append(f"{rel_top}: named in no CMakeLists.txt; list it with the target it belongs to")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    top = os.path.abspath(sys.argv[1])
    problems = []
    check_includes(top, problems)
    check_run_state(top, problems)
    check_listed(top, problems)
    for p in problems:
        print(p)
    print(f"structure: {len(problems)} problems" if problems else "structure: as it should be")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
