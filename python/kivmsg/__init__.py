"""Messages in the Outlook message file format (.msg), read into Python.

    import kivmsg
    msg = kivmsg.open("mail.msg")          # or kivmsg.parse(data) for bytes
    print(msg.subject, msg.sender.address, msg.sent)
    for a in msg.attachments:
        print(a.file_name, len(a.data or b""))
    msg.to_dict()                          # what `kivmsg json` prints for it
    msg.to_html()                          # the page `kivmsg html` writes

A damaged file still loads: what the damage cost is listed in the warnings
of the object it belongs to (``msg.warnings``, ``attachment.warnings``),
each a :class:`Damage` ``(kind, where, what)``: ``kind`` a name from a
closed list for a program to test (``"bytes-past-end"``, ``"chain-loop"``,
``"size-mismatch"``, ``"rtf-damaged"``, ...: the table in cli/SCHEMA.md),
``where`` the storage it was met in, ``what`` the words.
Damage met reading an attachment's data (bytes missing, read as zeros, as
from a file cut after it was opened), a damaged RTF body that
``to_html()`` or ``to_eml()`` derives a body from, and pictures that the
HTML they convert from RTF leaves out, are also raised as a
:class:`DamageWarning` (with ``kind``, ``where`` and ``what`` as its
attributes) from the line that met it, which
``warnings.simplefilter("error", kivmsg.DamageWarning)`` makes an exception. A
file that does not open as a message file at all raises a subclass of
:class:`Error`. Parsing runs without the GIL, so threads parse files in
parallel. A message keeps its file open while it, or anything taken from it,
is alive: attachment data is read from the file when first asked for.
"""

import enum
import os

from ._kivmsg import (
    Address,
    Appointment,
    Attachment,
    Contact,
    ContactEmail,
    ContactPhone,
    Damage,
    DamageWarning,
    ItemKind,
    Journal,
    Message,
    Note,
    Property,
    PropertyName,
    Recipient,
    RecipientType,
    RtfResult,
    SCHEMA,
    Task,
    _failure_record,
    _load,
    _load_bytes,
    _record_of_bytes,
    _record_of_path,
)

__all__ = [
    "open",
    "parse",
    "record",
    "SCHEMA",
    "Error",
    "CannotOpenError",
    "BadSignatureError",
    "BadHeaderError",
    "Damage",
    "DamageWarning",
    "Result",
    "Address",
    "Appointment",
    "Attachment",
    "Contact",
    "ContactEmail",
    "ContactPhone",
    "ItemKind",
    "Journal",
    "Message",
    "Note",
    "Property",
    "PropertyName",
    "Recipient",
    "RecipientType",
    "RtfResult",
    "Task",
]


class Result(enum.IntEnum):
    """Why a file did not open, as the compound-file reader says it."""

    SUCCESS = 0
    CANNOT_OPEN = 1  # missing, unreadable, a folder
    BAD_SIGNATURE = 2  # not a compound file
    BAD_HEADER = 3  # a compound file whose header does not hold together


class Error(Exception):
    """A file that could not be read as a message file.

    ``code`` is the :class:`Result`, ``code_name`` its name as ``kivmsg
    json`` writes it ("CannotOpen"), ``path`` the file (None for bytes).
    """

    def __init__(self, code, code_name, message, path=None):
        super().__init__(message)
        self.code = Result(code)
        self.code_name = code_name
        self.path = path


class CannotOpenError(Error):
    pass


class BadSignatureError(Error):
    pass


class BadHeaderError(Error):
    pass


_errors = {
    Result.CANNOT_OPEN: CannotOpenError,
    Result.BAD_SIGNATURE: BadSignatureError,
    Result.BAD_HEADER: BadHeaderError,
}


def _message_or_raise(loaded, path):
    code, code_name, reason, message = loaded
    if message is None:
        raise _errors.get(code, Error)(code, code_name, reason, path)
    return message


def _path(path):
    given = os.fsencode(path)
    if b"\0" in given:
        raise ValueError("embedded null byte in the path")  # as open() says
    return given


def open(path):
    """The message in the file at ``path`` (str, bytes or os.PathLike)."""
    given = _path(path)
    return _message_or_raise(_load(given), os.fsdecode(path))


def parse(data, name=None):
    """The message in ``data``, the bytes of a file (bytes, bytearray,
    memoryview). ``name`` is what the record of ``to_dict()`` gives as its
    file ("" when None)."""
    if not isinstance(data, bytes):
        data = bytes(data)  # a copy that nothing can change while we read
    label = b"" if name is None else os.fsencode(name)
    return _message_or_raise(_load_bytes(data, label), None)


def record(path=None, *, data=None, name=None, with_data=False):
    """What ``kivmsg json`` prints for a file, as a dict, without raising
    for a file that does not open (its record then has ``ok`` False and an
    ``error``): the file at ``path``, or the bytes of one as ``data``,
    ``name`` then being the record's file ("" when None). ``with_data``:
    attachment bytes in base64, as ``--with-data``."""
    if (path is None) == (data is None):
        raise TypeError("record() takes a path or data=, not both")
    if data is not None:
        label = b"" if name is None else os.fsencode(name)
        return _record_of_bytes(bytes(data), label, with_data)
    given = _path(path)
    return _record_of_path(given, given, with_data)


def _failure(name, code, message):
    """The record the tool gives a file it could not read, for failures
    met outside the reader (``code`` such as "OutOfMemory")."""
    return _failure_record(os.fsencode(name), code, message)
