#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently: the Debian
# packages (apt runs only when one is missing), ccache, and the Python 3.12
# virtual environment in .venv with pinned PyPI packages. Runs as root without
# a terminal; any failed step stops the script and names itself.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "setup: FAILED: $*" >&2; exit 1; }
step() { echo "setup: $*"; }

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libepoxy-dev libfmt-dev libtinyxml2-dev
  libdeflate-dev libtinyobjloader-dev libstb-dev libeigen3-dev libglm-dev libjpeg62-turbo-dev
  liblbfgspp-dev libbullet-dev libbullet-extras-dev
  libgtest-dev libgmock-dev libbenchmark-dev liburdfdom-dev
  libassimp-dev assimp-testmodels
  fonts-dejavu-core
  xvfb xauth libgl1-mesa-dri libxtst-dev libegl1 libegl-mesa0
  libx11-6 libxrandr2 libxinerama1 libxcursor1 libxi6 libxext6 libx11-xcb1 libxrender1 libxxf86vm1
  libx11-dev libxtst-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  [ "$(id -u)" = 0 ] || fail "Debian packages missing (${missing[*]}) and not running as root"
  step "installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq || fail "apt-get update"
  for p in "${missing[@]}"; do
    apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "$p" >/dev/null || fail "apt-get install $p"
  done
else
  step "Debian packages present"
fi

# Python 3.12: the pyenv build first, then anything named python3.12 on PATH.
py=""
for c in "${HALVEX_PYTHON:-}" /root/.pyenv/versions/3.12*/bin/python3.12 "$(command -v python3.12 || true)"; do
  [ -n "$c" ] && [ -x "$c" ] && { py="$c"; break; }
done
[ -n "$py" ] || fail "no CPython 3.12 interpreter found (set HALVEX_PYTHON)"

venv="$here/.venv"
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
  step "creating virtual environment with $py"
  rm -rf "$venv"
  "$py" -m venv "$venv" || fail "python -m venv"
fi
req="$here/scripts/requirements.txt"
stamp="$venv/.requirements.stamp"
if [ ! -f "$stamp" ] || ! cmp -s "$req" "$stamp"; then
  step "installing Python packages"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$req" || fail "pip install -r scripts/requirements.txt"
  cp "$req" "$stamp"
else
  step "Python packages present"
fi

# dm_control's robot files (the dogs, the rodent) are test input only: the
# tests read its MJCF and meshes and never import the package, so it goes in
# without its dependencies (which would pull another MuJoCo).
dm_req="dm-control==1.0.50"
dm_stamp="$venv/.dm-control.stamp"
if [ "$(cat "$dm_stamp" 2>/dev/null)" != "$dm_req" ]; then
  step "installing $dm_req (files only, no dependencies)"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps "$dm_req" || fail "pip install --no-deps $dm_req"
  echo "$dm_req" > "$dm_stamp"
else
  step "dm_control test files present"
fi

# usd-core is the USD tests' oracle only. It exports the same symbols as the
# pxr-*-dev libraries of .venv, so it lives in an environment of its own and
# is never loaded beside the engine.
oracle="$here/.venv-usd-oracle"
oracle_req="usd-core==26.8 numpy==2.3.5"
if [ ! -x "$oracle/bin/python" ] || [ "$(cat "$oracle/.requirements.stamp" 2>/dev/null)" != "$oracle_req" ]; then
  step "creating the USD oracle environment"
  [ -x "$oracle/bin/python" ] || "$py" -m venv "$oracle" || fail "python -m venv .venv-usd-oracle"
  # shellcheck disable=SC2086
  "$oracle/bin/python" -m pip install -q --disable-pip-version-check $oracle_req || fail "pip install $oracle_req"
  echo "$oracle_req" > "$oracle/.requirements.stamp"
else
  step "USD oracle environment present"
fi
step "done"
