#!/usr/bin/env python3
"""Generates the runtime's built-in value families from one table.

For each base element type (string, integer, double, boolean, ID, URN, asset, archive,
asset-or-archive, any value) the runtime has a plain input type, an input interface and an output
type per shape (the scalar, its optional form, lists, maps and their nestings). Everything about
them -- the C++ classes, their type descriptions, the static element-to-output mapping that ApplyT
uses, and the start-up registrations of the dynamic registry -- is derived here from BASES and
SHAPES, so the static and dynamic views cannot disagree.

Usage: generate_families.py <output directory>
Writes <out>/kestro/families_fwd.h, families.h, any_output_conversions.inc,
families_<base>.cc for each base, and families_registration.cc.
"""

import os
import re
import sys
import textwrap
from dataclasses import dataclass, field


@dataclass
class Base:
    prefix: str       # "String"; "" for the any family
    elem: str         # C++ element type of the scalar output
    list_elem: str    # C++ element type inside lists and maps (bool packs bits in std::vector)
    plain: str        # plain scalar input type; "" when the base has none in the catalogue
    ptr: bool         # has the optional form
    key: str          # file name part
    also: list = field(default_factory=list)  # bases whose scalar interfaces this one also meets


BASES = [
    Base("String", "std::string", "std::string", "String", True, "string"),
    Base("Int", "int", "int", "Int", True, "int"),
    Base("Float64", "double", "double", "Float64", True, "float64"),
    Base("Bool", "bool", "Bool", "Bool", True, "bool"),
    Base("ID", "ID", "ID", "ID", True, "id", ["String"]),
    Base("URN", "URN", "URN", "URN", True, "urn", ["String"]),
    Base("Asset", "Asset", "Asset", "Asset", False, "asset"),
    Base("Archive", "Archive", "Archive", "Archive", False, "archive"),
    Base("AssetOrArchive", "AssetOrArchive", "AssetOrArchive", "", False, "asset_or_archive"),
    Base("", "Any", "Any", "", False, "any"),
]

# Container shapes: name, how the element nests (L = list, M = map, outermost first), and what
# indexing one level gives (the shape of the element, "" for the scalar).
SHAPES = [
    ("Array", "L", ""),
    ("Map", "M", ""),
    ("ArrayMap", "ML", "Array"),
    ("MapArray", "LM", "Map"),
    ("MapMap", "MM", "Map"),
    ("ArrayArray", "LL", "Array"),
]
ANY_ONLY_SHAPES = [("ArrayArrayMap", "MLL", "ArrayArray")]

ASSET_BASES = ("Asset", "Archive")


def shapes_of(base):
    return SHAPES + (ANY_ONLY_SHAPES if base.prefix == "" else [])


def nest(levels, inner):
    for level in reversed(levels):
        inner = (f"std::vector<{inner}>" if level == "L"
                 else f"std::map<std::string, {inner}>")
    return inner


@dataclass
class Family:
    """One shape of one base: plain type, interface and output."""
    base: Base
    shape: str            # "", "Ptr" or a container shape
    levels: str = ""
    index_shape: str = ""

    @property
    def name(self):
        return self.base.prefix + self.shape

    @property
    def output(self):
        return "AnyOutput" if self.name == "" else self.name + "Output"

    @property
    def iface(self):
        if self.name == "":
            return "Input"
        return self.name + "Input"

    @property
    def plain(self):
        if self.shape == "":
            return self.base.plain
        if self.shape == "Ptr":
            return self.base.plain  # the optional interfaces stand for the scalar plain type
        return self.name

    @property
    def elem(self):
        if self.shape == "":
            return self.base.elem
        if self.shape == "Ptr":
            return f"std::optional<{self.base.elem}>"
        return nest(self.levels, self.base.list_elem)

    @property
    def plain_holds(self):
        """The container a container plain type derives from."""
        outer = self.levels[0]
        rest = self.levels[1:]
        if rest:
            inner = self.base.prefix + {"L": "Array", "M": "Map"}[rest[0]] * 1
            # The inner shape is the remaining levels named: "L" -> Array, "LL" -> ArrayArray ...
            inner = self.base.prefix + "".join({"L": "Array", "M": "Map"}[x] for x in rest)
            held = inner + "Input"
        else:
            held = "Input" if self.base.prefix == "" else self.base.prefix + "Input"
        return (f"std::vector<{held}>" if outer == "L" else f"std::map<std::string, {held}>")

    @property
    def is_list(self):
        return self.levels[:1] == "L"

    @property
    def is_map(self):
        return self.levels[:1] == "M"

    @property
    def index_output(self):
        """Output type of one level of indexing."""
        return Family(self.base, self.index_shape).output

    @property
    def index_elem(self):
        """C++ type one level of indexing yields from the element."""
        return nest(self.levels[1:], self.base.list_elem)

    @property
    def index_result(self):
        """C++ type the indexing applier returns (the scalar element for one level)."""
        return self.base.elem if not self.levels[1:] else self.index_elem


def families():
    out = []
    for b in BASES:
        if b.prefix != "":
            out.append(Family(b, ""))
        if b.ptr:
            out.append(Family(b, "Ptr"))
        for name, levels, index_shape in shapes_of(b):
            out.append(Family(b, name, levels, index_shape))
    return out


ALL = families()
OUTPUTS = ALL  # 76 output types (AnyOutput is hand-written and not in the list)
BY_NAME = {f.name: f for f in ALL}
assert len(OUTPUTS) == 76, len(OUTPUTS)
REGISTERED_INPUTS = [f for f in ALL
                     if not (f.shape == "" and f.base.prefix in ASSET_BASES + ("AssetOrArchive",))]
assert len(REGISTERED_INPUTS) == 73, len(REGISTERED_INPUTS)


# --------------------------------------------------------------------------------------------
# Conversions each type offers (name of the target family, how it is computed).

def scalar_conversions(f):
    """Conversions of a scalar input or output beyond its own: list of target family names."""
    b = f.base
    conv = []
    if b.ptr:
        conv.append(b.prefix + "Ptr")
    for other in b.also:
        conv += [other, other + "Ptr"]
    if b.prefix in ASSET_BASES:
        conv.append("AssetOrArchive")
    return conv


def interfaces_of_output(f):
    """The input interfaces an output type implements."""
    if f.shape == "":
        names = [f.name] + scalar_conversions(f)
        # An asset output meets the asset-or-archive interface, not its optional form.
        return [BY_NAME[n].iface for n in names]
    return [f.iface]


def interfaces_of_plain(f):
    return interfaces_of_output(f)


def iface_members(f):
    """Conversions of an input interface: its own, then the optional form for scalars."""
    names = [f.name]
    if f.shape == "" and f.base.ptr:
        names.append(f.base.prefix + "Ptr")
    return names


# --------------------------------------------------------------------------------------------
# Emitting.

HEADER_NOTE = "// Generated by codegen/families/generate_families.py. Do not edit.\n"


def conv_decls(target_names, indent="  "):
    lines = []
    for n in target_names:
        o = BY_NAME[n].output
        lines.append(f"{indent}{o} To{o}() const;")
        lines.append(f"{indent}{o} To{o}WithContext(const CallContext& ctx) const;")
    return "\n".join(lines)


def emit_fwd():
    lines = [HEADER_NOTE,
             "// Forward declarations of the value families and the element-to-output mapping",
             "// that ApplyT picks its result type from.",
             "#ifndef KESTRO_KESTRO_FAMILIES_FWD_H_",
             "#define KESTRO_KESTRO_FAMILIES_FWD_H_",
             "",
             "#include <map>",
             "#include <optional>",
             "#include <string>",
             "#include <vector>",
             "",
             "#include \"common/types/value.h\"",
             "#include \"kestro/output_type_of.h\"",
             "",
             "namespace kestro {",
             "",
             "class Asset;",
             "class Archive;",
             "class AssetOrArchive;",
             "class AnyOutput;",
             "class Input;"]
    declared = set(["Asset", "Archive", "AssetOrArchive", "AnyOutput", "Input"])
    for f in ALL:
        for cls in (f.plain, f.iface, f.output):
            if cls and cls not in declared:
                declared.add(cls)
                lines.append(f"class {cls};")
    lines.append("")
    for f in OUTPUTS:
        lines += ["template <>", f"struct OutputTypeOf<{f.elem}> {{", f"  using type = {f.output};",
                  "};"]
    for f in REGISTERED_INPUTS:
        lines += ["template <>", f"struct ConcreteInputOf<{f.iface}> {{",
                  f"  using type = {f.plain};", "};"]
    lines += ["", "}  // namespace kestro", "", "#endif  // KESTRO_KESTRO_FAMILIES_FWD_H_", ""]
    return "\n".join(lines)


def emit_any_conversions_inc():
    lines = [HEADER_NOTE.rstrip(),
             "// Members of AnyOutput: one conversion per output type of the catalogue."]
    for f in OUTPUTS:
        lines.append(f"{f.output} As{f.output}() const;")
    return "\n".join(lines) + "\n"


def emit_scalar_plain_class(f):
    b = f.base
    cls = f.plain
    rep = {"String": "std::string", "ID": "std::string", "URN": "std::string"}.get(b.prefix)
    ifaces = ", ".join(interfaces_of_plain(f))
    convs = conv_decls([f.name] + scalar_conversions(f))
    if rep:
        head = [f"class KESTRO_RUNTIME_EXPORT {cls} : public NamedString<{cls}>, public InputValue {{",
                " public:",
                "  using NamedString::NamedString;",
                "  using representation_type = std::string;",
                f"  static constexpr std::string_view kTypeName = \"kestro.{cls}\";"]
    else:
        r = b.elem
        head = [f"class KESTRO_RUNTIME_EXPORT {cls} : public InputValue {{",
                " public:",
                f"  using representation_type = {r};",
                f"  {cls}() = default;",
                f"  explicit {cls}({r} v) : v_(v) {{}}",
                f"  operator {r}() const {{ return v_; }}  // NOLINT(google-explicit-constructor)"]
    body = head + [f"  using element_type = {f.elem};",
                   f"  using kestro_interfaces = std::tuple<{ifaces}>;",
                   "  static TypeDecl KestroDescribe();",
                   "  const Type* ElementType() const;",
                   convs]
    if not rep:
        body += ["", " private:", f"  {b.elem} v_{{}};"]
    body.append("};")
    return "\n".join(body)


def emit_container_plain_class(f):
    holds = f.plain_holds
    container = holds.split("<")[0].split("::")[1]
    return "\n".join([
        f"// A plain {f.name}: {holds}.",
        f"class KESTRO_RUNTIME_EXPORT {f.plain} : public {holds}, public InputValue {{",
        " public:",
        f"  using {container}::{container};",
        f"  using element_type = {f.elem};",
        f"  using kestro_interfaces = std::tuple<{f.iface}>;",
        "  static TypeDecl KestroDescribe();",
        "  const Type* ElementType() const;",
        conv_decls([f.name]),
        "};"])


def emit_iface_class(f):
    members = iface_members(f)
    table = [f"    {BY_NAME[n].output} (*To{BY_NAME[n].output})(const void*, const CallContext&);"
             for n in members]
    bound = [f"&Convert<T, &T::To{BY_NAME[n].output}WithContext>" for n in members]
    return "\n".join([
        *comment(f"Holds any input whose value is {a(f.elem)}: {one_of(iface_holders(f))}, or any "
                 f"other type that names {f.iface} in its `kestro_interfaces`; or nothing.", ""),
        f"class KESTRO_RUNTIME_EXPORT {f.iface} : public InterfaceHandle {{",
        " public:",
        f"  {f.iface}() = default;",
        "  template <class T>",
        f"  requires ImplementsInterface<T, {f.iface}>",
        f"  {f.iface}(T v)  // NOLINT(google-explicit-constructor): like an interface conversion",
        "      : InterfaceHandle(Value::Of(std::move(v)), &kBound<T>) {}",
        "  static TypeDecl KestroDescribe();",
        "  const Type* ElementType() const;",
        conv_decls(members),
        "",
        " private:",
        "  // The held type's conversions, bound where the handle is made from a known type.",
        "  struct Conversions {",
        *table,
        "  };",
        "  template <class T>",
        "  static constexpr Conversions kBound{" + ", ".join(bound) + "};",
        "};"])


def emit_output_class(f):
    lines = [f"class KESTRO_RUNTIME_EXPORT {f.output} : public OutputOf<{f.output}, {f.elem}>,",
             f"    public AppliesTo<{f.output}, {f.elem}> {{",
             " public:",
             "  using OutputOf::OutputOf;",
             f"  using kestro_interfaces = std::tuple<{', '.join(interfaces_of_output(f))}>;",
             "  static TypeDecl KestroDescribe();"]
    own = [f.name] + (scalar_conversions(f) if f.shape == "" else [])
    lines.append(conv_decls(own))
    if f.shape == "Ptr":
        lines.append(f"  // The value, or the zero {f.base.elem} when the optional is empty.")
        lines.append(f"  {BY_NAME[f.base.prefix].output} Elem() const;")
    if f.is_list:
        lines.append("  // The element at i, or the zero element when i is out of range.")
        lines.append(f"  {f.index_output} Index(IntInput i) const;")
    if f.is_map:
        lines.append("  // The value under k, or the zero value when k is absent.")
        lines.append(f"  {f.index_output} MapIndex(StringInput k) const;")
    lines.append("};")
    return "\n".join(lines)


def emit_header():
    parts = [HEADER_NOTE,
             "// The built-in value families: for every base element type and shape, a plain",
             "// input type, an input interface and an output type.",
             "#ifndef KESTRO_KESTRO_FAMILIES_H_",
             "#define KESTRO_KESTRO_FAMILIES_H_",
             "",
             "#include <map>",
             "#include <optional>",
             "#include <string>",
             "#include <tuple>",
             "#include <vector>",
             "",
             "#include \"common/util/named_string.h\"",
             "#include \"kestro/apply.h\"",
             "#include \"kestro/asset.h\"",
             "#include \"kestro/families_fwd.h\"",
             "#include \"kestro/interface_handle.h\"",
             "#include \"kestro/output.h\"",
             "#include \"kestro_runtime_export.h\"",
             "",
             "namespace kestro {",
             ""]
    # Plain scalars first (element types of the ID and URN families and list elements of Bool).
    for f in ALL:
        if f.shape == "" and f.base.plain and f.base.prefix not in ASSET_BASES:
            parts += [emit_scalar_plain_class(f), ""]
    for f in ALL:
        parts += [emit_iface_class(f), ""]
    for f in ALL:
        if f.shape not in ("", "Ptr"):
            parts += [emit_container_plain_class(f), ""]
    for f in OUTPUTS:
        parts += [emit_output_class(f), ""]
    parts += ["// What awaitID gives: the ID of an output with its known and secret flags.",
              "struct AwaitedID {",
              "  ID id;",
              "  bool known = false;",
              "  bool secret = false;",
              "  Error err;",
              "};",
              "struct AwaitedURN {",
              "  URN urn;",
              "  bool known = false;",
              "  bool secret = false;",
              "  Error err;",
              "};",
              "KESTRO_RUNTIME_EXPORT AwaitedID awaitID(const CallContext& ctx, const IDOutput& o);",
              "KESTRO_RUNTIME_EXPORT AwaitedURN awaitURN(const CallContext& ctx, const URNOutput& o);",
              "",
              "namespace families_internal {",
              "// Registers every family at start-up, in the documented order.",
              "void RegisterFamilies();",
              "}  // namespace families_internal",
              "",
              "}  // namespace kestro", "", "#endif  // KESTRO_KESTRO_FAMILIES_H_", ""]
    return "\n".join(parts)


# --------------------------------------------------------------------------------------------
# Comments of the generated header: one short contract per kind of generated member, with the
# family's names. They are added to the emitted text by `document`, so the emitters above stay
# about the code.

def a(name):
    """`name` with its indefinite article."""
    vowel_sound = (name[0] in "AEIO" or name.startswith(("int", "Input", "Int"))) and \
        not name.startswith("URN")
    return ("an " if vowel_sound else "a ") + name


def A(name):
    """`name` with its indefinite article, starting a sentence."""
    return a(name)[0].upper() + a(name)[1:]


def one_of(names):
    """`names` as "an A, a B or a C"."""
    with_article = [a(n) for n in names]
    if len(with_article) == 1:
        return with_article[0]
    return ", ".join(with_article[:-1]) + " or " + with_article[-1]


def comment(text, indent="  "):
    """`text` as comment lines of at most 100 columns."""
    return textwrap.wrap(text, width=100, initial_indent=indent + "// ",
                         subsequent_indent=indent + "// ", break_long_words=False,
                         break_on_hyphens=False)


def iface_holders(f):
    """What an input interface holds, by name: the plain type (if any) and the output type."""
    return ([f.plain] if f.plain else []) + [f.output]


# Each generated class by name: (kind, family).
CLASSES = {}
for _f in ALL:
    if _f.shape == "" and _f.base.plain and _f.base.prefix not in ASSET_BASES:
        CLASSES[_f.plain] = ("scalar", _f)
    elif _f.shape not in ("", "Ptr"):
        CLASSES[_f.plain] = ("container", _f)
    CLASSES[_f.iface] = ("iface", _f)
    CLASSES[_f.output] = ("output", _f)

CLASS_LINE = re.compile(r"^(?:class|struct) (\w+)\b")
CONVERSION = re.compile(r"^(\w+) To(\w+)\(\) const;$")
# Export macros and the like on a declaration line do not change what it declares.
MACRO = re.compile(r"\b[A-Z][A-Z0-9_]*(EXPORT|API)[A-Z0-9_]*\b\s*")


def class_doc(kind, f):
    """The comment of a generated class (None: the emitter wrote one)."""
    if kind == "scalar":
        return (f"The plain {f.plain} input: {a(f.base.elem)} given where "
                f"{one_of(interfaces_of_plain(f) + ['Input'])} is expected.")
    if kind == "container":
        return f"Given where {one_of([f.iface, 'Input'])} is expected; its elements may be outputs."
    if kind == "output":
        return (f"An output whose value is {a(f.elem)}: what ApplyT gives for a function "
                f"returning {a(f.elem)}. It converts to "
                f"{one_of(interfaces_of_output(f) + ['Input'])}.")
    return None


def conversion_doc(kind, f, o):
    """The comment of the conversion of the class of `kind` of `f` to the output type `o`."""
    if kind == "scalar":
        if o == f.output:
            return (f"{A(o)} settled with this value: known, not secret, without dependencies "
                    "and in no work group (the context is not needed).")
        return f"This value as {a(o)}: To{f.output}WithContext(ctx) converted to it."
    if kind == "container":
        return (f"{A(o)} of the elements' values: it settles once every element has, known only "
                "if every element is, secret if any is, with the dependencies of all; a failed "
                "element rejects it. The WithContext form awaits the elements honouring `ctx`.")
    if kind == "iface":
        return (f"The held input as {a(o)}, by its type's own conversion (the WithContext form "
                "passes `ctx` on). REQUIRES: the handle holds an input.")
    if o == f.output:
        return "This output itself: a copy of the handle, on the same state."
    return (f"An output of this one's value as {a(o)}: it settles when this one does, known, "
            "secret and dependent as this one is. The WithContext form converts under `ctx`.")


def member_doc(kind, f, cls, decl):
    """The comment of the member declared by `decl` (its line, stripped) in the generated class
    `cls`, or None when it needs none (a WithContext form, a private member)."""
    if decl == "using NamedString::NamedString;":
        return "Constructs from text, as NamedString does."
    if decl.startswith("using representation_type = "):
        if kind == "scalar" and f.base.prefix in ("String", "ID", "URN"):
            return "How the value is held: as its text."
        return f"How the value is held: as {a(f.base.elem)}."
    if decl.startswith("static constexpr std::string_view kTypeName"):
        return "The name of the type in its description."
    if decl == f"{cls}() = default;":
        if kind == "iface":
            return "The empty handle: it holds no input."
        return f"The zero {f.base.elem}."
    if decl.startswith(f"explicit {cls}(") and "v_(v)" in decl:
        return "The value `v`."
    if decl.startswith("operator ") and "return v_;" in decl:
        return f"The {f.base.elem} held, so that {a(cls)} reads as one."
    if decl.startswith("using element_type = "):
        if kind == "container":
            return ("What the input resolves to once its elements have: an output of it has this "
                    "element type.")
        return "What the input resolves to: an output of it has this element type."
    if decl.startswith("using kestro_interfaces = "):
        noun = "interface" if kind == "container" else "interfaces"
        return f"The input {noun} {a(cls)} converts to implicitly."
    if decl == "static TypeDecl KestroDescribe();":
        if kind == "iface":
            return f"The description of the interface \"kestro.{cls}\"."
        what = ("its interface, element type and conversion" if kind == "container"
                else "its interfaces, element type and conversions")
        return (f"The description of the type \"kestro.{cls}\": {what}, for the paths that know "
                "the type only at run time.")
    if decl == "const Type* ElementType() const;":
        return f"The description of {f.elem}."
    if decl == "template <class T>" and kind == "iface":
        return "Holds `v`, with the conversions of its type bound."
    if decl == "using OutputOf::OutputOf;":
        return "The null output, or one over a given state (see Output)."
    if re.match(r"^using (vector|map)::\1;$", decl):
        return f"Constructs as std::{decl.split('::')[0].split()[1]} does."
    m = CONVERSION.match(decl)
    if m:
        return conversion_doc(kind, f, m.group(1))
    return None


# The records awaitID and awaitURN give, and the functions.
AWAITED_DOCS = {
    "struct AwaitedURN {": "What awaitURN gives: the URN of an output with its known and secret "
                           "flags.",
    "ID id;": "The ID; empty when unknown or failed.",
    "URN urn;": "The URN; empty when unknown or failed.",
    "Error err;": "The output's failure; empty when it resolved.",
    "AwaitedID awaitID(const CallContext& ctx, const IDOutput& o);":
        "Awaits `o` (honouring `ctx`) and gives its ID with its flags or its failure.",
    "AwaitedURN awaitURN(const CallContext& ctx, const URNOutput& o);":
        "Awaits `o` (honouring `ctx`) and gives its URN with its flags or its failure.",
}


def document(text):
    """The emitted header `text` with a comment above each generated class and public member
    that has none."""
    out = []
    kind = f = cls = None
    public = False
    awaited = None
    for line in text.split("\n"):
        decl = MACRO.sub("", line).strip()
        indent = line[:len(line) - len(line.lstrip())]
        commented = bool(out) and out[-1].lstrip().startswith("//")
        doc = None
        m = CLASS_LINE.match(decl) if not indent else None
        if m:
            cls = m.group(1)
            kind, f = CLASSES.get(cls, (None, None))
            public = False
            awaited = cls if cls.startswith("Awaited") else None
            doc = class_doc(kind, f) if kind else AWAITED_DOCS.get(decl)
            if doc:
                out += comment(doc, "")
            out.append(line)
            continue
        if decl in (" public:", "public:"):
            public = True
        elif decl in ("private:", "protected:") or decl.startswith("};"):
            public = False
        if kind and public and indent == "  " and not commented:
            doc = member_doc(kind, f, cls, decl)
        elif awaited and indent == "  " and not commented:
            if decl == "bool known = false;":
                doc = (f"Whether the {awaited[7:]} is known"
                       + (" (false during a preview of a resource to be created)."
                          if awaited == "AwaitedID" else "."))
            elif decl == "bool secret = false;":
                doc = f"Whether the {awaited[7:]} is secret."
            else:
                doc = AWAITED_DOCS.get(decl)
        elif not indent and not commented and decl in AWAITED_DOCS and decl.startswith("Awaited"):
            doc = AWAITED_DOCS[decl]
        if decl.startswith("};"):
            kind = f = cls = awaited = None
        if doc:
            out += comment(doc, indent)
        out.append(line)
    return "\n".join(out)


def method_entries(cls, targets):
    out = []
    for n in targets:
        o = BY_NAME[n].output
        out.append(f"      .AddMethod(Method{{\"To{o}WithContext\", &TypeOf<{o}>,\n"
                   f"                        [](const CallContext& ctx, const void* self) {{\n"
                   f"                          return Value::Of(static_cast<const {cls}*>(self)\n"
                   f"                                               ->To{o}WithContext(ctx));\n"
                   f"                        }}}})")
    return out


def implements(ifaces):
    return [f"      .Implements(&TypeOf<{i}>)" for i in ifaces]


def conv_defs(cls, targets, body_of):
    """Definitions of To<O>() and To<O>WithContext(ctx) for each target."""
    out = []
    for n in targets:
        o = BY_NAME[n].output
        out.append(f"{o} {cls}::To{o}() const {{ return To{o}WithContext(CallContext::Background()); }}")
        out.append(f"{o} {cls}::To{o}WithContext(const CallContext& ctx) const {{\n{body_of(n, o)}\n}}")
    return out


def emit_source(base):
    fams = [f for f in ALL if f.base is base]
    out = [HEADER_NOTE,
           "#include <map>",
           "#include <optional>",
           "#include <string>",
           "#include <vector>",
           "",
           "#include \"kestro/families.h\"",
           "#include \"kestro/families_support.h\"",
           "#include \"kestro/lift.h\"",
           "",
           "namespace kestro {",
           "",
           "namespace fi = families_internal;",
           ""]
    for f in fams:
        # Interface handle.
        out.append(f"TypeDecl {f.iface}::KestroDescribe() {{")
        out.append(f"  return InterfaceDecl<{f.iface}>(\"kestro.{f.iface}\");")
        out.append("}")
        out.append(f"const Type* {f.iface}::ElementType() const {{ return TypeOf<{f.elem}>(); }}")
        out += conv_defs(f.iface, iface_members(f),
                         lambda n, o, f=f: (
                             f"  if (const auto* b = static_cast<const Conversions*>(bound())) {{\n"
                             f"    return b->To{o}(value().data(), ctx);\n  }}\n"
                             f"  return Call<{o}>(\"To{o}WithContext\", ctx, \"{f.iface}\");"))
        out.append("")

        # Plain type (scalars of the asset kinds are the hand-written asset objects).
        if f.shape == "" and f.base.plain and f.base.prefix not in ASSET_BASES:
            cls = f.plain
            rep = {"String": "std::string", "ID": "std::string", "URN": "std::string"}.get(
                base.prefix, base.elem)
            out.append(f"TypeDecl {cls}::KestroDescribe() {{")
            out.append(f"  return NamedScalarDecl<{cls}, {rep}>(\"kestro.{cls}\")")
            out += implements(["Input"] + interfaces_of_plain(f))
            out.append(f"      .ElementType(&TypeOf<{f.elem}>)")
            out += method_entries(cls, [f.name] + scalar_conversions(f))
            out[-1] += ";"
            out.append("}")
            out.append(f"const Type* {cls}::ElementType() const {{ return TypeOf<{f.elem}>(); }}")

            def scalar_body(n, o, f=f, cls=cls):
                if n == f.name:
                    return f"  (void)ctx;\n  return fi::Resolved<{o}>({f.elem}(*this));"
                return f"  return To{f.output}WithContext(ctx).To{o}WithContext(ctx);"
            out += conv_defs(cls, [f.name] + scalar_conversions(f), scalar_body)
            out.append("")
        elif f.shape not in ("", "Ptr"):
            cls = f.plain
            out.append(f"TypeDecl {cls}::KestroDescribe() {{")
            out.append(f"  return NamedContainerDecl<{cls}, {f.plain_holds}>(\"kestro.{cls}\")")
            out += implements(["Input", f.iface])
            out.append(f"      .ElementType(&TypeOf<{f.elem}>)")
            out += method_entries(cls, [f.name])
            out[-1] += ";"
            out.append("}")
            out.append(f"const Type* {cls}::ElementType() const {{ return TypeOf<{f.elem}>(); }}")
            out += conv_defs(cls, [f.name],
                             lambda n, o: f"  return ToOutputT<{o}>(ctx, Value::Of(*this));")
            out.append("")

        # Output type.
        o = f.output
        own = [f.name] + (scalar_conversions(f) if f.shape == "" else [])
        out.append(f"TypeDecl {o}::KestroDescribe() {{")
        out.append(f"  return OutputDecl<{o}>(\"kestro.{o}\")")
        out += implements(interfaces_of_output(f))
        out += method_entries(o, own)
        out[-1] += ";"
        out.append("}")

        def output_body(n, target, f=f):
            if n == f.name:
                return "  (void)ctx;\n  return *this;"
            if n.endswith("Ptr") and n == f.base.prefix + "Ptr":
                return (f"  return ApplyTWithContext(ctx, [](const {f.elem}& v) {{\n"
                        f"    return std::optional<{f.elem}>(v);\n  }});")
            if n == "String":
                return ("  return ApplyTWithContext(ctx, [](const " + f.elem +
                        "& v) { return std::string(std::string_view(v)); });")
            if n == "StringPtr":
                return "  return ToStringOutputWithContext(ctx).ToStringPtrOutputWithContext(ctx);"
            if n == "AssetOrArchive":
                return (f"  return ApplyTWithContext(ctx, [](const {f.elem}& v) {{\n"
                        f"    return AssetOrArchive(v);\n  }});")
            raise ValueError(n)
        out += conv_defs(o, own, output_body)
        if f.shape == "Ptr":
            scalar = BY_NAME[f.base.prefix]
            out.append(f"{scalar.output} {o}::Elem() const {{")
            out.append(f"  return ApplyT([](const {f.elem}& v) {{ return v ? *v : {f.base.elem}(); }});")
            out.append("}")
        if f.is_list:
            out.append(f"{f.index_output} {o}::Index(IntInput i) const {{")
            out.append(f"  return fi::IndexAll(*this, std::move(i)).ApplyT([](const Any& pair) {{")
            out.append(f"    return static_cast<{f.index_result}>(fi::ListElement<{f.elem}>(pair));")
            out.append("  });")
            out.append("}")
        if f.is_map:
            out.append(f"{f.index_output} {o}::MapIndex(StringInput k) const {{")
            out.append(f"  return fi::IndexAll(*this, std::move(k)).ApplyT([](const Any& pair) {{")
            out.append(f"    return static_cast<{f.index_result}>(fi::MapElement<{f.elem}>(pair));")
            out.append("  });")
            out.append("}")
        out.append("")
    # AnyOutput's conversion to each output of this base lives beside that output, where the
    # element type's description is instantiated anyway.
    if True:
        for f in fams:
            how = "fi::kExactly" if f.shape == "" else "fi::kCoerced"
            out.append(f"{f.output} AnyOutput::As{f.output}() const {{")
            out.append(f"  return {f.output}(fi::AnyAs(*this, TypeOf<{f.elem}>(), {how}));")
            out.append("}")
    out += ["}  // namespace kestro", ""]
    return "\n".join(out)


def emit_registration():
    out = [HEADER_NOTE,
           "#include \"kestro/families.h\"",
           "#include \"kestro/registry.h\"",
           "#include \"kestro/resource_output.h\"",
           "",
           "namespace kestro::families_internal {",
           "",
           "void RegisterFamilies() {"]
    out.append(f"  // The {len(REGISTERED_INPUTS)} input interfaces of the catalogue, each with its plain type.")
    for f in REGISTERED_INPUTS:
        out.append(f"  registry_internal::AddInputType(TypeOf<{f.iface}>(), TypeOf<{f.plain}>());")
    out.append(f"  // The {len(OUTPUTS)} output types of the catalogue.")
    for f in OUTPUTS:
        out.append(f"  registry_internal::AddOutputType(TypeOf<{f.output}>());")
    out.append("  // Resources.")
    out.append("  registry_internal::AddInputType(TypeOf<ResourceArrayInput>(), TypeOf<ResourceArray>());")
    out.append("  registry_internal::AddOutputType(TypeOf<ResourceOutput>());")
    out.append("  registry_internal::AddOutputType(TypeOf<ResourceArrayOutput>());")
    out += ["}", "", "}  // namespace kestro::families_internal", ""]
    return "\n".join(out)


def write(path, text):
    # Rewrite only on change so that regenerating does not rebuild everything.
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.join(sys.argv[1], "kestro")
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "families_fwd.h"), emit_fwd())
    write(os.path.join(out, "any_output_conversions.inc"), emit_any_conversions_inc())
    write(os.path.join(out, "families.h"), document(emit_header()))
    for b in BASES:
        write(os.path.join(out, f"families_{b.key}.cc"), emit_source(b))
    write(os.path.join(out, "families_registration.cc"), emit_registration())


if __name__ == "__main__":
    main()
