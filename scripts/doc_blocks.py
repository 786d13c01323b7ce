"""The Python blocks of the project's guides, which users copy as they stand.

A fenced block opened with ```python is one program: the guide's own tests run
each from a folder outside the checkout, and the type check runs mypy on each
against the stubs. Blocks fenced without a language (shell lines) are not
programs.

    python scripts/doc_blocks.py <out dir>   # writes <guide>_<line>.py per block
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
GUIDES = ("README.md", "docs/python.md", "docs/rendering.md")
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")


def python_blocks(path):
    """(line of the opening fence, code) of each ```python block of a Markdown file, in order."""
    blocks, current, start, indent = [], None, 0, ""
    for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
        fence = FENCE.match(line)
        if current is None:
            if fence and fence[2] == "python":
                current, start, indent = [], number, fence[1]
        elif fence and fence[1] == indent and not fence[2]:
            blocks.append((start, "\n".join(current) + "\n"))
            current = None
        else:
            current.append(line[len(indent):] if line.startswith(indent) else line)
    if current is not None:
        raise ValueError(f"{path}:{start}: the python block is not closed")
    return blocks


def guide_blocks():
    """(name like "docs_python_md_42", code) of every block of every guide."""
    return [(re.sub(r"\W", "_", guide) + f"_{line}", code)
            for guide in GUIDES for line, code in python_blocks(ROOT / guide)]


def main(argv):
    out = pathlib.Path(argv[0])
    out.mkdir(parents=True, exist_ok=True)
    for name, code in guide_blocks():
        (out / f"{name}.py").write_text(code, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
