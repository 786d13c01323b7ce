"""FixedStepClock from Python: the engine clock's rules reach Python unchanged."""
import math

import pytest

# (setup calls, wall deltas advanced in turn, expected steps per advance, expected dropped wall time)
CASES = [
    pytest.param([("set_step_hz", 60.0)], [0.05, 0.0], [3, 0], 0.0, id="three-steps-then-none"),
    pytest.param([("set_step_hz", 100.0), ("set_max_catch_up_steps", 2)], [0.05], [2], 0.03, id="catch-up-cap"),
    pytest.param([("set_step_hz", 10.0), ("set_max_frame_delta", 0.25)], [1.0], [2], 0.75, id="frame-clamp"),
    pytest.param([("set_step_hz", 60.0), ("set_paused", True), ("request_single_step",)], [1.0, 1.0], [1, 0], 0.0,
                 id="paused-single-step"),
    pytest.param([("set_step_hz", float("nan"))], [1.0], [0], 0.0, id="nan-rate-is-off"),
]


@pytest.mark.parametrize("setup, deltas, steps, dropped", CASES)
def test_clock_schedules_steps(hx, setup, deltas, steps, dropped):
    clock = hx.FixedStepClock()
    for name, *args in setup:
        getattr(clock, name)(*args)
    assert [clock.advance(d) for d in deltas] == steps
    assert clock.get_dropped_wall_time() == pytest.approx(dropped)


def test_defaults_and_fallbacks(hx):
    clock = hx.FixedStepClock()
    assert (clock.get_step_hz(), clock.get_step_interval(), clock.get_max_catch_up_steps(),
            clock.get_max_frame_delta(), clock.is_paused()) == (0.0, 0.0, 8, 0.25, False)
    clock.set_max_catch_up_steps(-4)
    clock.set_max_frame_delta(-1.0)
    assert (clock.get_max_catch_up_steps(), clock.get_max_frame_delta()) == (1, 0.0)
    clock.set_step_hz(50.0)
    clock.advance(0.03)
    assert math.isclose(clock.get_accumulator(), 0.01, abs_tol=1e-12)
    clock.reset()
    assert clock.get_accumulator() == 0.0 and clock.get_step_hz() == 50.0
    with pytest.raises(TypeError):
        clock.set_max_catch_up_steps(2**40)
    with pytest.raises(TypeError):
        clock.advance(None)
