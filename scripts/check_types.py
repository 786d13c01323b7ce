"""mypy on the stub package, the guides' Python blocks, the Python examples and
the annotated user calls of tests/python/typed (under --strict).

The stubs are what a user's type checker reads once the module is installed;
the guides and examples are the code users copy, and tests/python/typed holds
calls written as a user of `mypy --strict` writes them. All must pass with
the stubs as they are (by default the checked-in python/stubs):

    python scripts/check_types.py [stub package directory]
"""
import os
import pathlib
import subprocess
import sys
import tempfile

from doc_blocks import ROOT, guide_blocks


def main(argv):
    stubs = pathlib.Path(argv[0] if argv else ROOT / "python/stubs/_halvex-stubs").resolve()
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        # The stub package under the module's own name, alone on mypy's path
        # (never the built module beside it).
        (work / "path").mkdir()
        (work / "path/_halvex").symlink_to(stubs, target_is_directory=True)
        (work / "guides").mkdir()
        for name, code in guide_blocks():
            (work / "guides" / f"{name}.py").write_text(code, encoding="utf-8")
        # Under --strict the stubs' own bare generics would be reported as the
        # checked file's errors; an installed stub package's are not (mypy
        # reports none in site-packages), so they are silenced as installed.
        (work / "strict.ini").write_text("[mypy]\n[mypy-_halvex.*]\nignore_errors = True\n", encoding="utf-8")
        env = dict(os.environ, MYPYPATH=str(work / "path"))
        env.pop("PYTHONPATH", None)
        checks = [
            ([], ["-p", "_halvex"]),
            ([], sorted(str(p) for p in (ROOT / "examples/python").glob("*.py"))),
            ([], sorted(str(p) for p in (work / "guides").glob("*.py"))),
            (["--strict", "--config-file", str(work / "strict.ini")],
             sorted(str(p) for p in (ROOT / "tests/python/typed").glob("*.py"))),
        ]
        failed = False
        for strictness, targets in checks:
            # The stubs once; the guides and examples only as they use them.
            follow = [] if targets[0] == "-p" else ["--follow-imports", "silent"]
            command = [sys.executable, "-m", "mypy", "--python-version", "3.12", "--check-untyped-defs", *strictness,
                       *follow, "--no-incremental", "--cache-dir", os.devnull, *targets]
            run = subprocess.run(command, env=env, cwd=work, capture_output=True, text=True)
            sys.stdout.write(run.stdout.replace(str(work / "guides") + "/", "guide block "))
            failed = failed or run.returncode != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
