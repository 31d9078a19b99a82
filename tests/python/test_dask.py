"""kivmsg.dask on a local cluster of two worker processes: sound and
damaged files give the records `kivmsg json` gives, failures as
records, in order, one task per group; the JSON Lines written are the
tool's lines. Every wait is bounded, so a cluster that does not come up
fails the test instead of hanging it."""

import logging
import os
import subprocess

import pytest

distributed = pytest.importorskip("distributed")
import kivmsg  # noqa: E402
import kivmsg.dask  # noqa: E402
from conftest import EXAMPLE, tool_json  # noqa: E402

WAIT = 60  # seconds, for any one step


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2,
        threads_per_worker=2,
        processes=True,
        dashboard_address=":0",  # any free port: 8787 may be taken
        silence_logs=logging.ERROR,
        timeout=WAIT,
    )
    try:
        with distributed.Client(cluster, timeout=WAIT) as c:
            c.wait_for_workers(2, timeout=WAIT)
            yield c
    finally:
        cluster.close(timeout=WAIT)


@pytest.fixture(scope="module")
def inputs(fixtures):
    """Two sound messages, a few damaged files (some open, some do not) and
    a path that names nothing."""
    damaged = sorted(fixtures.glob("damage-*.msg"))[:12]
    return [str(p) for p in [EXAMPLE, fixtures / "typed.msg"] + damaged] + [str(fixtures / "missing.msg")]


def compute(client, collection):
    futures = client.compute(collection)
    distributed.wait(futures, timeout=WAIT)
    return client.gather(futures)


def test_records_are_the_tools_in_order_one_task_per_group(client, inputs):
    bag = kivmsg.dask.read_messages(inputs, blocksize=10)
    assert bag.npartitions == -(-len(inputs) // 10)
    got = compute(client, bag)
    expected = tool_json(inputs)
    assert got == expected
    codes = {r["error"]["code"] for r in got if not r["ok"]}
    assert {"CannotOpen", "BadSignature"} <= codes


def test_folders_globs_fields_and_a_dataframe(client, fixtures, inputs):
    folder = fixtures
    given = [str(folder), str(folder / "*.msg"), inputs[-1]]
    bag = kivmsg.dask.read_messages(given, fields=["subject", "codePage"], blocksize=25)
    got = compute(client, bag)
    expected = tool_json([str(p) for p in sorted(folder.glob("*.msg"))] * 2 + [inputs[-1]])
    assert [r["file"] for r in got] == [e["file"] for e in expected]
    for r, e in zip(got, expected):
        assert r == {
            "file": e["file"],
            "ok": e["ok"],
            "error": e.get("error"),
            "subject": e.get("subject"),
            "codePage": e.get("codePage"),
        }
    pytest.importorskip("pandas")
    frame = compute(client, bag.to_dataframe())
    assert list(frame.columns) == ["file", "ok", "error", "subject", "codePage"]
    assert frame.to_dict("records") == got


def test_bytes_handed_over_give_the_same_records(client, inputs):
    files = [p for p in inputs if os.path.isfile(p)]
    pairs = [(p, open(p, "rb").read()) for p in files]
    got = compute(client, kivmsg.dask.read_messages(pairs, blocksize=4))
    expected = tool_json(files)
    # A name for bytes is no path to look at: the reason for a file that
    # does not open may be worded apart from the tool's.
    for r, e in zip(got, expected):
        if not e["ok"]:
            assert r["error"]["code"] == e["error"]["code"]
            r["error"] = e["error"]
    assert got == expected


def test_the_jsonl_written_is_what_the_tool_prints(client, inputs, tmp_path):
    bag = kivmsg.dask.read_messages(inputs, blocksize=6)
    compute(client, kivmsg.dask.write_jsonl(bag, tmp_path / "out", compute=False))
    shards = sorted((tmp_path / "out").iterdir())
    assert len(shards) == bag.npartitions
    names = "".join(f"{p}\0" for p in inputs).encode()
    tool = subprocess.run(
        [os.environ["KIVMSG_TOOL"], "json", "--files-from", "-", "-0"],
        input=names,
        capture_output=True,
        timeout=WAIT,
    )
    assert b"".join(s.read_bytes() for s in shards) == tool.stdout


def test_a_fault_outside_the_reader_is_that_files_record():
    records = kivmsg.dask._read_group([("bad", object()), "missing.msg"], ["subject"], False)
    assert [(r["file"], r["ok"], r["error"]["code"]) for r in records] == [
        ("bad", False, "InternalError"),
        ("missing.msg", False, "CannotOpen"),
    ]
    assert records[0]["subject"] is None
