"""Shared by the Python tests: the corpus, the bundled example, the tool,
the fixtures, and a summary of everything a message holds, for comparing
two loads."""

import hashlib
import json
import os
import pathlib
import subprocess

import pytest

CORPUS = pathlib.Path(os.environ.get("KIVMSG_CORPUS_DIR", "../shared/corpus"))
# A sound mail with an attachment, in every clone: for the tests that need
# some message but no real mail.
EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "example.msg"


@pytest.fixture(scope="session")
def corpus_files():
    folder = CORPUS / "msg"
    if not folder.is_dir():
        pytest.skip(f"no corpus at {folder}")
    return sorted(folder.glob("*.msg"))


def pytest_sessionfinish(session, exitstatus):
    """A run in which some test skipped and none failed exits 77, which
    CTest reports as a skip (SKIP_RETURN_CODE); reading the summary line
    for "skipped" instead would hide a failure beside the skip."""
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus == 0 and reporter is not None and reporter.stats.get("skipped"):
        session.exitstatus = 77


def tool_json(files, *options):
    """`kivmsg json` on the files: one object per file, in order."""
    names = "".join(f"{f}\0" for f in files)
    run = subprocess.run(
        [os.environ["KIVMSG_TOOL"], "json", *options, "--files-from", "-", "-0"],
        input=names.encode(),
        capture_output=True,
        check=False,
    )
    assert run.returncode in (0, 1), run.stderr
    lines = run.stdout.decode().splitlines()
    assert len(lines) == len(files)
    return [json.loads(line) for line in lines]


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """The folder that the fixture writer filled."""
    folder = tmp_path_factory.mktemp("fixtures")
    subprocess.run([os.environ["KIVMSG_FIXTURE_WRITER"], str(folder)], check=True)
    return folder


def summary(msg):
    """Everything the message holds, attachment data and embedded messages
    included, as plain values."""

    def properties(holder):
        return [(p.tag, p.name, repr(p.value)) for p in holder.properties]

    def attachment(a):
        data = a.data
        return (
            a.file_name,
            a.method,
            None if data is None else hashlib.sha256(data).hexdigest(),
            properties(a),
            a.warnings,
            None if a.message is None else summary(a.message),
        )

    return (
        msg.subject,
        repr(msg.sent),
        properties(msg),
        [(r.type, r.address.name, properties(r)) for r in msg.recipients],
        [attachment(a) for a in msg.attachments],
        msg.warnings,
    )
