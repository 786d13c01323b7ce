"""Shared fixtures of the Python tests: the module under test and the corpus."""
import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("HALVEX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CORPUS = SOURCE_DIR.parent / "shared" / "corpus"
SOLO12 = CORPUS / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf"


@pytest.fixture(scope="session")
def hx():
    import _halvex

    return _halvex


@pytest.fixture(scope="session")
def solo12_path():
    if not SOLO12.is_file():
        pytest.skip(f"the third-party corpus is not at {CORPUS}")
    return str(SOLO12)
