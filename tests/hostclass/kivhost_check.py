#!/usr/bin/env python3
"""Runs the kivhost program as a user would and checks what it prints and
its exit status: usage errors, a file that cannot be parsed, and every real
message of the corpus, each with a new instance and all with one instance,
against the recorded expectations (compared as JSON, without "streams").

With --same-as, a second kivhost (the Linux one, run directly on the plain
paths) prints the same lines byte for byte over the corpus as the one under
test; --windows-paths hands the one under test the paths a Windows host
would pass (drive Z:, backslashes), as Wine maps them.

usage: kivhost_check.py --kivhost PATH --corpus DIR [--launcher CMD]...
                        [--windows-paths] [--same-as OTHER_KIVHOST]
Exits 0 when every check passes, 1 otherwise, 77 when there is no corpus.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile


def run(command, files, extra=()):
    process = subprocess.run(command + list(extra) + list(files),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    return process.returncode, process.stdout


def records(output):
    return [json.loads(line) for line in output.decode('utf-8').splitlines()
            if line]


def digest(data):
    return {'len': len(data), 'sha256': hashlib.sha256(data).hexdigest()}


def windows_path(path):
    return 'Z:' + path.replace('/', '\\')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--kivhost', required=True)
    parser.add_argument('--corpus', required=True)
    parser.add_argument('--launcher', action='append', default=[])
    parser.add_argument('--windows-paths', action='store_true')
    parser.add_argument('--same-as')
    args = parser.parse_args()
    command = args.launcher + [args.kivhost]
    failures = []

    def check(what, condition, detail=''):
        if not condition:
            failures.append(what + (': ' + detail if detail else ''))

    status, _ = run(command, [])
    check('no files is a usage error', status == 2, 'exit %d' % status)
    status, _ = run(command, ['x.msg'], ['--no-such-option'])
    check('an unknown option is a usage error', status == 2, 'exit %d' % status)

    with tempfile.TemporaryDirectory() as folder:
        missing = os.path.join(folder, 'missing.msg')
        status, output = run(command, [missing])
        lines = records(output)
        check('a missing file gives exit 1', status == 1, 'exit %d' % status)
        check('one line for a missing file', len(lines) == 1, str(lines))
        if lines:
            line = lines[0]
            check('missing: file is the base name',
                  line.get('file') == 'missing.msg', str(line.get('file')))
            check('missing: result 0', line.get('result') == 0)
            status_digest = digest(('Error on file ' + missing).encode())
            check('missing: mStatus', line.get('mStatus') == status_digest,
                  str(line.get('mStatus')))
            check('missing: no subject', line.get('mSubject') is None)

    expected_path = os.path.join(args.corpus, 'expected.jsonl')
    folder = os.path.join(args.corpus, 'msg')
    if not os.path.isfile(expected_path) or not os.path.isdir(folder):
        print('no corpus at %s' % args.corpus)
        return 77 if not failures else 1
    expected = []
    with open(expected_path, encoding='utf-8') as lines:
        for text in lines:
            if text.strip():
                record = json.loads(text)
                record.pop('streams', None)
                expected.append(record)
    names = sorted(os.listdir(folder), key=lambda n: n.encode())
    paths = [os.path.join(folder, name) for name in names]
    given = [windows_path(p) for p in paths] if args.windows_paths else paths

    first_output = None
    for mode, extra in (('a new instance per file', []),
                        ('one instance for all files', ['--same-instance'])):
        status, output = run(command, given, extra)
        if first_output is None:
            first_output = output
        lines = records(output)
        check(mode + ': exit 0', status == 0, 'exit %d' % status)
        check(mode + ': one line per file', len(lines) == len(expected),
              '%d lines for %d files' % (len(lines), len(expected)))
        for want, got in zip(expected, lines):
            if want != got:
                keys = [k for k in want if want.get(k) != got.get(k)]
                check('%s: %s' % (mode, want['file']), False,
                      'differs in ' + ', '.join(keys))
            elif list(want) != list(got):
                check('%s: %s' % (mode, want['file']), False, 'key order')

    if args.same_as:
        status, other = run([args.same_as], paths)
        check('%s: exit 0' % args.same_as, status == 0, 'exit %d' % status)
        check('%s prints the same bytes' % args.same_as, other == first_output)

    for failure in failures[:50]:
        print('FAILED: ' + failure)
    if len(failures) > 50:
        print('FAILED: ... and %d more' % (len(failures) - 50))
    print('%d checks failed (%d messages)' % (len(failures), len(expected)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
