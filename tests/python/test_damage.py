"""Damaged and foreign files: those that do not open raise the Error
subclass of their result code, the code `kivmsg json` names; those that
open give everything they hold without an exception."""

import warnings

import pytest

import kivmsg
from conftest import EXAMPLE, summary, tool_json

ERRORS = {
    1: kivmsg.CannotOpenError,
    2: kivmsg.BadSignatureError,
    3: kivmsg.BadHeaderError,
}


def outcome(path):
    """'ok', or the error's code name, after reading everything there is."""
    try:
        msg = kivmsg.open(path)
    except kivmsg.Error as e:
        assert type(e) is ERRORS[e.code]
        assert e.path == str(path) and e.code_name in str(e)
        return e.code_name
    summary(msg)
    return "ok"


def tool_outcomes(paths):
    return [j["error"]["code"] if not j["ok"] else "ok" for j in tool_json(paths)]


def test_each_damage_case_opens_or_raises_as_the_tool_says(fixtures):
    cases = [line.split("\t") for line in (fixtures / "damage.tsv").read_text().splitlines()]
    assert len(cases) > 20
    paths = [fixtures / name for name, _, _ in cases]
    for (name, result, what), path, expected in zip(cases, paths, tool_outcomes(paths)):
        got = outcome(path)
        assert got == expected, what
        assert (got == "ok") == (result == "0"), what


@pytest.mark.parametrize(
    "name, content, code",
    [
        ("missing.msg", None, "CannotOpen"),
        ("folder.msg", "folder", "CannotOpen"),
        ("empty.msg", b"", "BadSignature"),
        ("text.msg", b"From: a@b\r\n\r\nHello\r\n" * 40, "BadSignature"),
        ("header.msg", bytes.fromhex("d0cf11e0a1b11ae1") + b"\xff" * 504, "BadHeader"),
    ],
)
def test_what_is_no_message_file_raises(tmp_path, name, content, code):
    path = tmp_path / name
    if content == "folder":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    assert outcome(path) == code
    assert tool_outcomes([path]) == [code]
    with pytest.raises(kivmsg.Error) as raised:
        kivmsg.open(path)
    assert raised.value.code == kivmsg.Result[
        {"CannotOpen": "CANNOT_OPEN", "BadSignature": "BAD_SIGNATURE", "BadHeader": "BAD_HEADER"}[code]
    ]


def test_a_path_with_a_null_byte_is_refused(tmp_path):
    # Else the file opened would be the one named by the part before it.
    (tmp_path / "a").write_bytes(b"")
    for call in (kivmsg.open, kivmsg.record):
        with pytest.raises(ValueError):
            call(str(tmp_path / "a") + "\0b")


def test_a_file_cut_anywhere_fails_as_the_tool_fails(tmp_path):
    whole = EXAMPLE.read_bytes()
    paths = []
    for length in sorted({0, 7, 8, 511, 512, 513, 4096} | set(range(0, len(whole), len(whole) // 23))):
        path = tmp_path / f"cut-{length}.msg"
        path.write_bytes(whole[:length])
        paths.append(path)
    assert [outcome(p) for p in paths] == tool_outcomes(paths)


def damages(msg):
    """The warnings of a message's objects, embedded messages' included."""
    found = list(msg.warnings)
    for r in msg.recipients:
        found += r.warnings
    for a in msg.attachments:
        found += a.warnings
        if a.message is not None:
            found += damages(a.message)
    return found


def test_warnings_carry_the_kind_and_place_the_record_gives_them(fixtures):
    cases = [line.split("\t") for line in (fixtures / "damage.tsv").read_text().splitlines()]
    kinds = set()
    places = set()
    for name, result, what in cases:
        if result != "0":
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", kivmsg.DamageWarning)
            msg = kivmsg.open(fixtures / name)
            summary(msg)  # reads every attachment's data
            record = msg.to_dict(with_data=True)
        found = damages(msg)
        assert all(isinstance(w, kivmsg.Damage) for w in found), what
        # The record adds what deriving a body met, which no object holds.
        recorded = [kivmsg.Damage(**w) for w in record["warnings"] if w["kind"] != "rtf-damaged"]
        assert sorted(found) == sorted(recorded), what
        kinds.update(w.kind for w in found)
        places.update(w.where for w in found)
    assert {"bytes-past-end", "chain-loop", "claim-beyond-file", "limit-reached"} <= kinds
    assert any(p.startswith("/__recip_version1.0_#") for p in places), places


def test_an_embedded_messages_warnings_are_said_at_its_storage(fixtures):
    msg = kivmsg.open(fixtures / "embedded-damage.msg")
    inner = msg.attachments[0].message
    where = "/__attach_version1.0_#00000000/__substg1.0_3701000D"
    assert [(w.kind, w.where) for w in inner.warnings] == [("malformed-value", where)]
    (recipient,) = inner.recipients
    assert [(w.kind, w.where) for w in recipient.warnings] == [
        ("size-mismatch", where + "/__recip_version1.0_#00000000")
    ]
    # Its dict says them where the file's record does.
    for m in (msg, inner):
        assert [kivmsg.Damage(**w) for w in m.to_dict()["warnings"]] == damages(m)


def test_a_picture_left_out_is_listed_but_raises_no_damage_warning(fixtures):
    msg = kivmsg.open(fixtures / "rtf-picture.msg")
    with warnings.catch_warnings():
        warnings.simplefilter("error", kivmsg.DamageWarning)
        page = msg.to_html()
        record = msg.to_dict()
    assert "picture left out" in page
    assert [w["kind"] for w in record["warnings"]] == ["rtf-picture-left-out"]
