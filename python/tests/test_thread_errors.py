"""Exceptions name the calling thread's own failure, also while other threads fail at the same time,
and a failure that sets no code is not reported with an older one."""
from __future__ import annotations

import threading

import pytest

import zovra


def test_racing_failures_raise_their_own_errors(start_camsim, library):
    sim = start_camsim("--login", "result1")
    wrong: list[str] = []
    done = threading.Event()

    def refused() -> None:
        for _ in range(25):
            try:
                zovra.Camera(sim.address, sim.port, "admin", "x")
            except zovra.LoginRefusedError:
                pass
            except Exception as e:
                wrong.append(f"refused login raised {e!r}")

    def bad_address() -> None:
        while not done.is_set():
            try:
                zovra.Camera("not-an-address", sim.port, "admin", "x")
            except zovra.InvalidParamError:
                pass
            except Exception as e:
                wrong.append(f"bad address raised {e!r}")

    bad = [threading.Thread(target=bad_address) for _ in range(2)]
    logins = [threading.Thread(target=refused) for _ in range(8)]
    for t in bad + logins:
        t.start()
    for t in logins:
        t.join()
    done.set()
    for t in bad:
        t.join()
    assert wrong == []


@pytest.mark.parametrize("before", [None, "result1", "short"])
def test_login_failing_without_a_code_is_not_reported_with_an_older_one(start_camsim, library, before):
    if before is not None:  # leave a code of an earlier failure behind
        earlier = start_camsim("--login", before)
        with pytest.raises(zovra.Error):
            zovra.Camera(earlier.address, earlier.port, "admin", "x")
    sim = start_camsim("--login", "wrongtype")
    with pytest.raises(zovra.LoginFailedError) as e:
        zovra.Camera(sim.address, sim.port, "admin", "x")
    assert type(e.value) is zovra.LoginFailedError
    assert e.value.code == 0 and "unexpected reply" in str(e.value)
