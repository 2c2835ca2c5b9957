"""Tokenizer and recursive-descent parser for our ASN.1 subset."""

import re
from typing import List, Optional

from .syntax import (
    APPLICATION, CONTEXT, MAX, MIN, PRIVATE, UNIVERSAL,
    Component, Constraint, Import, Module, NamedNumber, OidArc, Range, Tag,
    Type, TypeAssignment, ValueAssignment,
)

CHARACTER_STRING_TYPES = {
    "PrintableString", "UTF8String", "IA5String", "TeletexString", "T61String",
    "NumericString", "VisibleString", "GeneralString", "GraphicString",
    "VideotexString", "BMPString", "UniversalString", "UTCTime",
    "GeneralizedTime", "ObjectDescriptor",
}


class Asn1SyntaxError(Exception):
    def __init__(self, message: str, line: int):
        super().__init__(f"line {line}: {message}")
        self.line = line


_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<assign>::=)
  | (?P<ellipsis>\.\.\.)
  | (?P<range>\.\.)
  | (?P<number>-?\d+)
  | (?P<word>[A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)*)
  | (?P<punct>[{}()\[\],;|.@!<^:])
""", re.VERBOSE)


class Token:
    __slots__ = ("kind", "text", "line", "start", "end")

    def __init__(self, kind: str, text: str, line: int, start: int = 0, end: int = 0):
        self.kind, self.text, self.line = kind, text, line
        self.start, self.end = start, end

    def __repr__(self):
        return f"{self.kind}:{self.text}"


def _strip_comments(text: str) -> str:
    """Blank out comments, keeping line breaks so that line numbers stay right."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif text.startswith("--", i):
            # A "--" comment ends at the next "--" or at the end of the line.
            j = i + 2
            while j < n and text[j] != "\n" and not text.startswith("--", j):
                j += 1
            if text.startswith("--", j):
                j += 2
            out.append(" " * (j - i))
            i = j
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def tokenize(text: str) -> List[Token]:
    """Tokens of the text with comments removed; offsets index that cleaned text."""
    text = _strip_comments(text)
    tokens, pos, line = [], 0, 1
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise Asn1SyntaxError(f"unexpected character {text[pos]!r}", line)
        kind = m.lastgroup
        if kind != "space":
            tokens.append(Token(kind, m.group(), line, m.start(), m.end()))
        line += m.group().count("\n")
        pos = m.end()
    tokens.append(Token("end", "", line))
    return tokens


class Parser:
    def __init__(self, text: str):
        self.tokens = tokenize(text)
        self.text = _strip_comments(text)
        self.pos = 0

    def source_since(self, first: int) -> str:
        """The cleaned source text from token `first` to the last token read."""
        return self.text[self.tokens[first].start:self.tokens[self.pos - 1].end]

    # -- cursor -----------------------------------------------------------

    @property
    def tok(self) -> Token:
        return self.tokens[self.pos]

    def peek(self, offset: int = 1) -> Token:
        return self.tokens[min(self.pos + offset, len(self.tokens) - 1)]

    def at(self, *texts: str) -> bool:
        return self.tok.text in texts

    def accept(self, text: str) -> bool:
        if self.tok.text == text:
            self.pos += 1
            return True
        return False

    def expect(self, text: str) -> Token:
        if self.tok.text != text:
            self.fail(f"expected {text!r}, found {self.tok.text or 'end of text'!r}")
        tok = self.tok
        self.pos += 1
        return tok

    def word(self) -> str:
        if self.tok.kind != "word":
            self.fail(f"expected a name, found {self.tok.text or 'end of text'!r}")
        text = self.tok.text
        self.pos += 1
        return text

    def number(self) -> int:
        if self.tok.kind != "number":
            self.fail(f"expected a number, found {self.tok.text!r}")
        value = int(self.tok.text)
        self.pos += 1
        return value

    def fail(self, message: str):
        raise Asn1SyntaxError(message, self.tok.line)

    # -- module -----------------------------------------------------------

    def module(self) -> Module:
        name = self.word()
        oid = None
        if self.at("{"):
            oid = tuple(a.number for a in self.oid_arcs())
        self.expect("DEFINITIONS")
        tag_default = "EXPLICIT"
        if self.at("EXPLICIT", "IMPLICIT", "AUTOMATIC"):
            tag_default = self.word()
            self.expect("TAGS")
        if tag_default == "AUTOMATIC":
            self.fail("AUTOMATIC TAGS is not supported")
        self.expect("::=")
        self.expect("BEGIN")
        module = Module(name=name, tag_default=tag_default, oid=oid)
        self.exports()
        module.imports = self.imports()
        while not self.at("END"):
            if self.tok.kind == "end":
                self.fail("missing END")
            self.assignment(module)
        self.expect("END")
        return module

    def exports(self):
        if self.accept("EXPORTS"):
            while not self.accept(";"):
                self.pos += 1

    def imports(self) -> List[Import]:
        result = []
        if not self.accept("IMPORTS"):
            return result
        symbols = []
        while not self.accept(";"):
            if self.accept("FROM"):
                result.append(Import(module=self.word(), symbols=symbols))
                symbols = []
                if self.at("{"):
                    self.oid_arcs()
            elif self.accept(","):
                continue
            else:
                symbols.append(self.word())
        if symbols:
            self.fail("imported names without FROM")
        return result

    def assignment(self, module: Module):
        line = self.tok.line
        first = self.pos
        name = self.word()
        if name[0].isupper():
            self.expect("::=")
            module.types.append(TypeAssignment(name, self.type_(), line))
            module.types[-1].source = self.source_since(first)
            return
        self.expect("OBJECT")
        self.expect("IDENTIFIER")
        self.expect("::=")
        if self.tok.kind == "word":
            module.values.append(ValueAssignment(name, [], same_as=self.word(), line=line))
        else:
            module.values.append(ValueAssignment(name, self.oid_arcs(), line=line))

    def oid_arcs(self) -> List[OidArc]:
        self.expect("{")
        arcs = []
        while not self.accept("}"):
            if self.tok.kind == "number":
                arcs.append(OidArc(self.number()))
                continue
            name = self.word()
            if self.accept("("):
                arcs.append(OidArc(self.number(), name))
                self.expect(")")
            else:
                arcs.append(OidArc(None, name))
        return arcs

    # -- types ------------------------------------------------------------

    def type_(self) -> Type:
        line = self.tok.line
        tag = self.tag()
        t = self.untagged_type()
        t.line = line
        if tag is not None:
            if t.tag is not None:
                self.fail("a type may carry one tag only")
            t.tag = tag
        while self.at("("):
            t.constraint = t.constraint.merged_with(self.constraint())
        return t

    def tag(self) -> Optional[Tag]:
        if not self.accept("["):
            return None
        cls = CONTEXT
        if self.at(UNIVERSAL, APPLICATION, PRIVATE):
            cls = self.word()
        number = self.number()
        self.expect("]")
        mode = None
        if self.at("IMPLICIT", "EXPLICIT"):
            mode = self.word()
        return Tag(cls, number, mode)

    def untagged_type(self) -> Type:
        w = self.word()
        if w in ("BOOLEAN", "NULL"):
            return Type(w)
        if w == "INTEGER":
            return Type(w, named_numbers=self.named_numbers())
        if w == "ENUMERATED":
            numbers = self.named_numbers()
            if not numbers:
                self.fail("ENUMERATED needs its values")
            return Type(w, named_numbers=numbers)
        if w == "BIT":
            self.expect("STRING")
            return Type("BIT STRING", named_numbers=self.named_numbers())
        if w == "OCTET":
            self.expect("STRING")
            return Type("OCTET STRING")
        if w == "OBJECT":
            self.expect("IDENTIFIER")
            return Type("OBJECT IDENTIFIER")
        if w == "ANY":
            if self.accept("DEFINED"):
                self.expect("BY")
                self.word()
            return Type("ANY")
        if w in ("SEQUENCE", "SET"):
            return self.structured(w)
        if w == "CHOICE":
            t = Type("CHOICE")
            t.components, t.extensible = self.components(allow_optional=False)
            return t
        if w in CHARACTER_STRING_TYPES:
            return Type(w)
        if w[0].isupper():
            return Type("REFERENCE", reference=w)
        self.fail(f"unknown type {w!r}")

    def structured(self, keyword: str) -> Type:
        if self.at("{"):
            t = Type(keyword)
            t.components, t.extensible = self.components(allow_optional=True)
            return t
        constraint = Constraint()
        if self.accept("SIZE"):
            constraint = Constraint(sizes=self.ranges())
        elif self.at("("):
            constraint = self.constraint()
        self.expect("OF")
        element = self.type_()
        return Type(keyword + " OF", element=element, constraint=constraint)

    def components(self, allow_optional: bool):
        self.expect("{")
        components, extensible = [], False
        while not self.accept("}"):
            if self.accept("..."):
                extensible = True
            else:
                components.append(self.component(allow_optional))
            if not self.accept(","):
                self.expect("}")
                break
        return components, extensible

    def component(self, allow_optional: bool) -> Component:
        name = self.word()
        if not name[0].islower():
            self.fail(f"component name {name!r} must start with a lower-case letter")
        c = Component(name, self.type_())
        if allow_optional and self.accept("OPTIONAL"):
            c.optional = True
        elif allow_optional and self.accept("DEFAULT"):
            c.default = self.default_value()
        return c

    def default_value(self) -> str:
        if self.tok.kind in ("number", "word"):
            text = self.tok.text
            self.pos += 1
            return text
        self.fail("only a number or a name can be a DEFAULT value here")

    def named_numbers(self) -> List[NamedNumber]:
        if not self.accept("{"):
            return []
        result = []
        while True:
            if self.accept("..."):
                pass
            else:
                name = self.word()
                self.expect("(")
                result.append(NamedNumber(name, self.number()))
                self.expect(")")
            if not self.accept(","):
                break
        self.expect("}")
        return result

    # -- constraints ------------------------------------------------------

    def constraint(self) -> Constraint:
        """One parenthesised constraint: SIZE(...), a value union, or an ignored form."""
        start = self.pos
        self.expect("(")
        if self.accept("SIZE"):
            sizes = self.ranges()
            self.expect(")")
            return Constraint(sizes=sizes)
        if self.tok.kind == "number" or self.at(MIN):
            values = self.range_union(")")
            self.expect(")")
            return Constraint(values=values)
        self.skip_balanced(start)
        text = " ".join(t.text for t in self.tokens[start:self.pos])
        return Constraint(ignored=[text])

    def skip_balanced(self, start: int):
        self.pos = start
        depth = 0
        while True:
            if self.tok.kind == "end":
                self.fail("unbalanced parentheses")
            if self.tok.text in "({":
                depth += 1
            elif self.tok.text in ")}":
                depth -= 1
            self.pos += 1
            if depth == 0:
                return

    def ranges(self) -> List[Range]:
        self.expect("(")
        result = self.range_union(")")
        self.expect(")")
        return result

    def range_union(self, closing: str) -> List[Range]:
        result = [self.range_()]
        while self.accept("|"):
            result.append(self.range_())
        if self.accept(","):
            if not self.accept("..."):
                self.fail("expected '...' after ',' in a constraint")
        if not self.at(closing):
            self.fail(f"unsupported constraint at {self.tok.text!r}")
        return result

    def range_(self) -> Range:
        lo = self.bound()
        if self.accept(".."):
            return Range(lo, self.bound())
        return Range(lo, lo)

    def bound(self):
        if self.accept(MIN):
            return MIN
        if self.accept(MAX):
            return MAX
        return self.number()


def parse_module(text: str) -> Module:
    return Parser(text).module()
