"""Methods of every other stub called through their class with a wrong self (see bad_input.unbound_cases;
animation and asset run with their own valid samples in asset/test_bad_input.py)."""
import pytest

import bad_input

STUBS = [("__init__.pyi", "_halvex"), ("scene.pyi", "scene"), ("geometry.pyi", "geometry"),
         ("physics.pyi", "physics"), ("imgui.pyi", "imgui"), ("utils.pyi", "utils"),
         ("asset/FBXDebug.pyi", "asset.FBXDebug")]
SAMPLES = {"int": "0", "float": "1.0", "bool": "False", "str": "'x'"}


def sample_for(callable_name, name, annotation):
    return SAMPLES.get(bad_input.kind_of(annotation))


@pytest.mark.parametrize("wrong", bad_input.WRONG_SELF)
def test_methods_called_through_their_class_refuse_a_wrong_self(wrong):
    calls = [call for stub, prefix in STUBS
             for call in bad_input.unbound_cases(bad_input.STUBS / stub, prefix, sample_for, wrong)]
    assert len(calls) > 1000
    faults, crashed_at, code = bad_input.run("", calls, allowed=bad_input.WRONG_SELF[wrong], must_raise=True)
    assert crashed_at is None, f"the subprocess died (code {code}) at or after: {crashed_at}"
    assert faults == []
