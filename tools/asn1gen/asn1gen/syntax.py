"""Abstract syntax of the ASN.1 subset our modules are written in.

The parser produces these records and nothing else reads the module text.
They describe the source as written; naming, representation and code shape
are decided later by the model.
"""

from dataclasses import dataclass, field
from typing import List, Optional, Tuple, Union

MIN = "MIN"
MAX = "MAX"

UNIVERSAL, APPLICATION, CONTEXT, PRIVATE = "UNIVERSAL", "APPLICATION", "CONTEXT", "PRIVATE"


@dataclass
class Range:
    """A value or size range; a single value has lo == hi."""
    lo: Union[int, str]
    hi: Union[int, str]


@dataclass
class Constraint:
    """A union of ranges for the value and one for SIZE, each None when absent.

    Forms we do not check (permitted alphabets, table constraints) are kept
    only as text so that a reader of the model can see them.
    """
    values: Optional[List[Range]] = None
    sizes: Optional[List[Range]] = None
    ignored: List[str] = field(default_factory=list)

    def merged_with(self, other: "Constraint") -> "Constraint":
        return Constraint(
            values=other.values if other.values is not None else self.values,
            sizes=other.sizes if other.sizes is not None else self.sizes,
            ignored=self.ignored + other.ignored,
        )


@dataclass
class Tag:
    cls: str
    number: int
    # "IMPLICIT", "EXPLICIT" or None for the module default.
    mode: Optional[str] = None


@dataclass
class NamedNumber:
    name: str
    value: int


@dataclass
class Type:
    """A type as written: a built-in kind or a reference, with tag and constraint.

    kind is one of BOOLEAN, NULL, INTEGER, ENUMERATED, BIT STRING, OCTET STRING,
    OBJECT IDENTIFIER, SEQUENCE, SET, CHOICE, SEQUENCE OF, SET OF, ANY, a
    character-string or time type name, or REFERENCE.
    """
    kind: str
    tag: Optional[Tag] = None
    constraint: Constraint = field(default_factory=Constraint)
    reference: Optional[str] = None
    components: List["Component"] = field(default_factory=list)
    extensible: bool = False
    named_numbers: List[NamedNumber] = field(default_factory=list)
    element: Optional["Type"] = None
    line: int = 0


@dataclass
class Component:
    name: str
    type: Type
    optional: bool = False
    default: Optional[str] = None


@dataclass
class TypeAssignment:
    name: str
    type: Type
    line: int = 0
    source: str = ""  # the definition as written, comments removed


@dataclass
class OidArc:
    """One arc of an OBJECT IDENTIFIER value: a number, a name(number) or a value reference."""
    number: Optional[int]
    name: Optional[str] = None


@dataclass
class ValueAssignment:
    """An OBJECT IDENTIFIER value: either a list of arcs or another value's name."""
    name: str
    arcs: List[OidArc]
    same_as: Optional[str] = None
    line: int = 0


@dataclass
class Import:
    module: str
    symbols: List[str]


@dataclass
class Module:
    name: str
    tag_default: str  # "EXPLICIT", "IMPLICIT" or "AUTOMATIC"
    imports: List[Import] = field(default_factory=list)
    types: List[TypeAssignment] = field(default_factory=list)
    values: List[ValueAssignment] = field(default_factory=list)
    oid: Optional[Tuple[int, ...]] = None
