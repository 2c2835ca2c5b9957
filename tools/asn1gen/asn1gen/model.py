"""The model: module text plus annotations resolved into what the emitter writes.

Here the names of generated types are fixed, every type gets its
representation, components get their presence bits and tags, and OBJECT
IDENTIFIER values get their arcs. The emitter makes no decision of its own
beyond formatting.
"""

from dataclasses import dataclass, field
from typing import Dict, List, Optional

from .annotations import Annotations
from .parser import CHARACTER_STRING_TYPES
from .syntax import (
    APPLICATION, CONTEXT, MAX, MIN, PRIVATE, UNIVERSAL,
    Component, Module, Range, Type,
)


class ModelError(Exception):
    pass


UNIVERSAL_TAGS = {
    "BOOLEAN": 1, "INTEGER": 2, "BIT STRING": 3, "OCTET STRING": 4, "NULL": 5,
    "OBJECT IDENTIFIER": 6, "ObjectDescriptor": 7, "ENUMERATED": 10,
    "UTF8String": 12, "SEQUENCE": 16, "SEQUENCE OF": 16, "SET": 17,
    "SET OF": 17, "NumericString": 18, "PrintableString": 19,
    "TeletexString": 20, "T61String": 20, "VideotexString": 21,
    "IA5String": 22, "UTCTime": 23, "GeneralizedTime": 24,
    "GraphicString": 25, "VisibleString": 26, "GeneralString": 27,
    "UniversalString": 28, "BMPString": 30,
}

TAG_CLASS_BITS = {UNIVERSAL: 0x00, APPLICATION: 0x40, CONTEXT: 0x80, PRIVATE: 0xC0}

INT32_MAX = 2**31 - 1
UINT32_MAX = 2**32 - 1

# Shapes: how a value is held in memory and which run-time calls code it.
OCTETS_FIXED = "octets_fixed"   # {numocts; data[cap]}
OCTETS_DYN = "octets_dyn"       # ASN1TDynOctStr
BITS_FIXED = "bits_fixed"       # {numbits; data[(cap+7)/8]}
BITS_DYN = "bits_dyn"           # ASN1TDynBitStr
OID = "oid"                     # ASN1TObjId
INT = "int"                     # int32_t, uint32_t or uint16_t
BIGINT = "bigint"               # text
BOOL = "bool"
NULL = "null"
ENUM = "enum"                   # uint32_t
CHARSTR = "charstr"             # text
OPEN = "open"                   # ASN1TOpenType
TABLE_OPEN = "table_open"       # Asn1TObject: an open type its holder's object set constrains
SEQUENCE = "sequence"
CHOICE = "choice"
LIST = "list"                   # ASN1TPDUSeqOfList of pointers to elements
ALIAS = "alias"

STRUCTURED = {SEQUENCE, CHOICE, LIST}
CONSTRUCTED = {SEQUENCE, LIST}


@dataclass
class ResolvedTag:
    cls: str
    number: int
    explicit: bool

    @property
    def first_octet(self) -> int:
        return TAG_CLASS_BITS[self.cls] + self.number

    def word(self, constructed: bool) -> str:
        cls_bits = {UNIVERSAL: 0, APPLICATION: 1, CONTEXT: 2, PRIVATE: 3}[self.cls]
        value = (cls_bits << 30) | ((1 << 29) if constructed else 0) | self.number
        return f"0x{value:08X}u"


@dataclass
class GenType:
    """A type the code holds and codes; named types get functions of their own."""
    kind: str
    name: Optional[str] = None          # C++ name; None for a plain built-in use
    asn_name: Optional[str] = None
    module: Optional[str] = None
    cap: int = 0                        # capacity of an inline string, octets or bits
    sizes: Optional[List[Range]] = None
    values: Optional[List[Range]] = None
    int_ctype: str = "int32_t"
    enum_values: List = field(default_factory=list)   # ENUMERATED values or INTEGER named numbers
    named_bits: List = field(default_factory=list)
    string_kind: Optional[str] = None   # ASN.1 name of a character-string type
    components: List["GenComponent"] = field(default_factory=list)
    extensible: bool = False
    element: Optional["GenType"] = None
    alias_of: Optional["GenType"] = None
    own_tag: Optional[ResolvedTag] = None
    no_count_limit: bool = False
    universal_tag: int = 0
    holder: Optional["Holder"] = None   # set when an object set constrains one component
    definition: str = ""                # the ASN.1 text of a named type, for the reader
    is_set: bool = False                # SET or SET OF
    array: bool = False                 # a list held as a count and an array
    plain_form: bool = False            # a list some component holds as a bare ASN1TSeqOfList
    alternatives_by_tag: bool = False   # CHOICE alternatives numbered in the order of their tags
    accepted_range: Optional[tuple] = None   # ENUMERATED: every value of (low, high) accepted
    decode_capacity: Optional[int] = None    # bit count a fixed BIT STRING decoder presets
    comment: str = ""                   # the reader's note above the definition in the header
    keeps_received_order: bool = False  # SET OF: a decoded list is written in its received order

    @property
    def base(self) -> "GenType":
        """The type that finally holds the value, through aliases."""
        t = self
        while t.kind == ALIAS:
            t = t.alias_of
        return t

    @property
    def constructed(self) -> bool:
        return self.base.kind in CONSTRUCTED

    @property
    def has_struct(self) -> bool:
        """True when the type has an ASN1T_ structure of its own."""
        return self.kind in (OCTETS_FIXED, BITS_FIXED) or self.kind in STRUCTURED

    @property
    def is_wide_string(self) -> bool:
        return self.kind == CHARSTR and self.string_kind in ("BMPString", "UniversalString")

    @property
    def holds_nothing(self) -> bool:
        """A NULL: no storage, nothing to copy or free."""
        return self.base.kind == NULL

    @property
    def value_type(self) -> str:
        """The C++ type a value of this type is held in."""
        if self.kind == ALIAS:
            return self.alias_of.value_type
        if self.has_struct:
            return f"ASN1T_{self.name}"
        return PRIMITIVE_HOLDERS[self.kind](self)

    @property
    def has_free(self) -> bool:
        """True when the value owns heap parts released one by one."""
        b = self.base
        if b.kind in (OCTETS_DYN, BITS_DYN, OPEN, TABLE_OPEN, LIST):
            return True
        if b.kind == CHARSTR:
            # The characters of BMP and Universal strings go with the heap.
            return not b.is_wide_string
        if b.kind == SEQUENCE:
            return b.extensible or any(c.by_pointer or c.type.has_free for c in b.components)
        if b.kind == CHOICE:
            return any(c.by_pointer or c.type.has_free for c in b.components)
        return False

    @property
    def copy_allocates(self) -> bool:
        """True when a deep copy of the value takes blocks from the heap."""
        b = self.base
        if b.kind in (OCTETS_DYN, BITS_DYN, OPEN, TABLE_OPEN, LIST, CHARSTR, BIGINT):
            return True
        if b.kind in (SEQUENCE, CHOICE):
            return b.extensible or any(c.by_pointer or c.plain_list or c.type.copy_allocates for c in b.components)
        return False

    @property
    def is_narrowable_string(self) -> bool:
        return self.base.kind in (OCTETS_FIXED, OCTETS_DYN, BITS_FIXED, BITS_DYN)


PRIMITIVE_HOLDERS = {
    OCTETS_DYN: lambda t: "ASN1TDynOctStr",
    BITS_DYN: lambda t: "ASN1TDynBitStr",
    OID: lambda t: "ASN1TObjId",
    INT: lambda t: t.int_ctype,
    BIGINT: lambda t: "const char*",
    BOOL: lambda t: "uint8_t",
    NULL: lambda t: "void",
    ENUM: lambda t: "uint32_t",
    CHARSTR: lambda t: {"BMPString": "ASN1T16BitCharStr",
                        "UniversalString": "ASN1T32BitCharStr"}.get(t.string_kind, "const char*"),
    OPEN: lambda t: "ASN1TOpenType",
    TABLE_OPEN: lambda t: "Asn1TObject",
}


@dataclass
class GenComponent:
    name: str
    type: GenType
    tag: Optional[ResolvedTag] = None
    optional: bool = False
    default: Optional[str] = None
    bit: Optional[int] = None           # presence bit, None when the component has none
    narrow_sizes: Optional[List[Range]] = None
    narrow_values: Optional[List[Range]] = None
    by_pointer: bool = False
    selector: int = 0                   # 1-based CHOICE alternative number
    default_bit: Optional[bool] = None  # annotation: the DEFAULT form, None for the rule
    default_value: Optional[int] = None  # preset of a DEFAULT held without a bit
    default_text: Optional[str] = None  # the same for a big integer: its text
    plain_list: bool = False            # a list held in line without a context reference
    found_by_position: bool = False     # counted as found at its position, whatever lies there
    null_is_missing: bool = False       # a null pointer is a missing component (-8, nothing written)

    @property
    def presence_name(self) -> str:
        return f"{self.name}Present"

    @property
    def default_without_bit(self) -> bool:
        return self.default is not None and self.bit is None


@dataclass
class ClassField:
    """A field of an information-object class, in the class's order."""
    name: str
    optional: bool = False
    held: Optional[str] = None          # "oid": an ASN1TObjId member no object sets


@dataclass
class InfoClass:
    """An information-object class: abstract when its type field is mandatory."""
    name: str
    field: str
    optional: bool
    module: str
    # Fields before id; by default the type field alone.
    fields: List[ClassField] = field(default_factory=list)

    @property
    def presence_bits(self) -> Dict[str, int]:
        """Presence bit of each OPTIONAL field, bit 0 first."""
        optional = [f.name for f in self.fields if f.optional]
        return {name: bit for bit, name in enumerate(optional)}

    @property
    def held_fields(self) -> List[ClassField]:
        return [f for f in self.fields if f.held]


@dataclass
class InfoObject:
    name: str
    info_class: InfoClass
    oid: str                            # C++ name of its identifier constant
    type: Optional["GenType"]           # None: the object has no type for the field
    module: str

    @property
    def variant(self) -> str:
        if self.type is None:
            return "none"
        if self.type.name is None and self.type.kind == NULL:
            return "bare_null"          # the built-in NULL: no value, no control class
        if self.type.name is None:
            return "text"               # a built-in 8-bit string: a text with no generated type
        return "null" if self.type.holds_nothing else "generated"


@dataclass
class ObjectSet:
    """A set with its own members at their positions (counted from 1) in the
    set's specified order; other modules add theirs (Contribution)."""
    name: str
    info_class: InfoClass
    positioned: List[tuple]             # (position, InfoObject) of the owning module
    module: str
    size: int = 0                       # positions of the specified order

    @property
    def members(self) -> List[InfoObject]:
        return [o for _, o in sorted(self.positioned, key=lambda p: p[0])]


@dataclass
class Contribution:
    """Members a module adds to a set of another module."""
    set: ObjectSet
    positioned: List[tuple]             # (position, InfoObject)
    module: str


@dataclass
class Holder:
    set: ObjectSet
    id_component: "GenComponent"
    value_component: "GenComponent"
    wrapped: bool = False               # the value is an OCTET STRING holding the encoding
    typed_member: Optional[str] = None  # name of a wrapped holder's open-type member
    octets_only: bool = False           # copies take the octets only, never the typed value

    @property
    def values_list(self) -> bool:
        """The holder types a list of values (each an Asn1TObject)."""
        return self.value_component.type.kind == LIST

    @property
    def open_type_member(self) -> str:
        """A wrapped holder keeps the same octets as an open type beside the string."""
        return self.typed_member or f"{self.value_component.name}OpenType"


@dataclass
class OidValue:
    name: str
    arcs: Optional[List[int]]
    same_as: Optional[str] = None       # filled from another value at load time


@dataclass
class ModuleModel:
    name: str
    tag_default: str
    annotations: Annotations
    types: List[GenType] = field(default_factory=list)
    values: List[OidValue] = field(default_factory=list)
    imports: List[str] = field(default_factory=list)
    # Imported modules that in turn import this one (directly or not).
    peer_imports: List[str] = field(default_factory=list)
    classes: List[InfoClass] = field(default_factory=list)
    objects: List[InfoObject] = field(default_factory=list)
    sets: List[ObjectSet] = field(default_factory=list)
    contributions: List[Contribution] = field(default_factory=list)

    @property
    def has_table(self) -> bool:
        return bool(self.classes or self.objects or self.sets)

    @property
    def presence_member(self) -> str:
        return self.annotations.presence_member

    @property
    def selector_member(self) -> str:
        return self.annotations.selector_member


def cname(asn_name: str) -> str:
    return asn_name.replace("-", "_")


def _bound(value, default):
    return default if value in (MIN, MAX) else value


def upper_bound(ranges: Optional[List[Range]]) -> Optional[int]:
    """The finite upper bound of a union of ranges, None when unbounded."""
    if not ranges:
        return None
    highs = [r.hi for r in ranges]
    if MAX in highs:
        return None
    return max(highs)


def lower_bound(ranges: Optional[List[Range]]) -> int:
    if not ranges:
        return 0
    return min(_bound(r.lo, 0) for r in ranges)


def _int_ctype(values: Optional[List[Range]]) -> str:
    if not values:
        return "int32_t"
    lo = min(_bound(r.lo, -1) if r.lo != MIN else -1 for r in values)
    hi_values = [r.hi for r in values]
    if lo < 0:
        return "int32_t"
    if MAX not in hi_values and max(hi_values) <= 65535:
        return "uint16_t"
    return "uint32_t"


def identifying_tag(c: "GenComponent") -> Optional[tuple]:
    """The tag that identifies a component's element, with whether the element
    is constructed: the component's tag, its type's own, or the universal tag;
    None for an untagged CHOICE or open type, which has no tag of its own."""
    if c.tag is not None:
        return c.tag, c.tag.explicit or c.type.constructed
    b = c.type.base
    if b.own_tag is not None:
        return b.own_tag, b.own_tag.explicit or b.constructed
    if b.kind in (CHOICE, OPEN):
        return None
    return ResolvedTag(UNIVERSAL, b.universal_tag, False), b.constructed


def alternative_tag_key(c: "GenComponent", where: str) -> tuple:
    """The order of a CHOICE alternative's tag: class, then number."""
    found = identifying_tag(c)
    if found is None:
        raise ModelError(f"{where}.{c.name}: an untagged {c.type.base.kind} alternative has no tag to order by")
    tag = found[0]
    return (TAG_CLASS_BITS[tag.cls], tag.number)


class ModelBuilder:
    """Turns one parsed module (with its imports already built) into a ModuleModel."""

    def __init__(self, module: Module, annotations: Annotations,
                 imported: Dict[str, "ModuleModel"],
                 peers: Optional[Dict[str, "ModelBuilder"]] = None):
        """peers: the builders of the modules that import each other with this
        one; their types are built on first use, whichever module asks."""
        self.module = module
        self.ann = annotations
        self.imported = imported
        self.peers = peers if peers is not None else {}
        self.model = ModuleModel(module.name, module.tag_default, annotations)
        self.named: Dict[str, GenType] = {}
        self.syntax_types = {a.name: a for a in module.types}
        self.building: set = set()

    # -- entry ------------------------------------------------------------

    def build(self, with_objects: bool = True) -> ModuleModel:
        for imp in self.module.imports:
            if imp.module not in self.imported and imp.module not in self.peers:
                raise ModelError(f"{self.module.name}: imported module {imp.module} is not known")
            self.model.imports.append(imp.module)
            if imp.module in self.peers:
                self.model.peer_imports.append(imp.module)
        self.values_ready()
        for assignment in self.module.types:
            self.named_type(assignment.name)
        if with_objects:
            self.information_objects()
        return self.model

    def values_ready(self):
        """The module's OID values, computed once (for an import circle the
        loader computes them all first, see resolve_circle_values)."""
        if not getattr(self, "values_done", False):
            self.model.values = self.oid_values()
            self.values_done = True

    # -- information objects -----------------------------------------------

    def visible(self, attribute: str):
        """Entries of a kind from this module and every module it imports."""
        yield from getattr(self.model, attribute)
        for imported in self.imported.values():
            yield from getattr(imported, attribute)
        for peer in self.peers.values():
            if peer is not self:
                yield from getattr(peer.model, attribute)

    def find(self, attribute: str, name: str, what: str):
        for entry in self.visible(attribute):
            if entry.name == name:
                return entry
        raise ModelError(f"{self.module.name}: unknown {what} {name}")

    INFO_PHASES = ("classes", "objects", "sets", "holders")

    def information_objects(self, phases=INFO_PHASES):
        """Classes, objects, sets, holders: modules of one import circle run each
        phase all together, since a set may name another member's objects."""
        if "classes" in phases:
            for name, entry in self.ann.classes.items():
                self.model.classes.append(self.info_class(name, entry))
        if "objects" in phases:
            self.build_objects()
        if "sets" in phases:
            self.build_sets()
        if "holders" in phases:
            for name, entry in self.ann.holders.items():
                self.holder(name, entry)

    def info_class(self, name: str, entry: dict) -> InfoClass:
        type_field = entry["field"]
        if "fields" not in entry:
            optional = bool(entry.get("optional", False))
            return InfoClass(name, type_field, optional, self.module.name, [ClassField(type_field, optional)])
        fields = [ClassField(f["name"], bool(f.get("optional", False)), f.get("held")) for f in entry["fields"]]
        names = [f.name for f in fields]
        if len(set(names)) != len(names) or "id" in names:
            raise ModelError(f"class {name}: field names must differ, and id comes by itself")
        if type_field not in names:
            raise ModelError(f"class {name}: the fields do not name the type field {type_field}")
        for f in fields:
            if f.held not in (None, "oid"):
                raise ModelError(f"class {name}: field {f.name} is held as {f.held}; only \"oid\" is known")
        optional = next(f.optional for f in fields if f.name == type_field)
        if "optional" in entry and bool(entry["optional"]) != optional:
            raise ModelError(f"class {name}: optional contradicts the type field's entry in fields")
        if sum(f.optional for f in fields) > 8:
            raise ModelError(f"class {name}: more than 8 presence bits")
        if not optional and any(f.optional for f in fields):
            raise ModelError(f"class {name}: presence bits need an OPTIONAL type field")
        return InfoClass(name, type_field, optional, self.module.name, fields)

    def build_objects(self):
        oids = {v.name: v for v in self.model.values}
        for imp in self.module.imports:
            source = self.imported.get(imp.module) or self.peers[imp.module].model
            for v in source.values:
                oids.setdefault(v.name, v)
        for name, entry in self.ann.objects.items():
            if entry["id"] not in oids:
                raise ModelError(f"object {name}: unknown identifier {entry['id']}")
            value_type = self.object_type(entry["type"]) if "type" in entry else None
            self.model.objects.append(InfoObject(name, self.find("classes", entry["class"], "class"),
                                                 cname(entry["id"]), value_type, self.module.name))

    TEXT_OBJECT_TYPES = CHARACTER_STRING_TYPES - {"BMPString", "UniversalString"}

    def object_type(self, name: str) -> GenType:
        """An object's type: a type of the modules, or a built-in 8-bit string
        held as a bare text (as PrintableString)."""
        if name in self.TEXT_OBJECT_TYPES:
            return GenType(CHARSTR, string_kind=name, universal_tag=UNIVERSAL_TAGS.get(name, 0))
        if name == "NULL":
            return GenType(NULL, universal_tag=UNIVERSAL_TAGS["NULL"])
        if name in CHARACTER_STRING_TYPES:
            raise ModelError(f"an object's value of type {name} needs a type of the module")
        return self.named_type(name)

    def positioned_objects(self, where: str, info_class: InfoClass, members) -> List[tuple]:
        result = []
        for position, name in members:
            m = self.find("objects", name, "object")
            if m.info_class is not info_class:
                raise ModelError(f"{where}: {m.name} is not of class {info_class.name}")
            result.append((position, m))
        return result

    def build_sets(self):
        for name, entry in self.ann.sets.items():
            info_class = self.find("classes", entry["class"], "class")
            positioned = self.positioned_objects(f"set {name}", info_class, entry["members"])
            highest = max((p for p, _ in positioned), default=0)
            size = entry.get("size", highest)
            if not isinstance(size, int) or size < highest:
                raise ModelError(f"set {name}: size {size} is below the highest position {highest}")
            s = ObjectSet(name, info_class, positioned, self.module.name, size)
            check_positions(s, [s.positioned])
            self.model.sets.append(s)
        for name, entry in self.ann.contributions.items():
            target = self.find("sets", name, "object set")
            if target.module == self.module.name:
                raise ModelError(f"contribution to {name}: the set is this module's own")
            positioned = self.positioned_objects(f"contribution to {name}", target.info_class, entry["members"])
            for position, o in positioned:
                if o.module != self.module.name:
                    raise ModelError(f"contribution to {name}: {o.name} is not an object of this module")
                if position > target.size:
                    raise ModelError(f"contribution to {name}: position {position} beyond the set's size")
            self.model.contributions.append(Contribution(target, positioned, self.module.name))

    def holder(self, name: str, entry: dict):
        t = self.named.get(name)
        if t is None or t.kind != SEQUENCE:
            raise ModelError(f"holder {name}: not a SEQUENCE of this module")
        by_name = {c.name: c for c in t.components}
        id_comp = by_name.get(cname(entry["id"]))
        value_comp = by_name.get(cname(entry["value"]))
        kind = entry.get("kind", "direct")
        if kind not in ("direct", "wrapped"):
            raise ModelError(f"holder {name}: kind must be direct or wrapped")
        if ("typed_member" in entry or "copy" in entry) and kind != "wrapped":
            raise ModelError(f"holder {name}: typed_member and copy apply to wrapped holders")
        if entry.get("copy", "typed") not in ("typed", "octets"):
            raise ModelError(f"holder {name}: copy must be typed or octets")
        if id_comp is None or id_comp.type.base.kind != OID:
            raise ModelError(f"holder {name}: {entry['id']} is not an OBJECT IDENTIFIER component")
        if kind == "wrapped":
            if value_comp is None or value_comp.type.kind != OCTETS_DYN or value_comp.type.name:
                raise ModelError(f"holder {name}: {entry['value']} is not an OCTET STRING component")
        elif value_comp is not None and value_comp.type.kind == LIST and not value_comp.type.array:
            # A list of values, all typed by the one identifier (as Attribute).
            if value_comp.type.element.base.kind != OPEN:
                raise ModelError(f"holder {name}: {entry['value']} is not a list of open types")
            value_comp.type.element = GenType(TABLE_OPEN)
        else:
            # An open type under a tag is explicitly tagged: the tag wraps the element.
            if value_comp is None or value_comp.type.kind != OPEN or (
                    value_comp.tag is not None and not value_comp.tag.explicit):
                raise ModelError(f"holder {name}: {entry['value']} is not an open-type component")
            value_comp.type = GenType(TABLE_OPEN)
        t.holder = Holder(self.find("sets", entry["set"], "object set"), id_comp, value_comp, kind == "wrapped",
                          entry.get("typed_member"), entry.get("copy") == "octets")

    # -- types ------------------------------------------------------------

    def named_type(self, asn_name: str) -> GenType:
        if asn_name in self.named:
            return self.named[asn_name]
        if asn_name not in self.syntax_types:
            return self.imported_type(asn_name)
        syn = self.syntax_types[asn_name].type
        code_name = self.ann.for_type(asn_name).get("name", cname(asn_name))
        if syn.kind not in ("SEQUENCE", "SET", "CHOICE", "SEQUENCE OF", "SET OF"):
            if asn_name in self.building:
                raise ModelError(f"{asn_name}: a type defined through itself")
            self.building.add(asn_name)
            t = self.make_type(syn, code_name, asn_name)
            self.building.discard(asn_name)
            return self.register(asn_name, t)
        # A structured type is registered before its components are built, so
        # that a component referring back to it (recursion) finds it.
        shell = GenType(syn.kind, name=code_name, asn_name=asn_name)
        self.named[asn_name] = shell
        self.building.add(asn_name)
        shell.__dict__.update(self.make_type(syn, code_name, asn_name).__dict__)
        self.building.discard(asn_name)
        return self.register(asn_name, shell)

    def register(self, asn_name: str, t: GenType) -> GenType:
        t.definition = self.syntax_types[asn_name].source
        self.named[asn_name] = t
        self.model.types.append(t)
        return t

    def in_recursion(self, t: GenType) -> bool:
        """True while `t` is being built: a reference to it closes a recursive group."""
        return t.asn_name in self.building if t.asn_name else False

    def imported_type(self, asn_name: str) -> GenType:
        for imp in self.module.imports:
            if asn_name in imp.symbols and imp.module not in self.imported and imp.module in self.peers:
                peer = self.peers[imp.module]
                if asn_name not in peer.syntax_types:
                    raise ModelError(f"{imp.module} has no type {asn_name}")
                return peer.named_type(asn_name)
            if asn_name in imp.symbols:
                for t in self.imported[imp.module].types:
                    if t.asn_name == asn_name:
                        return t
                raise ModelError(f"{imp.module} has no type {asn_name}")
        raise ModelError(f"{self.module.name}: unknown type {asn_name}")

    def make_type(self, syn: Type, name: Optional[str], asn_name: Optional[str]) -> GenType:
        """The representation of a type definition; name is None for a plain built-in use."""
        ann = self.ann.for_type(asn_name) if asn_name else {}
        own_tag = self.resolve_tag(syn) if name else None
        if syn.kind == "REFERENCE":
            target = self.named_type(syn.reference)
            t = GenType(ALIAS, alias_of=target)
        else:
            t = self.builtin(syn, name, asn_name)
        t.name, t.asn_name, t.module = name, asn_name, self.module.name
        t.own_tag = own_tag
        t.no_count_limit = bool(ann.get("no_count_limit", False))
        if t.kind == ALIAS and (syn.constraint.sizes or syn.constraint.values):
            raise ModelError(f"{asn_name}: a constrained type reference needs a type of its own")
        self.apply_integer_annotations(t, ann, asn_name)
        self.apply_shape_annotations(t, ann, asn_name)
        return t

    @staticmethod
    def apply_shape_annotations(t: GenType, ann: dict, where: str):
        if ann.get("alternatives_by_tag"):
            if t.kind != CHOICE:
                raise ModelError(f"{where}: alternatives_by_tag applies to CHOICE types")
            t.alternatives_by_tag = True
            keys = sorted((alternative_tag_key(c, where), c.selector) for c in t.components)
            order = {old: new for new, (_, old) in enumerate(keys, start=1)}
            for c in t.components:
                c.selector = order[c.selector]
        if "accepted_range" in ann:
            r = ann["accepted_range"]
            if t.kind != ENUM:
                raise ModelError(f"{where}: accepted_range applies to ENUMERATED types")
            if not (isinstance(r, list) and len(r) == 2 and all(isinstance(n, int) for n in r)
                    and 0 <= r[0] <= r[1] <= UINT32_MAX):
                raise ModelError(f"{where}: accepted_range is [low, high]")
            t.accepted_range = (r[0], r[1])
        if "decode_capacity" in ann:
            n = ann["decode_capacity"]
            if t.kind != BITS_FIXED:
                raise ModelError(f"{where}: decode_capacity applies to BIT STRING types held in line")
            if not isinstance(n, int) or not 0 < n <= t.cap:
                raise ModelError(f"{where}: decode_capacity must lie within 1..{t.cap}")
            t.decode_capacity = n
        if "set_of_order" in ann:
            if t.kind != LIST or not t.is_set or t.array or ann["set_of_order"] != "received":
                raise ModelError(f'{where}: set_of_order = "received" applies to SET OF lists of structures')
            t.keeps_received_order = True
        if "comment" in ann:
            t.comment = str(ann["comment"])

    @staticmethod
    def apply_integer_annotations(t: GenType, ann: dict, where: str):
        if ann.get("big_integer"):
            if t.kind != INT:
                raise ModelError(f"{where}: big_integer applies to INTEGER types only")
            t.kind, t.values = BIGINT, None
        if ann.get("unsigned"):
            if t.kind != INT:
                raise ModelError(f"{where}: unsigned applies to INTEGER types only")
            t.int_ctype = "uint32_t"

    def builtin(self, syn: Type, name, asn_name) -> GenType:
        kind, sizes, values = syn.kind, syn.constraint.sizes, syn.constraint.values
        self.check_constraint_fits(syn, asn_name)
        utag = UNIVERSAL_TAGS.get(kind, 0)
        if kind == "OCTET STRING":
            cap = upper_bound(sizes)
            if cap is not None:
                return GenType(OCTETS_FIXED, cap=cap, sizes=sizes, universal_tag=utag)
            return GenType(OCTETS_DYN, sizes=sizes, universal_tag=utag)
        if kind == "BIT STRING":
            cap = upper_bound(sizes)
            bits = syn.named_numbers
            if bits and cap is None:
                # Named bits without a SIZE hold whole octets: a value may
                # carry bits past the last name (written as stored), up to
                # what its buffer holds.
                cap = (max(b.value for b in bits) + 8) // 8 * 8
            if cap is not None:
                return GenType(BITS_FIXED, cap=cap, sizes=sizes, named_bits=bits, universal_tag=utag)
            return GenType(BITS_DYN, sizes=sizes, universal_tag=utag)
        if kind == "OBJECT IDENTIFIER":
            return GenType(OID, universal_tag=utag)
        if kind == "INTEGER":
            return GenType(INT, values=values, int_ctype=_int_ctype(values), universal_tag=utag,
                           enum_values=syn.named_numbers)
        if kind == "ENUMERATED":
            return GenType(ENUM, enum_values=syn.named_numbers, universal_tag=utag)
        if kind == "BOOLEAN":
            return GenType(BOOL, universal_tag=utag)
        if kind == "NULL":
            return GenType(NULL, universal_tag=utag)
        if kind == "ANY":
            return GenType(OPEN)
        if kind in CHARACTER_STRING_TYPES:
            return GenType(CHARSTR, string_kind=kind, sizes=sizes, universal_tag=utag)
        if name is None:
            raise ModelError(f"line {syn.line}: an anonymous {kind} needs a name")
        if kind in ("SEQUENCE", "SET"):
            t = self.sequence(syn, name, asn_name)
            t.is_set = kind == "SET"
            if t.is_set and any(c.found_by_position for c in t.components):
                raise ModelError(f"{asn_name}: found_by_position applies to SEQUENCE components")
            t.universal_tag = UNIVERSAL_TAGS[kind]
            return t
        if kind == "CHOICE":
            return self.choice(syn, name, asn_name)
        if kind in ("SEQUENCE OF", "SET OF"):
            return self.list_type(syn, name, asn_name)
        raise ModelError(f"{asn_name}: {kind} is not supported yet")

    @staticmethod
    def check_constraint_fits(syn: Type, where):
        sized = syn.kind in ("OCTET STRING", "BIT STRING", "SEQUENCE OF", "SET OF") \
            or syn.kind in CHARACTER_STRING_TYPES
        if syn.constraint.sizes is not None and not sized:
            raise ModelError(f"{where}: SIZE does not apply to {syn.kind}")
        if syn.constraint.values is not None and syn.kind != "INTEGER":
            raise ModelError(f"{where}: a value range applies to INTEGER only")

    def resolve_tag(self, syn: Type) -> Optional[ResolvedTag]:
        if syn.tag is None:
            return None
        mode = syn.tag.mode or self.module.tag_default
        explicit = mode == "EXPLICIT"
        if not explicit and syn.kind in ("CHOICE", "ANY"):
            explicit = True  # a CHOICE or open type has no tag of its own to replace
        if not explicit and syn.kind == "REFERENCE":
            target = self.named_type(syn.reference)
            if target.base.kind == CHOICE or target.kind == OPEN:
                explicit = True
        return ResolvedTag(syn.tag.cls, syn.tag.number, explicit)

    def sequence(self, syn: Type, name, asn_name) -> GenType:
        t = GenType(SEQUENCE, extensible=syn.extensible, universal_tag=16)
        bit = 0
        for c in syn.components:
            comp = self.component(c, name, asn_name)
            if c.optional or (c.default is not None and not self.default_without_bit(comp)):
                comp.bit = bit
                bit += 1
            t.components.append(comp)
        if bit > 32:
            raise ModelError(f"{asn_name}: more than 32 presence bits")
        return t

    def default_without_bit(self, comp: GenComponent) -> bool:
        """Literal FALSE and 0 defaults are held without a bit, the rest with one,
        unless an annotation says otherwise."""
        if comp.default_bit is not None:
            without = not comp.default_bit
        else:
            kind = comp.type.base.kind
            without = (kind == BOOL and comp.default == "FALSE") or (kind == INT and comp.default == "0")
        if without and comp.type.base.kind == BIGINT:
            if not comp.default.lstrip("-").isdigit():
                raise ModelError(f"{comp.name}: a big-integer DEFAULT without a bit must be a number")
            comp.default_text = comp.default
        elif without:
            comp.default_value = self.default_number(comp)
        return without

    @staticmethod
    def default_number(comp: GenComponent) -> int:
        """The number a bit-less default is preset to and compared with."""
        b = comp.type.base
        text = comp.default
        if b.kind == BOOL and text in ("TRUE", "FALSE"):
            return 1 if text == "TRUE" else 0
        if b.kind in (INT, ENUM):
            if text.lstrip("-").isdigit():
                return int(text)
            for n in b.enum_values:
                if n.name == text:
                    return n.value
        raise ModelError(f"{comp.name}: DEFAULT {text} cannot be held without a presence bit")

    def choice(self, syn: Type, name, asn_name) -> GenType:
        t = GenType(CHOICE, extensible=syn.extensible)
        for number, c in enumerate(syn.components, start=1):
            comp = self.component(c, name, asn_name)
            comp.selector = number
            if comp.tag is None and comp.type.base.kind == CHOICE:
                raise ModelError(f"{asn_name}.{c.name}: an untagged CHOICE inside a CHOICE is not supported")
            if comp.plain_list:
                raise ModelError(f"{asn_name}.{c.name}: plain_list applies to SEQUENCE and SET components")
            if comp.found_by_position:
                raise ModelError(f"{asn_name}.{c.name}: found_by_position applies to SEQUENCE components")
            comp.by_pointer = comp.by_pointer or comp.type.base.kind in (
                OID, OCTETS_FIXED, OCTETS_DYN, BITS_FIXED, BITS_DYN, OPEN) or comp.type.base.kind in STRUCTURED
            t.components.append(comp)
        return t

    def list_type(self, syn: Type, name, asn_name) -> GenType:
        element = self.component_type(syn.element, f"{name}_element", f"{asn_name}.element")
        t = GenType(LIST, element=element, sizes=syn.constraint.sizes,
                    universal_tag=UNIVERSAL_TAGS[syn.kind], is_set=syn.kind == "SET OF")
        b = element.base
        # Lists of identifiers, numbers, octet strings and texts are arrays; a
        # small bound on texts makes the array inline.
        t.array = b.kind in (OID, INT, OCTETS_DYN, CHARSTR, BIGINT, ENUM, BOOL)
        if t.array and b.kind == CHARSTR and not b.is_wide_string:
            t.cap = upper_bound(syn.constraint.sizes) or 0
        if element.holds_nothing:
            raise ModelError(f"{asn_name}: a list of NULL is not supported")
        return t

    def component(self, c: Component, outer: str, outer_asn: str) -> GenComponent:
        ann = self.ann.for_component(outer_asn, c.name)
        inner_name = ann.get("name", f"{outer}_{cname(c.name)}")
        syn = c.type
        tag = self.resolve_tag(syn)
        narrow_sizes = narrow_values = None
        recursive = False
        if syn.kind == "REFERENCE":
            t = self.named_type(syn.reference)
            # A member of a recursive group is held by pointer.
            recursive = self.in_recursion(t) or (t.kind == ALIAS and self.in_recursion(t.base))
            narrow_sizes, narrow_values = syn.constraint.sizes, syn.constraint.values
            if narrow_sizes and not t.is_narrowable_string:
                raise ModelError(f"{outer_asn}.{c.name}: SIZE narrows only string types")
        else:
            t = self.component_type(syn, inner_name, f"{outer_asn}.{c.name}")
            if self.ann.inline_types_carry_tag and t.name == inner_name and tag is not None and not tag.explicit:
                # The inner type only ever appears under this tag, so its
                # standalone form writes and matches the same identifier.
                t.own_tag = tag
        if ann.get("big_integer") or ann.get("unsigned"):
            if t.kind != INT or t.name:
                raise ModelError(f"{outer_asn}.{c.name}: big_integer and unsigned apply to INTEGER components")
            t = GenType(INT, values=t.values, int_ctype=t.int_ctype, universal_tag=2)
            self.apply_integer_annotations(t, ann, f"{outer_asn}.{c.name}")
        if ann.get("type_owns_tag"):
            # The inner type writes and matches the component's explicit tag
            # itself; the component is then coded as if untagged.
            if tag is None or not tag.explicit or t.name != inner_name or syn.kind == "REFERENCE":
                raise ModelError(f"{outer_asn}.{c.name}: type_owns_tag needs an inline type under an EXPLICIT tag")
            t.own_tag, tag = tag, None
        if ann.get("held_encoded"):
            # Kept as the element's octets, as received: never decoded or re-encoded.
            if tag is not None and not tag.explicit:
                raise ModelError(f"{outer_asn}.{c.name}: held_encoded needs an untagged or EXPLICIT component")
            t = GenType(OPEN)
        comp = GenComponent(cname(c.name), t, tag=tag, optional=c.optional, default=c.default,
                            narrow_sizes=narrow_sizes, narrow_values=narrow_values,
                            by_pointer=bool(ann.get("by_pointer", False)) or recursive)
        if "default_bit" in ann:
            if c.default is None:
                raise ModelError(f"{outer_asn}.{c.name}: default_bit applies to DEFAULT components")
            comp.default_bit = bool(ann["default_bit"])
        if comp.by_pointer and t.holds_nothing:
            raise ModelError(f"{outer_asn}.{c.name}: a NULL holds nothing to point to")
        if ann.get("plain_list"):
            self.plain_list(comp, f"{outer_asn}.{c.name}")
        if ann.get("null_is_missing"):
            if not comp.by_pointer or c.optional or c.default is not None:
                raise ModelError(f"{outer_asn}.{c.name}: null_is_missing applies to mandatory by_pointer components")
            comp.null_is_missing = True
        if ann.get("found_by_position"):
            if tag is None or c.optional or c.default is not None:
                raise ModelError(f"{outer_asn}.{c.name}: found_by_position applies to tagged mandatory components")
            comp.found_by_position = True
        return comp

    def plain_list(self, comp: GenComponent, where: str):
        """A list component held as a bare list: the list type gets functions
        on ASN1TSeqOfList that its own functions forward to."""
        t = comp.type
        if t.base.kind != LIST or t.base.array:
            raise ModelError(f"{where}: plain_list applies to lists of structures, open types or fixed strings")
        if comp.by_pointer:
            raise ModelError(f"{where}: a plain list is held in line, not by pointer")
        chain = t
        while chain is not None:
            if chain.own_tag is not None:
                raise ModelError(f"{where}: plain_list needs a list type without a tag of its own")
            chain = chain.alias_of
        if t.base.module != self.module.name and t.base.module not in self.peers:
            raise ModelError(f"{where}: plain_list needs a list type of this module or of its import circle")
        comp.plain_list = True
        t.base.plain_form = True

    def component_type(self, syn: Type, inner_name: str, where: str) -> GenType:
        """The type of an anonymous component: a built-in use, or an inner type of its own."""
        if syn.kind == "REFERENCE":
            return self.named_type(syn.reference)
        untagged = Type(syn.kind, None, syn.constraint, syn.reference, syn.components,
                        syn.extensible, syn.named_numbers, syn.element, syn.line)
        plain = None
        try:
            plain = self.builtin(untagged, None, where)
        except ModelError:
            plain = None
        if plain is not None and plain.kind not in (OCTETS_FIXED, BITS_FIXED, ENUM):
            return plain
        if inner_name in (t.name for t in self.model.types):
            raise ModelError(f"{where}: inner type name {inner_name} is taken; name it in the annotations")
        # Components of the inner type are annotated by their place in the
        # ASN.1 text ("Outer.component.inner").
        t = self.builtin(untagged, inner_name, where)
        t.name, t.asn_name, t.module = inner_name, inner_name, self.module.name
        self.model.types.append(t)
        return t

    # -- values -----------------------------------------------------------

    def oid_values(self) -> List[OidValue]:
        known: Dict[str, List[int]] = {}
        for imp in self.module.imports:
            source = self.imported.get(imp.module) or self.peers[imp.module].model
            for v in source.values:
                if v.name in imp.symbols:
                    known[v.name] = v.arcs
        result = []
        for v in self.module.values:
            if v.same_as is not None:
                if v.same_as not in known:
                    raise ModelError(f"{v.name}: unknown value {v.same_as}")
                arcs = list(known[v.same_as])
                result.append(OidValue(v.name, arcs, same_as=v.same_as))
            else:
                arcs = []
                for i, arc in enumerate(v.arcs):
                    if arc.number is not None:
                        arcs.append(arc.number)
                    elif i == 0 and arc.name in known:
                        arcs.extend(known[arc.name])
                    else:
                        raise ModelError(f"{v.name}: unknown value {arc.name}")
                result.append(OidValue(v.name, arcs))
            if len(result[-1].arcs) > 128:
                raise ModelError(f"{v.name}: more than 128 arcs")
            known[v.name] = result[-1].arcs
        return result


def check_positions(s: ObjectSet, groups: List[List[tuple]]):
    """No two members of a set, whichever module gives them, share a position."""
    seen: Dict[int, str] = {}
    for group in groups:
        for position, o in group:
            if position in seen:
                raise ModelError(f"set {s.name}: {o.name} and {seen[position]} share position {position}")
            seen[position] = o.name


def set_members(s: ObjectSet, contributions: List[Contribution]) -> List[InfoObject]:
    """A set's members in its specified order: its own and those the given
    modules contribute; positions of modules not given stay empty."""
    groups = [s.positioned] + [c.positioned for c in contributions if c.set.name == s.name
                               and c.set.module == s.module]
    check_positions(s, groups)
    everything = [item for group in groups for item in group]
    return [o for _, o in sorted(everything, key=lambda p: p[0])]


def build_model(module: Module, annotations: Annotations,
                imported: Optional[Dict[str, ModuleModel]] = None) -> ModuleModel:
    return ModelBuilder(module, annotations, imported or {}).build()


def resolve_circle_values(builders: Dict[str, "ModelBuilder"]):
    """OID values of modules that import each other: each takes what the
    others have resolved so far, until all are resolved."""
    pending = list(builders.values())
    while pending:
        left = []
        for b in pending:
            try:
                b.values_ready()
            except ModelError:
                left.append(b)
        if len(left) == len(pending):
            left[0].values_ready()  # raises the first unresolved value
        pending = left
