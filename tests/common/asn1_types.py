"""What the module-source checks count of a parsed module: its named types
plus the anonymous inner types that get a name of their own in the generated
code."""

ANONYMOUS_KINDS = {"SEQUENCE", "SET", "CHOICE", "SEQUENCE OF", "SET OF", "ENUMERATED"}


def count_types(module):
    def inner(t, top):
        n = 0 if top else int(t.kind in ANONYMOUS_KINDS)
        for c in t.components:
            n += inner(c.type, False)
        if t.element is not None:
            n += inner(t.element, False)
        return n
    return sum(1 + inner(a.type, True) for a in module.types)
