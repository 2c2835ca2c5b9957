"""The per-module annotation file: what the ASN.1 text and the rules cannot say.

The file is TOML, next to the module source, named like it with `.toml`:

    [module]
    member_style = "presence"      # or "mt": presence word `m`, selector `t`

    sort_set_of = false            # SET OF written in stored order
    inline_types_carry_tag = true  # an inline type under an IMPLICIT tag takes that
                                   # tag as its own outer identifier

    [types.Some-Type]
    name = "_some_Type"            # code name of the type (one ASN.1 cannot write)
    no_count_limit = true          # list decoder without the 2147483647 test
    big_integer = true             # INTEGER held as text
    unsigned = true                # INTEGER held as uint32_t

    [components."Some-Type.component"]
    name = "_SeqOfThing"           # explicit name of the component's inner type
    big_integer = true             # INTEGER held as text
    unsigned = true                # INTEGER held as uint32_t
    by_pointer = true              # component held by pointer
    default_bit = true             # DEFAULT with a presence bit (false: without)
    plain_list = true              # a SEQUENCE OF / SET OF held in line as a bare list
    found_by_position = true       # a tagged mandatory component counted as found at its
                                   # position even when the element there is another

    [classes.ALGORITHM_ID]         # an information-object class
    field = "Type"                 # the field word of its operations
    optional = true                # the type field is OPTIONAL: do-nothing defaults

    # A class may list its fields before id, in order (without the list the
    # type field is the only one): each OPTIONAL field has a presence bit, bit
    # 0 first, and held = "oid" adds an ASN1TObjId member that no object sets.
    [classes.MATCHING_RULE]
    field = "AssertionType"
    fields = [
        { name = "ParentMatchingRules", optional = true },
        { name = "AssertionType", optional = true },
        { name = "uniqueMatchIndicator", optional = true, held = "oid" },
    ]

    [objects.gost2001PubKey]       # one information object
    class = "ALGORITHM_ID"
    id = "id-GostR3410-2001"       # an OBJECT IDENTIFIER value of this or an imported module
    type = "GostR3410-2001-PublicKeyParameters"   # omitted: the object has no type;
                                   # "PrintableString" (an 8-bit string): a bare text

    [sets.SupportedAlgorithms]
    class = "ALGORITHM_ID"
    size = 20                      # positions of the specified order (default: the highest)
    members = ["gost2001PubKey", { object = "x", position = 7 }]   # a bare name: the next position

    [contributions.SupportedAttributes]   # members this module adds to another module's set
    members = [{ object = "ogrn", position = 38 }, "ogrnip"]

    [holders.AlgorithmIdentifier]  # a SEQUENCE whose open type the set constrains
    set = "SupportedAlgorithms"
    id = "algorithm"               # the identifier component
    value = "parameters"           # the open-type component
    kind = "direct"                # or "wrapped": an OCTET STRING holding the encoding
    typed_member = "eContentObject"   # wrapped: name of the Asn1TObject beside the string
    copy = "octets"                # wrapped: copies take the octets alone

    (See the generator's README for the type and component keys
    alternatives_by_tag, accepted_range, decode_capacity, type_owns_tag and
    held_encoded.)

Every key is checked: an unknown table or key is an error, so that a typo
never silently falls back to the pattern.
"""

import tomllib
from dataclasses import dataclass, field
from typing import Dict

MODULE_KEYS = {"member_style", "sort_set_of", "inline_types_carry_tag"}
TYPE_KEYS = {"no_count_limit", "big_integer", "unsigned", "name", "alternatives_by_tag", "accepted_range",
             "decode_capacity", "comment", "set_of_order"}
COMPONENT_KEYS = {"big_integer", "unsigned", "by_pointer", "name", "default_bit", "plain_list",
                  "found_by_position", "type_owns_tag", "held_encoded", "null_is_missing"}
CLASS_KEYS = {"field", "optional", "fields"}
CLASS_FIELD_KEYS = {"name", "optional", "held"}
OBJECT_KEYS = {"class", "id", "type"}
SET_KEYS = {"class", "members", "size"}
CONTRIBUTION_KEYS = {"members"}
HOLDER_KEYS = {"set", "id", "value", "kind", "typed_member", "copy"}
MEMBER_STYLES = {"presence", "mt"}


class AnnotationError(Exception):
    pass


@dataclass
class Annotations:
    member_style: str = "presence"
    sort_set_of: bool = True
    inline_types_carry_tag: bool = False
    types: Dict[str, dict] = field(default_factory=dict)
    components: Dict[str, dict] = field(default_factory=dict)
    # Information objects: classes, objects and sets in their fixed order, and
    # the holders whose open type a set constrains.
    classes: Dict[str, dict] = field(default_factory=dict)
    objects: Dict[str, dict] = field(default_factory=dict)
    sets: Dict[str, dict] = field(default_factory=dict)
    # Members this module adds to sets of other modules, at their positions.
    contributions: Dict[str, dict] = field(default_factory=dict)
    holders: Dict[str, dict] = field(default_factory=dict)

    def for_type(self, asn_name: str) -> dict:
        return self.types.get(asn_name, {})

    def for_component(self, type_name: str, component: str) -> dict:
        return self.components.get(f"{type_name}.{component}", {})

    @property
    def presence_member(self) -> str:
        return "m" if self.member_style == "mt" else "presence"

    @property
    def selector_member(self) -> str:
        return "t" if self.member_style == "mt" else "alternative"


def _check_keys(where: str, table: dict, allowed: set):
    unknown = set(table) - allowed
    if unknown:
        raise AnnotationError(f"{where}: unknown key(s) {', '.join(sorted(unknown))}")


def parse_annotations(text: str) -> Annotations:
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        raise AnnotationError(str(e)) from e
    _check_keys("annotation file", data,
                {"module", "types", "components", "classes", "objects", "sets", "contributions", "holders"})
    module = data.get("module", {})
    _check_keys("[module]", module, MODULE_KEYS)
    result = Annotations(member_style=module.get("member_style", "presence"),
                         sort_set_of=bool(module.get("sort_set_of", True)),
                         inline_types_carry_tag=bool(module.get("inline_types_carry_tag", False)))
    if result.member_style not in MEMBER_STYLES:
        raise AnnotationError(f"[module] member_style must be one of {sorted(MEMBER_STYLES)}")
    for name, table in data.get("types", {}).items():
        _check_keys(f"[types.{name}]", table, TYPE_KEYS)
        result.types[name] = table
    for name, table in data.get("components", {}).items():
        if "." not in name:
            raise AnnotationError(f"[components.{name}] must name Type.component")
        _check_keys(f"[components.{name}]", table, COMPONENT_KEYS)
        result.components[name] = table
    tables = [("classes", CLASS_KEYS, {"field"}), ("objects", OBJECT_KEYS, {"class", "id"}),
              ("sets", SET_KEYS, {"class", "members"}), ("contributions", CONTRIBUTION_KEYS, {"members"}),
              ("holders", HOLDER_KEYS, {"set", "id", "value"})]
    for table, allowed, required in tables:
        for name, entry in data.get(table, {}).items():
            _check_keys(f"[{table}.{name}]", entry, allowed)
            missing = required - set(entry)
            if missing:
                raise AnnotationError(f"[{table}.{name}]: missing {', '.join(sorted(missing))}")
            getattr(result, table)[name] = entry
    for name, entry in result.classes.items():
        fields = entry.get("fields", [])
        if not isinstance(fields, list) or not all(isinstance(f, dict) for f in fields):
            raise AnnotationError(f"[classes.{name}] fields must be a list of tables")
        for f in fields:
            _check_keys(f"[classes.{name}] field", f, CLASS_FIELD_KEYS)
            if "name" not in f:
                raise AnnotationError(f"[classes.{name}]: a field without a name")
    for table in ("sets", "contributions"):
        for name, entry in getattr(result, table).items():
            entry["members"] = _positioned_members(f"[{table}.{name}]", entry["members"])
    return result


def _positioned_members(where: str, members) -> list:
    """Members as (position, object name): a table gives its position, a bare
    name the position after the previous member's (1 for the first)."""
    if not isinstance(members, list):
        raise AnnotationError(f"{where} members must be a list")
    result, position = [], 0
    for m in members:
        if isinstance(m, str):
            position += 1
            result.append((position, m))
            continue
        if not isinstance(m, dict):
            raise AnnotationError(f"{where}: a member is a name or a table {{ object, position }}")
        _check_keys(f"{where} member", m, {"object", "position"})
        if "object" not in m or not isinstance(m.get("position"), int) or m["position"] < 1:
            raise AnnotationError(f"{where}: a member table needs object and a position from 1")
        position = m["position"]
        result.append((position, m["object"]))
    return result


def load_annotations(path: str) -> Annotations:
    with open(path, encoding="utf-8") as f:
        return parse_annotations(f.read())
