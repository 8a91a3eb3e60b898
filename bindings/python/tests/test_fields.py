"""Values that do not fit their field are refused before anything is sent, naming the field;
values the library handles itself (an address beyond 99, the limits of each type) go through."""
import math

import pytest

import kestrolan
from kestrolan import ExtendedItem, FieldValueError, Item, Scale

# (what makes the value, the field the error must name)
REFUSED = [
    (lambda: Item(2 ** 32 + 5), "Item.item_code"),
    (lambda: Item(-1), "Item.item_code"),
    (lambda: Item(1, sub_code=2 ** 40), "Item.sub_code"),
    (lambda: Item(1, closing_digit=2 ** 31), "Item.closing_digit"),
    (lambda: Item(1, amount=10 ** 400), "Item.amount"),
    (lambda: Item(1, description="JAM\0ON"), "Item.description"),
    (lambda: Scale("127.0.0.1", master_address=2 ** 32 + 1), "Scale.master_address"),
    (lambda: Scale("127.0.0.1", rx_port=2 ** 32 + 3000), "Scale.rx_port"),
    (lambda: Scale("127.0.0.1", group=-(2 ** 31) - 1), "Scale.group"),
    (lambda: Scale("127.0.0.1\0.2"), "Scale.ip_address"),
    (lambda: ExtendedItem(1, two_digits_e=2 ** 31), "ExtendedItem.two_digits_e"),
    (lambda: ExtendedItem(1, long_text="line one\0line two"), "ExtendedItem.long_text"),
    (lambda: ExtendedItem(1, register_kind="AB"), "ExtendedItem.register_kind"),
    (lambda: kestrolan.registers_send([Scale("127.0.0.1")], ["L1A", "L1B\0C"]), "registers[1]"),
    (lambda: kestrolan.registers_send([Scale("127.0.0.1")], ["L1A"], close_time=2 ** 31),
     "close_time"),
    (lambda: kestrolan.Receiver(2 ** 32 + 3000), "port"),
    (lambda: kestrolan.set_option(kestrolan.Option.CONNECT_TRIES, 2 ** 63), "value"),
    (lambda: kestrolan.set_option(kestrolan.Option.CONNECT_TRIES, 21),
     "Option.CONNECT_TRIES"),
    (lambda: kestrolan.get_option(99), "option"),
]


@pytest.mark.parametrize("make, field", REFUSED)
def test_a_value_that_does_not_fit_is_refused_naming_its_field(make, field):
    with pytest.raises(FieldValueError) as error:
        make()
    assert error.value.field == field
    assert str(error.value).startswith(field + ":")


@pytest.mark.parametrize("make", [lambda: Item("5"), lambda: Item(5.0), lambda: Item(1, amount="1.00")])
def test_a_value_of_the_wrong_type_is_a_type_error(make):
    with pytest.raises(TypeError):
        make()


def test_the_limits_of_each_type_go_through():
    item = Item(2 ** 32 - 1, sub_code=-(2 ** 31), amount=math.inf, closing_digit=2 ** 31 - 1)
    assert (item.item_code, item.sub_code) == (2 ** 32 - 1, -(2 ** 31))
    assert math.isnan(ExtendedItem(1, third_amount=math.nan).third_amount)


def test_a_field_changed_after_it_was_made_is_refused_by_the_send(farm):
    f = farm()
    items = [Item(5), Item(6)]
    items[1].item_code = 2 ** 32 + 5  # would go out as item 5 if ctypes wrapped it
    with pytest.raises(FieldValueError) as error:
        kestrolan.items_send(f.scales(), items)
    assert error.value.field == "items[1].item_code"
    assert f.journal(0) == [] and f.journal(1) == []


def test_an_address_beyond_99_is_the_library_s_to_refuse_for_its_scale_alone(farm):
    f = farm()
    scales = f.scales()
    scales[1].master_address = 100
    result = kestrolan.registers_send(scales, ["L1A"])
    assert result.failed == [scales[1].ip_address]
    assert result.report is not None
    assert [s.outcome for s in result.report.scales] == [kestrolan.Outcome.OK,
                                                         kestrolan.Outcome.INVALID_ADDRESS]
    assert len(f.journal(0)) == 1 and f.journal(1) == []


def test_a_text_outside_the_code_page_names_its_field():
    with pytest.raises(UnicodeEncodeError) as error:
        kestrolan.items_send([Scale("127.0.0.1")], [Item(1, description="Łódź")])
    assert "items[0].description" in str(error.value)


def test_an_option_is_set_read_and_kept_when_refused():
    option = kestrolan.Option.CONNECT_SECONDS
    before = kestrolan.get_option(option)
    try:
        kestrolan.set_option(option, 3)
        assert kestrolan.get_option(option) == 3
        with pytest.raises(FieldValueError):
            kestrolan.set_option(option, 61)
        assert kestrolan.get_option(option) == 3
    finally:
        kestrolan.set_option(option, before)
