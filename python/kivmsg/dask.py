"""Many message files at once, on Dask: a bag of the records that
``kivmsg json`` prints, one task per group of files.

    import kivmsg.dask
    bag = kivmsg.dask.read_messages("mail/**/*.msg", fields=["subject"])
    bag.to_dataframe().compute()              # where pandas is there
    kivmsg.dask.write_jsonl(bag, "out/")      # out/part-00000.jsonl, ...

Each file is read by the worker that runs its task: paths must name the same
files there (shared storage), or the bytes are handed over as (name, bytes)
pairs. A file that cannot be read becomes a record with ``ok`` False and an
``error`` ({"code", "message"}), never a failed task. With a
``distributed.Client`` made first, the work runs on its cluster.
"""

import glob
import json
import os

import dask
import dask.bag
from dask.base import tokenize

from . import _failure, record

__all__ = ["read_messages", "write_jsonl", "expand"]


def expand(paths_or_globs):
    """The files that paths, globs and folders name, in the order given
    (each glob's and folder's files sorted). A folder stands for the
    ``*.msg`` files below it; a glob matches as the shell's would; a path
    that names nothing is kept, so that its record says so; (name, bytes)
    pairs pass through."""
    if isinstance(paths_or_globs, (str, bytes, os.PathLike, tuple)):
        paths_or_globs = [paths_or_globs]
    files = []
    for item in paths_or_globs:
        if isinstance(item, tuple):
            name, data = item
            files.append((os.fsdecode(name), bytes(data)))
            continue
        item = os.fsdecode(item)
        if os.path.isdir(item):
            below = glob.glob(os.path.join(glob.escape(item), "**", "*.msg"), recursive=True)
            files.extend(sorted(p for p in below if not os.path.isdir(p)))
        elif glob.has_magic(item):
            files.extend(sorted(glob.glob(item, recursive=True)))
        else:
            files.append(item)
    return files


def _project(rec, fields):
    # The same keys for every record, failures included, so that the bag
    # makes a dataframe.
    out = {"file": rec["file"], "ok": rec["ok"], "error": rec.get("error")}
    for field in fields:
        out[field] = rec.get(field)
    return out


def _read_group(files, fields, with_data):
    records = []
    for item in files:
        name = item[0] if isinstance(item, tuple) else item
        try:
            if isinstance(item, tuple):
                rec = record(data=item[1], name=name, with_data=with_data)
            else:
                rec = record(item, with_data=with_data)
        except MemoryError:
            rec = _failure(name, "OutOfMemory", "out of memory")
        except Exception as e:  # one file's fault stays that file's
            rec = _failure(name, "InternalError", f"{type(e).__name__}: {e}")
        records.append(rec if fields is None else _project(rec, fields))
    return records


def _frame(records, names):
    import pandas

    # Built column by column, so that an int stays an int beside a None.
    return pandas.DataFrame({n: pandas.Series([r.get(n) for r in records], dtype=object) for n in names})


class MessageBag(dask.bag.Bag):
    """The bag that :func:`read_messages` gives. Its ``to_dataframe()``
    makes every column one of Python objects, as the records hold them
    (None where a failure's record lacks the key), unless given ``meta`` or
    ``columns``: a type guessed from the first task's records would not
    hold the None of a failure met later."""

    def __init__(self, dsk, name, npartitions, fields=None):
        super().__init__(dsk, name, npartitions)
        self.fields = fields

    def to_dataframe(self, meta=None, columns=None, optimize_graph=True):
        if meta is not None or columns is not None:
            return super().to_dataframe(meta, columns, optimize_graph)
        import dask.dataframe

        parts = self.to_delayed(optimize_graph=optimize_graph)
        if self.fields is not None:
            names = ["file", "ok", "error", *self.fields]
        else:
            # The keys of the first task's records, as Dask would take them,
            # and the failure's.
            first = parts[0].compute()
            names = list(dict.fromkeys([k for r in first for k in r] + ["error"]))
        frames = [dask.delayed(_frame)(part, names) for part in parts]
        return dask.dataframe.from_delayed(frames, meta=_frame([], names), verify_meta=False)


def read_messages(paths_or_globs, fields=None, blocksize=100, with_data=False):
    """A Dask bag of the ``kivmsg json`` records of the files (see
    :func:`expand`), in that order: one task per ``blocksize`` files.

    ``fields``: the record keys to keep (``file``, ``ok`` and ``error`` are
    always there, None where a record lacks a key); None keeps whole records
    as the tool prints them. ``with_data``: attachment bytes in base64, as
    ``--with-data``.
    """
    if blocksize < 1:
        raise ValueError("blocksize must be at least 1")
    if isinstance(fields, str):
        fields = [fields]
    fields = None if fields is None else list(fields)
    files = expand(paths_or_globs)
    groups = [files[i : i + blocksize] for i in range(0, len(files), blocksize)] or [[]]
    name = "read-messages-" + tokenize(files, fields, blocksize, with_data)
    dsk = {(name, i): (_read_group, group, fields, with_data) for i, group in enumerate(groups)}
    return MessageBag(dsk, name, len(groups), fields)


def write_jsonl(bag, out_dir, compute=True):
    """Writes the bag's records as JSON Lines, one file per task:
    ``out_dir/part-00000.jsonl`` and on, in the bag's order. Returns the
    file names (or, with compute False, the delayed writes)."""
    os.makedirs(out_dir, exist_ok=True)
    lines = bag.map(json.dumps, ensure_ascii=False, separators=(",", ":"))
    return lines.to_textfiles(
        os.path.join(out_dir, "part-*.jsonl"),
        name_function=lambda i: f"{i:05d}",
        encoding="utf-8",
        last_endline=True,
        compute=compute,
    )
