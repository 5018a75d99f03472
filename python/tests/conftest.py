"""What the tests of the Python module share: the independent PLY writer and
reader of tests/reader, its table of layouts, and the example scripts."""

import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
READER = ROOT / "tests" / "reader"
EXAMPLES = ROOT / "examples"

for folder in (READER, EXAMPLES):
    sys.path.insert(0, str(folder))

from check_conversion import ORDERS, OTHER, SEED, expected_header  # noqa: E402
from conversion_cases import build_cases  # noqa: E402
from ply_writer import body_bytes, header_bytes  # noqa: E402


class Sample:
    """One generated file: its bytes and what flipping its byte order gives."""

    def __init__(self, case, order):
        self.case = case
        self.order = order
        self.name = f"{case.stem}{'b' if order == '>' else 'l'}"
        if case.kind == "ascii":
            self.data = self.flipped = case.text
            return
        self.header = header = header_bytes(case.elements, order,
                                            ["made for the byte order check"], case.line_end,
                                            edit=case.header_edit)
        body, slots = body_bytes(case.elements, order)
        other, _ = body_bytes(case.elements, OTHER[order])
        if case.kind == "short":
            _, end = _cut(case, slots)
            self.data, self.flipped = header + body[:end], None
        else:
            self.data = header + body + case.trailing
            self.flipped = expected_header(header, keep_line_end=True) + other + case.trailing

    @property
    def format(self):
        return "ascii" if self.case.kind == "ascii" else ORDERS[self.order]


def _cut(case, slots):
    element, record, prop, item, kept = case.cut
    slot = next(s for s in slots
                if (s.element, s.record, s.prop, s.item) == (element, record, prop, item))
    return slot.start, slot.start + kept


def samples():
    """Every layout of the table in each of its byte orders."""
    return [Sample(case, order) for case in build_cases(SEED) for order in case.orders]


SAMPLES = samples()


def sample_params(kinds):
    return [pytest.param(s, id=s.name) for s in SAMPLES if s.case.kind in kinds]
