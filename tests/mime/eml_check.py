"""Reads every NAME.eml of a folder with Python's email parser (policy
default) and sets what it finds beside NAME.json, which says what the
message model holds: no defects anywhere (in a header too, but for a
received header kept as it came); subject, From, To, Cc, Date, the bodies
as the model has them; every attachment with its name, type and bytes
(the fields of a message type kept as such), those of embedded messages
inside their message/rfc822 parts; a signed message's entity byte for
byte at the end of the file.

    python3 eml_check.py FOLDER     (prints each disagreement; exit 1 if any)
"""

import base64
import email
import email.parser
import email.policy
import hashlib
import json
import os
import sys


def norm_text(text):
    text = text.replace('\r\n', '\n').replace('\r', '\n')
    return '\n'.join(line.rstrip() for line in text.split('\n')).strip()


def one_line(text):
    return ' '.join(text.split())


def addresses(message, name):
    found = []
    for value in message.get_all(name) or []:
        for address in getattr(value, 'addresses', ()):
            if address.addr_spec and address.addr_spec != '<>':
                found.append(address.addr_spec.lower())
    return found


def defects(message, where, problems):
    for part in message.walk():
        for defect in part.defects:
            problems.append('%s: %s in %s' %
                            (where, type(defect).__name__,
                             part.get_content_type()))
        # A reader takes one of them and drops the other without a defect.
        for name in ('Content-Type', 'Content-Transfer-Encoding',
                     'MIME-Version'):
            if len(part.get_all(name) or []) > 1:
                problems.append('%s: %s twice in %s' %
                                (where, name, part.get_content_type()))


def header_defects(message, received, where, problems):
    """Defects in the headers of the message and of its body's parts, but
    those of a received header kept as it came, and of the parts of
    embedded messages and of message types (their own to check)."""
    def check(part, own):
        for name, value in part.items():
            if not getattr(value, 'defects', None):
                continue
            if own and any(str(v) == str(value)
                           for v in received.get_all(name) or []):
                continue
            problems.append('%s: %s in header %s of %s' %
                            (where, type(value.defects[0]).__name__, name,
                             part.get_content_type()))

    def walk(part, own):
        check(part, own)
        if part.get_content_maintype() == 'message':
            return
        if part.is_multipart():
            for child in part.get_payload():
                walk(child, False)
    walk(message, True)


def message_fields(part):
    """A message type's blocks of fields, as (name, value) lists."""
    return [[(k, str(v)) for k, v in block.items()]
            for block in part.get_payload()]


def leaves(part, out):
    """Attachments in order: (part, inner message or None)."""
    if part.get_content_type() == 'message/rfc822' and \
            part.get('Content-Disposition') is not None:
        out.append((part, part.get_payload(0)))
        return
    if part.get_content_maintype() == 'message' and \
            part.get('Content-Disposition') is not None:
        out.append((part, None))
        return
    if part.is_multipart():
        for child in part.get_payload():
            leaves(child, out)
        return
    if part.get('Content-Disposition') is not None:
        out.append((part, None))


def body(message, subtype):
    for part in message.walk():
        if part.get('Content-Disposition') is not None:
            continue
        if part.get_content_type() == 'message/rfc822':
            return None
        if part.get_content_type() == 'text/' + subtype:
            return part.get_content()
    return None


COUNTS = {'dates': 0, 'attachments': 0, 'embedded messages': 0, 'bodies': 0,
          'signed entities': 0, 'envelopes': 0}


def compare(message, expected, where, problems):
    def differ(what, got, want):
        problems.append('%s: %s: got %r, want %r' % (where, what, got, want))

    if expected['subject']:
        got = one_line(message.get('Subject', ''))
        if got != one_line(expected['subject']):
            differ('subject', got, expected['subject'])
    # The received headers stand as they came where the file keeps them;
    # what they lack comes from the model.
    received = email.parser.Parser(policy=email.policy.default).parsestr(
        expected['headers'] + '\n\n', headersonly=True)
    header_defects(message, received, where, problems)
    for field in ('From', 'To', 'Cc'):
        got = addresses(message, field)
        kept = addresses(received, field)
        # A received field that names someone without an address gives way
        # to the model's.
        if received.get(field) is not None and \
                all('@' in a for a in kept):
            want = kept
        else:
            want = expected[field.lower()]
            want = [want] if isinstance(want, str) and want else want or []
        if [a for a in want if a not in got]:
            differ(field, got, want)
    if received.get('Date') is not None:
        want = received['Date'].datetime
        want = want.timestamp() if want is not None else None
    else:
        want = expected.get('date')
    got = message['Date'].datetime if message.get('Date') is not None else None
    got = got.timestamp() if got is not None else None
    if want is not None:
        COUNTS['dates'] += 1
        if got != want:
            differ('Date', got, want)
    if 'signed' in expected:
        return  # its parts are those of the signed entity, checked as bytes
    if 'envelope' in expected:
        data = message.get_payload(decode=True)
        if message.get_content_type() != 'application/pkcs7-mime' or \
                hashlib.sha256(data).hexdigest() != expected['envelope']:
            differ('envelope', message.get_content_type(), 'as stored')
        COUNTS['envelopes'] += 1
        return
    for subtype in ('plain', 'html'):
        want = expected.get(subtype)
        if want is None:
            continue
        got = body(message, subtype)
        COUNTS['bodies'] += 1
        if got is None or norm_text(got) != norm_text(want):
            differ('text/' + subtype + ' body',
                   None if got is None else got[:60], want[:60])
    got = []
    found = []
    leaves(message, found)
    for part, inner in found:
        entry = {'name': part.get_filename() or ''}
        if inner is not None:
            entry['message'] = inner
        elif part.get_content_maintype() == 'message':
            entry['type'] = part.get_content_type()
            entry['fields'] = message_fields(part)
        else:
            data = part.get_payload(decode=True) or b''
            entry['type'] = part.get_content_type()
            entry['sha256'] = hashlib.sha256(data).hexdigest()
        got.append(entry)
    want = expected['attachments']
    if len(got) != len(want):
        differ('attachments', [g['name'] for g in got],
               [w['name'] for w in want])
        return
    # Related parts come before the others: matched by name and bytes.
    unmatched = list(got)
    for w in want:
        match = None
        for g in unmatched:
            if one_line(g['name']) != one_line(w['name']):
                continue
            if ('message' in w) != ('message' in g):
                continue
            if 'sha256' in w and g.get('sha256') != w['sha256']:
                continue
            if 'data' in w:
                stored = email.message_from_bytes(
                    b'Content-Type: ' + w['type'].encode() + b'\r\n\r\n' +
                    base64.b64decode(w['data']), policy=email.policy.default)
                if g.get('fields') != message_fields(stored):
                    continue
            if 'type' in w and g['type'] != w['type']:
                continue
            match = g
            break
        if match is None:
            differ('attachment', [(g['name'], g.get('type')) for g in unmatched],
                   (w['name'], w.get('type')))
            continue
        unmatched.remove(match)
        COUNTS['embedded messages' if 'message' in w else 'attachments'] += 1
        if 'message' in w:
            compare(match['message'], w['message'],
                    where + ' > ' + (w['name'] or 'embedded'), problems)


def main():
    folder = sys.argv[1]
    problems = []
    checked = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.json'):
            continue
        stem = name[:-5]
        with open(os.path.join(folder, name), encoding='utf-8') as f:
            expected = json.load(f)
        with open(os.path.join(folder, stem + '.eml'), 'rb') as f:
            raw = f.read()
        message = email.message_from_bytes(raw, policy=email.policy.default)
        defects(message, stem, problems)
        if 'signed' in expected:
            size = expected['signed']['size']
            tail = raw[len(raw) - size:]
            if hashlib.sha256(tail).hexdigest() != expected['signed']['sha256']:
                problems.append(stem + ': the signed entity was changed')
            COUNTS['signed entities'] += 1
        compare(message, expected, stem, problems)
        checked += 1
    for p in problems:
        print(p)
    print('%d messages checked (%s), %d disagreements' %
          (checked, ', '.join('%d %s' % (n, what) for what, n in COUNTS.items()),
           len(problems)))
    return 1 if problems or checked == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
