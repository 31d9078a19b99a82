"""Reads each .msg that extract --embedded=msg wrote with olefile, strictly,
and sets its streams beside those of the embedded message's storage in the
file it came from (read with olefile too): the same streams with the same
bytes, the property stream with the top-level header in place of the
embedded one (and an inherited message code page as its first entry), and
the outer file's named-property map; its directory's
trees sound red-black trees.

    python3 olefile_check.py MANIFEST   (lines: ORIGINAL<TAB>STORAGE<TAB>WRITTEN;
                                         prints each disagreement; exit 1 if any)
"""

import os
import sys

import olefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cfb_check import red_black_problems  # noqa: E402

NAME_MAP = '__nameid_version1.0'
PROPERTIES = '__properties_version1.0'


def streams(ole, prefix):
    found = {}
    for path in ole.listdir(streams=True, storages=False):
        if path[:len(prefix)] == prefix:
            found['/'.join(path[len(prefix):])] = ole.openstream(path).read()
    return found


def check(original, storage, written, problems):
    def say(text):
        problems.append('%s: %s' % (written, text))

    try:
        out = olefile.OleFileIO(written, raise_defects=olefile.DEFECT_INCORRECT)
    except Exception as error:  # noqa: BLE001 - any defect fails the file
        say('olefile refuses it: %r' % error)
        return
    for problem in red_black_problems(out):
        say(problem)
    source = olefile.OleFileIO(original)
    expected = streams(source, storage.split('/'))
    if not any(p.split('/')[0] == NAME_MAP for p in expected):
        for path, data in streams(source, [NAME_MAP]).items():
            expected[NAME_MAP + '/' + path] = data
    got = streams(out, [])
    if out.root.name != 'Root Entry':
        say('root named %r' % out.root.name)
    if sorted(got) != sorted(expected):
        say('streams differ: extra %s, missing %s' % (
            sorted(set(got) - set(expected)),
            sorted(set(expected) - set(got))))
    for path in sorted(set(got) & set(expected)):
        if path == PROPERTIES:
            # An embedded message that read its 8-bit texts in its parent's
            # code page gets that page as its own first entry.
            entries = got[path][32:]
            if entries[:4] == b'\x03\x00\xfd\x3f':
                entries = entries[16:]
            if len(got[path]) < 32 or entries != expected[path][24:]:
                say('property stream not the embedded one under a 32-byte '
                    'header')
        elif got[path] != expected[path]:
            say('bytes of %s differ' % path)


def main():
    problems = []
    count = 0
    with open(sys.argv[1], encoding='utf-8') as manifest:
        for line in manifest:
            original, storage, written = line.rstrip('\n').split('\t')
            check(original, storage, written, problems)
            count += 1
    for problem in problems:
        print(problem)
    print('%d files checked' % count)
    return 1 if problems or count == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
