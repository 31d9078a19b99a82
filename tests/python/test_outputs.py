"""One message, one answer: each way a message gives its bodies, its date
and who it is from, run through every output (the tool's show, json,
html, eml and body in each form; the module's to_dict, to_html and
to_eml), which must give the same body, date, From and warnings. The MIME
is read back by Python's email package."""

import email
import email.policy
import email.utils
import html
import json
import os
import subprocess
import warnings
from datetime import datetime

import pytest

import kivmsg

CRC = "property 10090102: the RTF body is damaged (CRC does not match its contents)"
CUT = "property 10090102: the RTF body is damaged (cut off before the size its header gives)"
ANN = ("Ann Lee", "ann@example.com")
BOB = ("Bob Boss", "bob@example.com")

# name: text body and its source, a word the HTML body holds (None: it has
# none), the date's source, From and On behalf, the warning.
CASES = {
    "text": ("Plain words", "stored", None, None, None, None, None),
    "html": ("Only HTML words", "storedHtml", "<b>HTML</b>", None, None, None, None),
    "rtf-text": ("Rtf text words", "rtfText", None, None, None, None, None),
    "rtf-html": ("Rtf html words", "rtfHtml", "<p>Rtf html words</p>", None, None, None, None),
    "rtf-own": ("Rendered words", "rtfRendered", "Rendered", None, None, None, None),
    "rtf-crc": ("Rtf text words", "rtfText", None, None, None, None, CRC),
    "rtf-cut": ("Rtf text wo", "rtfText", None, None, None, None, CUT),
    "html-1251": ("Привет words", "storedHtml", "Привет", None, None, None, None),
    "none": ("", None, None, None, None, None, None),
    "date-sent": ("Dated", "stored", None, "sent", None, None, None),
    "date-received": ("Dated", "stored", None, "received", None, None, None),
    "date-created": ("Dated", "stored", None, "created", None, None, None),
    "date-headers": ("Dated", "stored", None, "headers", None, None, None),
    "from-sender": ("From", "stored", None, None, ANN, None, None),
    "from-representing": ("From", "stored", None, None, BOB, None, None),
    "from-both": ("From", "stored", None, None, ANN, BOB, None),
}

# Where each HTML body comes from; a message not named has none. The HTML
# converted from RTF is the converter's: only its words are held to.
HTML_SOURCES = {"html": "stored", "html-1251": "stored", "rtf-html": "rtfHtml", "rtf-own": "rtfConverted"}


def tool(*args):
    return subprocess.run([os.environ["KIVMSG_TOOL"], *args], capture_output=True, check=False)


def lines_end(text):
    return text.replace("\r\n", "\n").rstrip("\n")


def warned(run, path):
    """The warnings of a run's standard error, as "WHERE: WHAT"."""
    prefix = f"kivmsg: warning: {path}: "
    return [line[len(prefix):] for line in run.stderr.decode().splitlines() if line.startswith(prefix)]


def mime_parts(data):
    """The message's headers that name a date or a party, and each part's
    type and content."""
    mime = email.message_from_bytes(data, policy=email.policy.default)
    parts = [(p.get_content_type(), lines_end(p.get_content())) for p in mime.walk() if not p.is_multipart()]
    return mime, dict(parts)


def header_line(text, label):
    """The value of a `show` header line, None where there is none."""
    for line in text.splitlines():
        if line.startswith(label):
            return line[len(label):].strip()
    return None


@pytest.mark.parametrize("name", sorted(CASES))
def test_every_output_gives_the_same_body_date_sender_and_warnings(fixtures, name):
    text, source, html_word, date_from, sender, behalf, warning = CASES[name]
    path = str(fixtures / f"{name}.msg")
    json_run = tool("json", path)
    record = kivmsg.record(path)
    assert record == kivmsg.open(path).to_dict()

    # The record itself: what every other output is held to.
    assert record["bodySource"] == source
    assert text in record["body"] and (text or not record["body"])
    assert (html_word is None) == (record["htmlBody"] == "")
    if html_word:
        assert html_word in record["htmlBody"]
    assert record["htmlBodySource"] == HTML_SOURCES.get(name)
    assert record["dateFrom"] == date_from
    said = [f'{w["where"]}: {w["what"]}' for w in record["warnings"]]
    assert [s.startswith("/: " + warning) for s in said] == ([True] if warning else [])
    assert [w["kind"] for w in record["warnings"]] == (["rtf-damaged"] if warning else [])

    runs = {
        "json": json_run,
        "show": tool("show", path),
        "html": tool("html", path),
        "eml": tool("eml", path),
        "body": tool("body", path),
        "body --text": tool("body", "--text", path),
        "body --html": tool("body", "--html", path),
    }
    for form, run in runs.items():
        missing = (form == "body --text" and source is None) or (form == "body --html" and html_word is None)
        assert warned(run, path) == said, form
        assert run.returncode == (1 if said or missing else 0), (form, run.stderr)
    assert json.loads(json_run.stdout) == record
    assert runs["body"].stdout.decode() == record["body"]
    assert runs["body --text"].stdout.decode() == record["body"]
    assert runs["body --html"].stdout.decode() == record["htmlBody"]

    shown = runs["show"].stdout.decode()
    assert lines_end(record["body"] or "(no body)") in shown.replace("\r\n", "\n")
    page = runs["html"].stdout.decode()
    # The HTML body where there is one (framed as made safe), else the text.
    assert (html_word or html.escape(text)) in page
    assert ("<iframe" in page) == (html_word is not None)

    date = None
    if record["date"]:
        date = datetime.fromisoformat(record["date"].replace("Z", "+00:00"))
        readable = date.strftime("%Y-%m-%d %H:%M:%S UTC")
        assert header_line(shown, "Date:") == readable
        assert readable in page
    else:
        assert header_line(shown, "Date:") is None

    def party(p):
        return f'"{p[0]}" <{p[1]}>' if p else ""

    assert header_line(shown, "From:") == party(sender)
    assert header_line(shown, "On behalf:") == (party(behalf) if behalf else None)
    for p in filter(None, (sender, behalf)):
        assert html.escape(party(p), quote=False) in page

    mime, parts = mime_parts(runs["eml"].stdout)
    assert parts.get("text/plain", "") == lines_end(record["body"])
    assert parts.get("text/html", "") == lines_end(record["htmlBody"])
    both = record["body"] != "" and record["htmlBody"] != ""
    assert (mime.get_content_type() == "multipart/alternative") == both
    if date:
        assert email.utils.parsedate_to_datetime(mime["Date"]) == date
    else:
        assert mime["Date"] is None
    author = behalf or sender
    assert (mime["From"].addresses[0].addr_spec if author else None) == (author[1] if author else None)
    assert (mime["Sender"].addresses[0].addr_spec if mime["Sender"] else None) == (sender[1] if behalf else None)

    # The module's page and MIME, by the same code, with the same warnings.
    msg = kivmsg.open(path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert msg.to_html() == page
        eml = msg.to_eml()
    assert [str(w.message) for w in caught] == [f"{path}: {s}" for s in said] * 2
    assert all(w.category is kivmsg.DamageWarning for w in caught)
    # Each with the kind and place the record gives it.
    assert [kivmsg.Damage(w.message.kind, w.message.where, w.message.what) for w in caught] == [
        kivmsg.Damage(**w) for w in record["warnings"]
    ] * 2
    module_mime, module_parts = mime_parts(eml)
    assert module_parts == parts
    assert [module_mime[h] for h in ("Date", "From", "Sender")] == [mime[h] for h in ("Date", "From", "Sender")]


@pytest.mark.parametrize("name", ["rtf-own", "rtf-text", "rtf-html", "text"])
def test_keep_rtf_attaches_the_rtf_a_body_is_converted_from(fixtures, name):
    def leaves(data):
        mime = email.message_from_bytes(data, policy=email.policy.default)
        return [(p.get_content_type(), p.get_filename(), p.get_payload(decode=True)) for p in mime.walk()
                if not p.is_multipart()]

    path = str(fixtures / f"{name}.msg")
    msg = kivmsg.open(path)
    kept = leaves(msg.to_eml(keep_rtf=True))
    run = tool("eml", "--keep-rtf", path)
    assert run.returncode == 0 and leaves(run.stdout) == kept
    rtf = [leaf for leaf in kept if leaf[0] == "application/rtf"]
    assert kept[:len(kept) - len(rtf)] == leaves(msg.to_eml())
    assert rtf == ([("application/rtf", "body.rtf", tool("body", "--rtf", path).stdout)] if name == "rtf-own" else [])
