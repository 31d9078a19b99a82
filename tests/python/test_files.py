"""Files as the system has them: a name that is not UTF-8 comes back from
the record, the tool's and the module's alike, and a file cut after it was
opened says what its attachments lost where their data is read."""

import json
import os
import pathlib
import shutil
import subprocess
import warnings

import pytest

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


def cut_after_open(fixtures, tmp_path):
    """The large fixture, opened, then cut to its first 64 KiB."""
    path = tmp_path / "large.msg"
    shutil.copyfile(fixtures / "large.msg", path)
    msg = kivmsg.open(path)
    os.truncate(path, 64 * 1024)
    return msg


def test_data_lost_to_a_cut_after_open_is_said_where_it_is_read(fixtures, tmp_path):
    (a,) = cut_after_open(fixtures, tmp_path).attachments
    assert a.warnings == []
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        data = a.data
        assert a.data is data  # read once, said once
    assert len(data) == 1 << 20 and data.count(0) > 0  # the zeros it got
    assert [w.category for w in said] == [kivmsg.DamageWarning]
    assert "large.bin" in str(said[0].message)
    assert "fewer bytes than it held when opened" in str(said[0].message)
    assert said[0].filename == __file__  # the line that read .data
    (damage,) = a.warnings
    assert damage.kind == "short-read" and damage.where == "/__attach_version1.0_#00000000"
    assert str(said[0].message).endswith(damage.what)
    assert (said[0].message.kind, said[0].message.where, said[0].message.what) == damage

    (a,) = cut_after_open(fixtures, tmp_path).attachments
    with warnings.catch_warnings():
        warnings.simplefilter("error", kivmsg.DamageWarning)
        with pytest.raises(kivmsg.DamageWarning):
            a.read(0, 1 << 20)
    assert len(a.warnings) == 1

    for make in (lambda m: m.to_eml(), lambda m: m.to_dict(with_data=True)):
        msg = cut_after_open(fixtures, tmp_path)
        with pytest.warns(kivmsg.DamageWarning):
            make(msg)


def test_a_sound_file_reads_without_a_warning(fixtures):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        msg = kivmsg.open(fixtures / "large.msg")
        assert msg.attachments[0].data == b"\x5a" * (1 << 20)
        msg.to_eml()
