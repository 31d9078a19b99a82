"""The module over the real messages: it agrees with `kivmsg json`, bytes
and path give the same message, embedded messages are messages, attachment
data is read when asked for, and what the module hands out stays valid
however long it outlives the message."""

import base64
import gc
import os
import re
import subprocess

import pytest

import kivmsg
from conftest import CORPUS, EXAMPLE, summary, tool_json


def address(a):
    return {"name": a.name, "address": a.address, "addressType": a.address_type, "smtpAddress": a.smtp_address}


TYPE_NAMES = {
    kivmsg.RecipientType.ORIGINATOR: "originator",
    kivmsg.RecipientType.TO: "to",
    kivmsg.RecipientType.CC: "cc",
    kivmsg.RecipientType.BCC: "bcc",
    kivmsg.RecipientType.UNKNOWN: None,
}


def test_the_corpus_agrees_with_the_tool(corpus_files):
    # The model's fields beside the record's keys that are those fields.
    for path, expected in zip(corpus_files, tool_json(corpus_files)):
        msg = kivmsg.open(path)
        got = {
            "messageClass": msg.message_class,
            "subject": msg.subject,
            "from": address(msg.sender),
            "sentRepresenting": address(msg.sent_representing),
            "displayTo": msg.display_to,
            "displayCc": msg.display_cc,
            "displayBcc": msg.display_bcc,
            "recipients": [dict(address(r.address), type=TYPE_NAMES[r.type]) for r in msg.recipients],
            "messageId": msg.internet_message_id,
            "inReplyTo": msg.in_reply_to,
            "conversationTopic": msg.conversation_topic,
            "categories": msg.categories,
            "importance": msg.importance,
            "headers": msg.headers,
            "rtfCompressed": base64.b64encode(msg.rtf_compressed).decode(),
            "codePage": msg.code_page,
            "codePageRecorded": msg.code_page_recorded,
            "codePageFrom": msg.code_page_from,
            "internetCodePage": msg.internet_code_page,
        }
        # A body the tool made out of the RTF body is not the model's.
        if expected["bodySource"] == "stored":
            got["body"] = msg.text_body
        if expected["htmlBodySource"] == "stored":
            got["htmlBody"] = msg.html_body
        assert got == {k: expected[k] for k in got}, path.name
        for field in ("sent", "received", "created", "modified"):
            value = getattr(msg, field)
            written = expected[field]
            assert (value is None) == (written is None), (path.name, field)
            assert value is None or written.startswith(value.strftime("%Y-%m-%dT%H:%M:%S")), (path.name, field)
        attachments = [(a.long_name or a.short_name, a.mime_tag) for a in msg.attachments]
        assert attachments == [(a["fileName"], a["mimeTag"]) for a in expected["attachments"]]


def test_to_dict_is_the_tools_record(corpus_files):
    # Path, bytes and record() alike, with the attachment data and without.
    for options, with_data in (((), False), (("--with-data",), True)):
        for path, expected in zip(corpus_files, tool_json(corpus_files, *options)):
            data = path.read_bytes()
            assert kivmsg.open(path).to_dict(with_data) == expected, path.name
            assert kivmsg.parse(data, str(path)).to_dict(with_data) == expected
            assert kivmsg.record(str(path), with_data=with_data) == expected
            assert kivmsg.record(data=data, name=str(path), with_data=with_data) == expected
    assert expected["schema"] == kivmsg.SCHEMA


def test_to_dict_reads_the_file_it_opened_wherever_the_process_is(tmp_path, monkeypatch):
    path = EXAMPLE
    monkeypatch.chdir(path.parent)
    msg = kivmsg.open(path.name)
    expected = kivmsg.record(path.name, with_data=True)
    monkeypatch.chdir(tmp_path)
    assert msg.to_dict(with_data=True) == expected and expected["ok"]
    assert expected["file"] == path.name and expected["attachments"]


def same_boundaries(eml):
    # MIME boundaries are drawn at random on each conversion.
    for i, b in enumerate(dict.fromkeys(re.findall(rb'boundary="?([^";\r\n]+)', eml))):
        eml = eml.replace(b, b"boundary-%d" % i)
    return eml


def test_to_eml_is_what_the_tool_writes(corpus_files):
    for path in corpus_files:
        run = subprocess.run([os.environ["KIVMSG_TOOL"], "eml", str(path)], capture_output=True, timeout=60)
        assert run.returncode == 0 and b"\r\nMIME-Version: 1.0\r\n" in run.stdout
        assert same_boundaries(kivmsg.open(path).to_eml()) == same_boundaries(run.stdout), path.name


def test_bytes_and_path_give_the_same_message(corpus_files, fixtures):
    damaged = [p for p in sorted(fixtures.glob("damage-*.msg")) if p.stat().st_size]
    for path in corpus_files + [fixtures / "typed.msg"] + damaged:
        try:
            expected = summary(kivmsg.open(path))
        except kivmsg.Error as e:
            with pytest.raises(type(e)) as raised:
                kivmsg.parse(path.read_bytes())
            assert (raised.value.code, str(raised.value)) == (e.code, str(e))
            continue
        data = path.read_bytes()
        for given in (data, bytearray(data), memoryview(data)):
            assert summary(kivmsg.parse(given)) == expected, path.name


def test_an_embedded_messages_dict_is_its_part_of_the_record(corpus_files):
    # To any depth: the keys under its attachment's "message", and its warnings.
    msg = kivmsg.open(CORPUS / "msg" / "HiraokaHyperTools--msgInMsgInMsg.msg")
    nested = msg.to_dict(with_data=True)
    depth = 0
    while True:
        found = [(i, a.message) for i, a in enumerate(msg.attachments) if a.message is not None]
        if not found:
            break
        i, msg = found[0]
        nested = nested["attachments"][i]["message"]
        own = msg.to_dict(with_data=True)
        assert isinstance(own.pop("warnings"), list)
        assert own == nested
        depth += 1
    assert depth == 2


def test_embedded_messages_are_messages_to_any_depth(corpus_files):
    msg = kivmsg.open(CORPUS / "msg" / "HiraokaHyperTools--msgInMsgInMsg.msg")
    depth = 0
    while True:
        inner = [a.message for a in msg.attachments if a.message is not None]
        if not inner:
            break
        assert all(isinstance(m, kivmsg.Message) for m in inner)
        assert all(a.method == 5 for a in msg.attachments if a.message)
        msg = inner[0]
        depth += 1
    assert depth == 2


def test_what_was_handed_out_outlives_the_message(corpus_files):
    # The file is read after everything that led to the attachment is gone.
    path = CORPUS / "msg" / "HiraokaHyperTools--msgInMsg.msg"
    expected = [
        (a.file_name, a.data)
        for a in kivmsg.open(path).attachments[0].message.attachments
    ]
    inner = kivmsg.open(path).attachments[0].message.attachments
    prop = kivmsg.open(path).properties[0]
    gc.collect()
    assert [(a.file_name, a.data) for a in inner] == expected
    assert prop.value is not None or prop.type == 0x000D


def test_attachment_data_is_read_once_and_in_pieces(corpus_files):
    for path in corpus_files:
        for a in kivmsg.open(path).attachments:
            if a.data is None:
                assert a.read(0, 10) == b""
                continue
            assert a.data is a.data
            pieces = b"".join(a.read(o, 1000) for o in range(0, len(a.data), 1000))
            assert pieces == a.data
            assert a.read(len(a.data), 10) == b""
            assert a.read(2**40, 10) == b""


def test_dates_are_aware_and_match_the_stored_property(corpus_files):
    seen = 0
    for path in corpus_files:
        msg = kivmsg.open(path)
        for field, pid in (("sent", 0x0039), ("received", 0x0E06)):
            value = getattr(msg, field)
            if value is None:
                continue
            assert value.tzinfo is not None and value.utcoffset().total_seconds() == 0
            assert value == msg.property(pid, 0x0040).value
            seen += 1
    assert seen > 50


def test_properties_carry_id_type_name_and_value():
    msg = kivmsg.open(EXAMPLE)
    subject = msg.property(0x0037)
    assert (subject.id, subject.name, subject.value) == (0x0037, "PidTagSubject", msg.subject)
    assert subject.type_name in ("String", "String8")
    assert subject.tag == (0x0037 << 16) | subject.type
    assert msg.property(0x0037, 0x0102) is None
    assert [p.tag for p in msg.properties] == sorted(p.tag for p in msg.properties)


def test_paths_may_be_str_bytes_or_pathlike():
    path = EXAMPLE
    subjects = {kivmsg.open(p).subject for p in (path, str(path), os.fsencode(path))}
    assert len(subjects) == 1
