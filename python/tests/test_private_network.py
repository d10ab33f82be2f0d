"""What binds the host's fixed ports or broadcasts (alarm, record-event and plate listeners,
alarm outputs, discovery, the screening station's alarm output) runs in a network namespace of
its own: see netns_scenarios.py. Needs root and unshare (util-linux)."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent


@pytest.mark.parametrize("scenario", ["alarms", "screening", "discover"])
def test_in_a_private_network(scenario):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.skip("needs root and unshare for a private network namespace")
    r = subprocess.run(["unshare", "--net", "--", sys.executable, str(HERE / "netns_scenarios.py"), scenario],
                       capture_output=True, text=True, timeout=120, cwd=HERE)
    assert r.returncode == 0, f"{scenario}:\n{r.stdout}\n{r.stderr}"
    assert f"{scenario} ok" in r.stdout
