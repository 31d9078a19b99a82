"""Files as the system has them: a name that is not UTF-8 comes back from
the record, the tool's and the module's alike."""

import json
import os
import pathlib
import subprocess

import kivmsg

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "example.msg"


def test_a_name_that_is_not_utf8_comes_back_from_the_record(tmp_path):
    name = os.fsencode(tmp_path) + b"/caf\xe9-\xff.msg"
    with open(name, "wb") as f:
        f.write(EXAMPLE.read_bytes())
    missing = os.fsencode(tmp_path) + b"/\xff.msg"
    run = subprocess.run(
        [os.environ["KIVMSG_TOOL"], "json", name, missing], capture_output=True, check=False
    )
    assert run.returncode == 1
    read, failed = [json.loads(line) for line in run.stdout.splitlines()]
    assert read["ok"] and not failed["ok"]
    assert os.fsencode(read["file"]) == name
    assert os.fsencode(failed["file"]) == missing
    assert os.fsencode(kivmsg.record(name)["file"]) == name
    assert os.fsencode(kivmsg.open(name).to_dict()["file"]) == name
