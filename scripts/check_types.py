"""mypy on the stub package, the guides' Python blocks and the Python examples.

The stubs are what a user's type checker reads once the module is installed;
the guides and examples are the code users copy. All three must pass with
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
        env = dict(os.environ, MYPYPATH=str(work / "path"))
        env.pop("PYTHONPATH", None)
        checks = [
            ["-p", "_halvex"],
            sorted(str(p) for p in (ROOT / "examples/python").glob("*.py")),
            sorted(str(p) for p in (work / "guides").glob("*.py")),
        ]
        failed = False
        for targets in checks:
            # The stubs once; the guides and examples only as they use them.
            follow = [] if targets[0] == "-p" else ["--follow-imports", "silent"]
            command = [sys.executable, "-m", "mypy", "--python-version", "3.12", "--check-untyped-defs", *follow,
                       "--no-incremental", "--cache-dir", os.devnull, *targets]
            run = subprocess.run(command, env=env, cwd=work, capture_output=True, text=True)
            sys.stdout.write(run.stdout.replace(str(work / "guides") + "/", "guide block "))
            failed = failed or run.returncode != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
