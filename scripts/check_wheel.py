"""Proves that an installed halvex wheel stands alone (make wheel-check).

Run with the wheel tools' interpreter (it imports auditwheel for the
manylinux policies). Every check prints what it found; the first failure
ends the run with exit status 1 and a line saying what is missing or which
library comes from outside the wheel.

1. `auditwheel show` of the repaired wheel: the platform tag in its name is
   the level its symbols meet, and the only libraries it needs from outside
   itself and the policy are those its declared dependencies (OpenUSD's PyPI
   packages) install.
2. Each library auditwheel bundled (the external libraries of the raw wheel)
   has its copy in the wheel's halvex.libs.
3. `ldd` of every shared object the installed wheel holds: each dependency
   resolves inside the virtual environment or is one of the policy's system
   libraries; none is missing.
4. The OpenUSD plugin descriptions installed beside the module name no
   absolute path.
5. The smoke checks (import, physics step, red frame, USD round trip) run
   with the build machine's copies of the bundled libraries hidden: in a
   mount namespace each is replaced by an empty file, so a wheel that still
   needed one would fail to load. Where no mount namespace can be made (not
   root, or no CAP_SYS_ADMIN), the ldd closure of step 3 stands in, and the
   line says so.
"""

import argparse
import glob
import importlib.resources
import json
import os
import re
import subprocess
import sys
import zipfile

EXEMPT = ("linux-vdso.so", "ld-linux-x86-64.so")


def fail(message):
    print(f"wheel-check: FAILED: {message}", flush=True)
    sys.exit(1)


def one_file(pattern):
    matches = glob.glob(pattern)
    if len(matches) != 1:
        fail(f"expected one file matching {pattern}, found {matches}")
    return matches[0]


def show(auditwheel, wheel):
    out = subprocess.run([auditwheel, "show", "--json", wheel], capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"auditwheel show {wheel}: {out.stderr.strip()}")
    return json.loads(out.stdout)


def policy_whitelist(tag):
    """The system libraries a wheel of this manylinux tag may need."""
    name = tag[: -len("_x86_64")]
    policies = json.loads(
        (importlib.resources.files("auditwheel.policy") / "manylinux-policy.json").read_text())
    for policy in policies:
        if policy["name"] == name or name in policy.get("aliases", []):
            return set(policy["lib_whitelist"])
    fail(f"auditwheel knows no policy {name}")


def site_packages(venv):
    return one_file(os.path.join(venv, "lib", "python3.12", "site-packages"))


def installed_files(site):
    """The files the halvex distribution installed, from its RECORD."""
    record = one_file(os.path.join(site, "halvex-*.dist-info", "RECORD"))
    with open(record) as f:
        return [os.path.join(site, line.split(",")[0]) for line in f if line.strip()]


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def libraries_outside(site, own):
    """Shared libraries in site-packages that other distributions installed."""
    found = {}
    for root, _, names in os.walk(site):
        for name in names:
            path = os.path.join(root, name)
            if ".so" in name and path not in own and os.path.isfile(path):
                found.setdefault(name, path)
    return found


def ldd(path):
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    out = subprocess.run(["ldd", path], capture_output=True, text=True, env=env)
    if out.returncode != 0:
        fail(f"ldd {path}: {out.stderr.strip() or out.stdout.strip()}")
    for line in out.stdout.splitlines():
        line = line.strip()
        if "=>" in line:
            name, target = (part.strip() for part in line.split("=>", 1))
            yield name, target.split(" (")[0].strip()
        elif line:
            yield line.split(" (")[0].strip(), None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--venv", required=True)
    parser.add_argument("--raw-wheel", required=True)
    parser.add_argument("--wheel", required=True)
    parser.add_argument("--auditwheel", required=True)
    parser.add_argument("--smoke", required=True)
    args = parser.parse_args()

    venv = os.path.abspath(args.venv)
    site = os.path.realpath(site_packages(venv))
    own = set(installed_files(site))
    outside = libraries_outside(site, own)

    # 1. The repaired wheel's audit.
    wheel = one_file(args.wheel)
    tag = re.match(r".*-(manylinux_\d+_\d+_x86_64)\.whl$", os.path.basename(wheel))
    if not tag:
        fail(f"{os.path.basename(wheel)} carries no manylinux platform tag")
    tag = tag.group(1)
    audit = show(args.auditwheel, wheel)
    if audit["sym_tag"] != tag:
        fail(f"the wheel is tagged {tag} but its symbols meet {audit['sym_tag']}")
    for name in sorted(audit["external_libs"]):
        if name not in outside:
            fail(f"the wheel needs {name}, which neither the wheel nor its dependencies install")
        print(f"wheel-check: {name} comes from a dependency: {os.path.relpath(outside[name], site)}")
    print(f"wheel-check: {os.path.basename(wheel)}: symbols meet {tag}")

    # 2. Every bundled library has its copy in the wheel.
    raw = show(args.auditwheel, one_file(args.raw_wheel))
    bundled = {name: path for name, path in raw["external_libs"].items() if path and name not in outside}
    with zipfile.ZipFile(wheel) as z:
        grafted = [n for n in z.namelist() if n.startswith("halvex.libs/")]
    for name in sorted(bundled):
        stem = name.split(".so")[0]
        if not any(os.path.basename(g).startswith(stem + "-") for g in grafted):
            fail(f"{name} ({bundled[name]}) is not bundled in halvex.libs")
    print(f"wheel-check: bundled {len(bundled)} libraries: {', '.join(sorted(bundled))}")

    # 3. The installed module's closure.
    allowed = policy_whitelist(tag)
    elves = sorted(p for p in own if os.path.isfile(p) and ".so" in os.path.basename(p) and is_elf(p))
    if not any(os.path.basename(p).startswith("_halvex.impl") for p in elves):
        fail("the installed wheel holds no _halvex.impl.so")
    for path in elves:
        for name, target in ldd(path):
            if os.path.basename(name).startswith(EXEMPT):
                continue
            if target is None or target == "not found":
                fail(f"{os.path.relpath(path, site)} needs {name}, which is not found")
            if os.path.realpath(target).startswith(site + os.sep):
                continue
            if name not in allowed:
                fail(f"{os.path.relpath(path, site)} needs {name} from outside the wheel ({target}); "
                     f"{tag} allows only {', '.join(sorted(allowed))}")
    print(f"wheel-check: every library of {len(elves)} shared objects resolves in the environment or the policy's set")

    # 4. Plugin descriptions relative to site-packages.
    plugins = os.path.join(site, "halvex_usd_plugins")
    if not os.path.isfile(os.path.join(plugins, "sdf", "resources", "plugInfo.json")):
        fail("halvex_usd_plugins/sdf/resources/plugInfo.json is not installed")
    for root, _, names in os.walk(plugins):
        for name in names:
            with open(os.path.join(root, name), errors="replace") as f:
                if '"/' in f.read():
                    fail(f"{os.path.join(root, name)} names an absolute path")

    # 5. The smoke checks with the bundled libraries' system copies hidden.
    hidden = sorted({os.path.realpath(p) for p in bundled.values()})
    python = os.path.join(venv, "bin", "python")
    smoke = [python, os.path.abspath(args.smoke)]
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True, text=True)
    if probe.returncode == 0:
        script = 'for f in "$@"; do [ "$f" = -- ] && break; mount --bind /dev/null "$f" || exit 1; done; ' \
                 'while [ "$1" != -- ]; do shift; done; shift; exec "$@"'
        command = ["unshare", "-m", "sh", "-c", script, "sh", *hidden, "--", *smoke, "--hidden", *hidden]
        print(f"wheel-check: smoke checks with the system's copies hidden: {', '.join(hidden)}", flush=True)
    else:
        command = smoke
        print(f"wheel-check: no mount namespace here ({probe.stderr.strip()}); "
              "the ldd closure above stands in for hiding the system's copies", flush=True)
    if subprocess.run(command, cwd="/tmp").returncode != 0:
        fail("the smoke checks of the installed wheel failed")
    print("wheel-check: passed")


if __name__ == "__main__":
    main()
