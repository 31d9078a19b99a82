"""Reads a compound file with olefile, strictly, checks that every child
tree of its directory is a sound red-black tree in the format's name order,
and lists its streams: path, size, SHA-256 of the bytes.

    python3 cfb_check.py FILE   (exit 1 on any defect)
"""

import hashlib
import sys

import olefile

NO_ENTRY = 0xFFFFFFFF
RED, BLACK = 0, 1


def order_key(name):
    return (len(name), name.upper())


def red_black_problems(ole):
    """What is wrong with the child trees of the directory, in words."""
    problems = []
    entries = ole.direntries

    def walk(sid, low, high, seen):
        """The black height under `sid`; names must lie between low and
        high."""
        if sid == NO_ENTRY:
            return 1
        if sid in seen or sid >= len(entries) or entries[sid] is None:
            problems.append('entry %d linked twice or missing' % sid)
            return 1
        seen.add(sid)
        e = entries[sid]
        key = order_key(e.name)
        if (low and key <= low) or (high and key >= high):
            problems.append('%r out of order' % e.name)
        for child in (e.sid_left, e.sid_right):
            if (e.color == RED and child != NO_ENTRY and child < len(entries)
                    and entries[child] is not None
                    and entries[child].color == RED):
                problems.append('red %r under red %r' %
                                (entries[child].name, e.name))
        left = walk(e.sid_left, low, key, seen)
        right = walk(e.sid_right, key, high, seen)
        if left != right:
            problems.append('black heights differ under %r' % e.name)
        return left + (1 if e.color == BLACK else 0)

    for e in entries:
        if e is not None and e.entry_type in (olefile.STGTY_STORAGE,
                                              olefile.STGTY_ROOT):
            if (e.sid_child != NO_ENTRY
                    and entries[e.sid_child].color != BLACK):
                problems.append('red root under %r' % e.name)
            walk(e.sid_child, None, None, set())
    return problems


def main():
    ole = olefile.OleFileIO(sys.argv[1],
                            raise_defects=olefile.DEFECT_INCORRECT)
    problems = red_black_problems(ole)
    for problem in problems:
        print(problem)
    for path in sorted(ole.listdir()):
        data = ole.openstream(path).read()
        print('/' + '/'.join(path), len(data),
              hashlib.sha256(data).hexdigest())
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
