"""Threads parse at once (the GIL is let go while a file is parsed and
attachment data is read) and get what one thread gets."""

import concurrent.futures

import kivmsg
from conftest import EXAMPLE, summary


def test_threads_parse_in_parallel_with_the_same_results(fixtures):
    files = [EXAMPLE, fixtures / "typed.msg"]
    expected = {p: summary(kivmsg.open(p)) for p in files}
    records = {p: kivmsg.record(str(p)) for p in files}
    work = files * 64

    def parse(i_path):
        i, path = i_path
        # Half the files by path, half from their bytes; and the tool's record.
        msg = kivmsg.open(path) if i % 2 else kivmsg.parse(path.read_bytes(), str(path))
        return summary(msg), msg.to_dict()

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        got = list(pool.map(parse, enumerate(work)))
    assert got == [(expected[p], records[p]) for p in work]


def test_threads_share_one_message():
    # Attachment data of one file is read from several threads at once.
    msg = kivmsg.open(EXAMPLE)
    expected = [a.read(0, 1 << 30) for a in msg.attachments]
    assert expected and all(expected)
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        got = list(pool.map(lambda i: [a.read(0, 1 << 30) for a in msg.attachments], range(32)))
    assert all(g == expected for g in got)
