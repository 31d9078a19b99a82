"""Each kind of property value as Python gives it, on typed.msg of the
fixture writer (tests/python/write_fixtures.cpp)."""

import datetime
import decimal
import math
import uuid

import kivmsg

UTC = datetime.timezone.utc
PUBLIC_STRINGS = "00020329-0000-0000-c000-000000000046"


def test_values_take_the_type_they_are_stored_as(fixtures):
    msg = kivmsg.open(fixtures / "typed.msg")

    def value(pid):
        return msg.property(pid).value

    # 100 ns ticks, cut to the microsecond.
    assert msg.sent == datetime.datetime(2001, 2, 3, 4, 5, 6, 789012, tzinfo=UTC)
    assert msg.received == datetime.datetime(1600, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)
    assert msg.created is None  # past what a datetime holds
    assert msg.property(0x3007).value is None
    assert value(0x6000) == decimal.Decimal("12.3456")
    assert value(0x6001) == datetime.datetime(2000, 1, 1, 12, tzinfo=UTC)
    assert value(0x6002) is None  # NaN days
    assert value(0x6003) is True
    assert value(0x6004) == 0x80004005
    assert value(0x6005) == -1
    assert value(0x6006) == 0.25
    assert value(0x6007) == uuid.UUID(PUBLIC_STRINGS)
    assert value(0x6008) == ["ab", "c"]
    assert value(0x6009) == b"\x00\x01\x02\xff"
    names = {p.id: (p.type_name, p.name) for p in msg.properties}
    assert names[0x6005] == ("Integer16", None)
    assert names[0x6008] == ("MultipleString", None)


def test_named_properties_carry_their_names(fixtures):
    msg = kivmsg.open(fixtures / "typed.msg")
    by_lid = msg.property(0x8000)
    assert (by_lid.value, by_lid.named.lid, by_lid.named.string) == (7, 0x1234, None)
    assert (by_lid.named.set, by_lid.named.set_name) == (PUBLIC_STRINGS, "PS_PUBLIC_STRINGS")
    by_name = msg.named_property(PUBLIC_STRINGS, "Colour")
    assert (by_name.id, by_name.value, by_name.named.lid) == (0x8001, "green", None)
    assert msg.named_property(PUBLIC_STRINGS, 0x1234).value == 7
    assert msg.named_property(PUBLIC_STRINGS, 0x9999) is None
    assert msg.property(0x0037).named is None


def test_recipients_and_attachments(fixtures):
    msg = kivmsg.open(fixtures / "typed.msg")
    [r] = msg.recipients
    assert (r.type, r.address.name) == (kivmsg.RecipientType.BCC, "Hidden Reader")
    [a] = msg.attachments
    assert (a.file_name, a.method, a.message) == ("data.bin", 1, None)
    assert a.data == b"Z" * 5000
    assert a.read(4990, 100) == b"Z" * 10
    assert msg.kind == kivmsg.ItemKind.MAIL
    assert msg.warnings == []
