"""The hand-written type stubs match the built module."""

import ast
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import vidmora

STUB = Path(__file__).resolve().parent.parent / "src" / "vidmora.pyi"


def stub_tree():
    return ast.parse(STUB.read_text())


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy")
    module_dir = str(Path(vidmora.__file__).resolve().parent)
    env = dict(os.environ, MYPYPATH=str(STUB.parent), PYTHONPATH=os.pathsep.join([module_dir, os.environ.get("PYTHONPATH", "")]))
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "vidmora", "--mypy-config-file", os.devnull],
        capture_output=True, text=True, cwd=tmp_path, env=env, timeout=600,
    )
    errors = re.split(r"\n(?=error: )", result.stdout.strip())
    # Bound classes are made by the binding layer's own metaclass, which a stub
    # cannot name; every other difference counts.
    real = [e for e in errors if e.startswith("error: ") and "metaclass differs" not in e]
    assert not real, "\n\n".join(real)
    assert result.returncode in (0, 1), result.stderr


def split_parameters(text):
    """Split a parameter list at top-level commas."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(<":
            depth += 1
        elif ch in "])>":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def runtime_parameters(function):
    """(name, default text or None) of each parameter, from the signature line of the doc text."""
    first_line = function.__doc__.splitlines()[0]
    inner = first_line[first_line.index("(") + 1 : first_line.rindex(") ->")]
    params = []
    for part in split_parameters(inner):
        name, _, rest = part.partition(":")
        default = rest.split(" = ", 1)[1] if " = " in rest else None
        params.append((name.strip(), default))
    return [p for p in params if p[0] != "self"]


def stub_parameters(node):
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    params = [(a.arg, d) for a, d in zip(positional, defaults) if a.arg != "self"]
    return [(name, None if d is None else ast.unparse(d)) for name, d in params]


def stub_functions():
    """(qualified name, node) of every function and method in the stub."""
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not item.name.startswith("__") and not item.decorator_list:
                    yield f"{node.name}.{item.name}", item


@pytest.mark.parametrize("qualname, node", list(stub_functions()), ids=lambda v: v if isinstance(v, str) else "")
def test_parameters_and_defaults_match(qualname, node):
    obj = vidmora
    for part in qualname.split("."):
        obj = getattr(obj, part)
    runtime = runtime_parameters(obj)
    stub = stub_parameters(node)
    assert [n for n, _ in stub] == [n for n, _ in runtime]
    for (name, stub_default), (_, runtime_default) in zip(stub, runtime):
        assert (stub_default is None) == (runtime_default is None), name
        if stub_default not in (None, "..."):
            assert stub_default == runtime_default, name


def test_every_public_name_is_in_the_stub():
    tree = stub_tree()
    names = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    names |= {t.id for n in tree.body if isinstance(n, ast.AnnAssign) for t in [n.target]}
    public = {n for n in vars(vidmora) if not n.startswith("_")} | {"__version__"}
    assert public == names
