"""Rendering tests run their scripts like the App tests: one App per child interpreter, without a display."""
import importlib.util
import pathlib

_spec = importlib.util.spec_from_file_location("hx_app_fixtures", pathlib.Path(__file__).parents[1] / "app/conftest.py")
_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_fixtures)
child_env, run_app, run_ok = _fixtures.child_env, _fixtures.run_app, _fixtures.run_ok
