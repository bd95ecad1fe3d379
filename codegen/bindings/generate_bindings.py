#!/usr/bin/env python3
"""Generates the typed C++ bindings of provider packages from their schema files.

Usage:
  generate_bindings.py --out DIR --schema MODULE_DIR [--schema ...] [--extern MODULE_DIR ...]
  generate_bindings.py --list --schema MODULE_DIR [...]     # the files it would write

Each --schema directory is one module (docs/bindings.md describes the format); its files are
written below DIR in the module's include directory. --extern modules are read only so that
references (`&token`) into them resolve. The output depends only on the schema data: records,
resources and results are emitted in name order whatever file declares them, and a file is
rewritten only when its text changes, so an unchanged schema recompiles nothing.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

GENERATOR = "codegen/bindings/generate_bindings.py"


class SchemaError(Exception):
    pass


# ---- Schema --------------------------------------------------------------------------------------


class Module:
    """One schema directory: the module's keys and its merged lists."""

    def __init__(self, directory):
        self.dir = directory
        files = sorted(f for f in os.listdir(directory) if f.endswith(".json"))
        if "module.json" not in files:
            raise SchemaError(f"{directory}: no module.json")
        self.files = [os.path.join(directory, f) for f in files]
        self.enums, self.types, self.resources, self.results = [], [], [], []
        for path in self.files:
            with open(path, encoding="utf-8") as f:
                try:
                    data = json.load(f)
                except json.JSONDecodeError as e:
                    raise SchemaError(f"{path}: {e}") from e
            if not isinstance(data, dict):
                raise SchemaError(f"{path}: expected an object")
            if os.path.basename(path) == "module.json":
                self.meta = data
            for key in ("enums", "types", "resources", "results"):
                items = data.get(key, [])
                if not isinstance(items, list):
                    raise SchemaError(f"{path}: {key} must be a list")
                for item in items:
                    item["_file"] = path
                getattr(self, key).extend(items)
        m = self.meta
        for key in ("package", "module", "namespace", "include"):
            if key not in m:
                raise SchemaError(f"{directory}/module.json: missing {key!r}")
        self.package = m["package"]
        self.module = m["module"]
        self.namespace = m["namespace"]
        self.include = m["include"]
        self.is_root = self.module == "index"
        self.name_prefix = self.package + ("" if self.is_root else "." + self.module.split("/")[0])
        self.enums.sort(key=lambda e: e["name"])
        self.types.sort(key=lambda t: t["name"])
        self.resources.sort(key=lambda r: r["class"])
        self.results.sort(key=lambda r: r["name"])
        self.check()

    def schema_path(self):
        """The schema directory as the banner names it: relative to the project root."""
        d = os.path.normpath(self.dir)
        parts = d.split(os.sep)
        for anchor in ("kestro-aws", "metaprovider", "codegen"):
            if anchor in parts:
                return "/".join(parts[parts.index(anchor):])
        return d

    def check(self):
        seen = {}
        for kind, items, key in (("enum", self.enums, "name"), ("type", self.types, "name"),
                                 ("resource", self.resources, "class"),
                                 ("result", self.results, "name")):
            for item in items:
                name = item.get(key)
                if not name or not re.fullmatch(r"[A-Z][A-Za-z0-9]*", name):
                    raise SchemaError(f"{item['_file']}: bad {kind} name {name!r}")
                if name in seen:
                    raise SchemaError(f"{item['_file']}: {name} declared twice "
                                      f"(also in {seen[name]})")
                seen[name] = item["_file"]
        for t in self.types:
            if t.get("form", "none") not in ("optional", "array", "none"):
                raise SchemaError(f"{t['_file']}: {t['name']}: bad form {t.get('form')!r}")
        for r in self.resources:
            if r.get("kind") not in ("custom", "provider", "component"):
                raise SchemaError(f"{r['_file']}: {r['class']}: bad kind {r.get('kind')!r}")


# ---- Type expressions ----------------------------------------------------------------------------

SCALARS = {
    # expression: (plain C++ type, family prefix)
    "string": ("std::string", "String"),
    "bool": ("bool", "Bool"),
    "int": ("int", "Int"),
    "number": ("double", "Float64"),
}


class TypeExpr:
    """A parsed type expression: kind is scalar, any, assetOrArchive, optional, array, map,
    record, enum or ref."""

    def __init__(self, kind, name=None, elem=None):
        self.kind, self.name, self.elem = kind, name, elem


class Resolver:
    """Resolves names and references of one module against every loaded schema."""

    def __init__(self, module, modules):
        self.module = module
        self.records = {t["name"]: t for t in module.types}
        self.results = {r["name"]: r for r in module.results}
        self.enums = {e["name"]: e for e in module.enums}
        self.tokens = {}
        for m in modules:
            for r in m.resources:
                self.tokens[r["token"]] = (m, r)

    def parse(self, text, where):
        t = text.strip()
        if t.endswith("?"):
            inner = self.parse(t[:-1], where)
            # An optional list or map is the list or map itself: absent is empty.
            if inner.kind in ("array", "map", "any", "optional"):
                return inner
            return TypeExpr("optional", elem=inner)
        if t.startswith("[") and t.endswith("]"):
            return TypeExpr("array", elem=self.parse(t[1:-1], where))
        if t.startswith("{") and t.endswith("}"):
            return TypeExpr("map", elem=self.parse(t[1:-1], where))
        if t in SCALARS:
            return TypeExpr("scalar", name=t)
        if t in ("any", "assetOrArchive"):
            return TypeExpr(t)
        if t.startswith("&"):
            token = t[1:]
            if token not in self.tokens:
                raise SchemaError(f"{where}: no schema declares the resource {token}")
            return TypeExpr("ref", name=token)
        if t in self.records:
            return TypeExpr("record", name=t)
        if t in self.enums:
            return TypeExpr("enum", name=t)
        raise SchemaError(f"{where}: unknown type {text!r}")

    def ref_class(self, token):
        """(qualified C++ class, include path of its header) of a referenced resource."""
        m, r = self.tokens[token]
        qual = f"{m.namespace}::{r['class']}"
        return qual, f"{m.include}/{snake(r['class'])}.h"

    def plain(self, e):
        if e.kind == "scalar":
            return SCALARS[e.name][0]
        if e.kind == "any":
            return "kestro::Any"
        if e.kind == "assetOrArchive":
            return "kestro::AssetOrArchive"
        if e.kind == "optional":
            return f"std::optional<{self.plain(e.elem)}>"
        if e.kind == "array":
            return f"std::vector<{self.plain(e.elem)}>"
        if e.kind == "map":
            return f"std::map<std::string, {self.plain(e.elem)}>"
        if e.kind in ("record", "enum"):
            return f"{self.module.namespace}::{e.name}"
        return f"std::shared_ptr<{self.ref_class(e.name)[0]}>"

    def family(self, e, role, where):
        """The input (role "Input") or output (role "Output") type of a property."""
        if e.kind == "any":
            return "kestro::Input" if role == "Input" else "kestro::AnyOutput"
        if e.kind == "assetOrArchive":
            return f"kestro::AssetOrArchive{role}"
        if e.kind == "scalar":
            return f"kestro::{SCALARS[e.name][1]}{role}"
        if e.kind in ("record", "enum", "ref"):
            return self.named(e, "", role, where)
        if e.kind == "optional":
            inner = e.elem
            if inner.kind == "scalar":
                return f"kestro::{SCALARS[inner.name][1]}Ptr{role}"
            if inner.kind == "assetOrArchive":
                return f"kestro::AssetOrArchive{role}"
            return self.named(inner, "Ptr", role, where)
        shape = "Array" if e.kind == "array" else "Map"
        inner = e.elem
        if inner.kind == "scalar":
            return f"kestro::{SCALARS[inner.name][1]}{shape}{role}"
        if inner.kind == "any":
            return f"kestro::{shape}{role}"
        if inner.kind == "assetOrArchive":
            return f"kestro::AssetOrArchive{shape}{role}"
        if inner.kind in ("array", "map"):
            if inner.elem.kind == "scalar":
                shape2 = "Array" if inner.kind == "array" else "Map"
                return f"kestro::{SCALARS[inner.elem.name][1]}{shape2}{shape}{role}"
            raise SchemaError(f"{where}: nested collections of records are not supported")
        if inner.kind == "optional":
            raise SchemaError(f"{where}: a collection of optional values is not supported")
        return self.named(inner, shape, role, where)

    def named(self, e, shape, role, where):
        """The family member `<Name><shape><role>` of a record, enumeration or resource, which
        must have that form."""
        if e.kind == "record":
            form = self.records[e.name].get("form", "none")
            want = {"": None, "Ptr": "optional", "Array": "array", "Map": "map"}[shape]
            if want is not None and form != want:
                raise SchemaError(f"{where}: {e.name} has no {shape or 'plain'} form "
                                  f"(its form is {form!r})")
            return f"{self.module.namespace}::{e.name}{shape}{role}"
        if e.kind == "enum":
            if shape not in ("", "Ptr"):
                raise SchemaError(f"{where}: collections of the enumeration {e.name} are not "
                                  "supported")
            return f"{self.module.namespace}::{e.name}{shape}{role}"
        qual, _ = self.ref_class(e.name)
        _, r = self.tokens[e.name]
        if shape == "Ptr":
            shape = ""  # a reference is already optional
        if shape and r["kind"] != "custom":
            raise SchemaError(f"{where}: {r['class']} has no {shape} family")
        return f"{qual}{shape}{role}"

    def names(self, e):
        """The record, enumeration and result names and resource tokens `e` mentions."""
        if e.kind in ("record", "enum"):
            yield (e.kind, e.name)
        elif e.kind == "ref":
            yield ("ref", e.name)
        elif e.elem is not None:
            yield from self.names(e.elem)


def snake(name):
    s = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name)
    s = re.sub(r"(?<=[A-Z])([A-Z][a-z])", r"_\1", s)
    return s.lower()


def upper_first(s):
    return s[:1].upper() + s[1:]


def comment(text, indent=""):
    """A // comment of the description's first paragraph, wrapped at 100 columns."""
    if not text:
        return []
    para = " ".join(text.strip().split("\n\n")[0].split())
    words, lines, line = para.split(" "), [], ""
    width = 100 - len(indent) - 3
    for w in words:
        if line and len(line) + 1 + len(w) > width:
            lines.append(line)
            line = w
        else:
            line = f"{line} {w}" if line else w
    if line:
        lines.append(line)
    return [f"{indent}// {l}" for l in lines]


# ---- Output --------------------------------------------------------------------------------------


class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, *lines):
        self.lines.extend(lines)

    def text(self):
        out = "\n".join(self.lines).rstrip("\n") + "\n"
        return re.sub(r"\n{3,}", "\n\n", out)


def banner(module, what):
    return [f"// Generated by {GENERATOR} from {module.schema_path()}. Do not edit.", "//"] + \
        [f"// {l}" for l in what]


def guard(path):
    return re.sub(r"[^A-Za-z0-9]", "_", path).upper() + "_"


def ns_open(ns):
    return [f"namespace {ns} {{", ""]


def ns_close(ns):
    return ["", f"}}  // namespace {ns}"]


class Field:
    def __init__(self, resolver, data, where):
        self.prop = data["name"]
        self.name = upper_first(self.prop)
        self.desc = data.get("description", "")
        self.expr = resolver.parse(data["type"], f"{where}.{self.prop}")
        self.where = f"{where}.{self.prop}"
        self.r = resolver

    @property
    def plain(self):
        return self.r.plain(self.expr)

    def input(self):
        return self.r.family(self.expr, "Input", self.where)

    def output(self):
        return self.r.family(self.expr, "Output", self.where)

    def required(self):
        """Whether the plain field always holds a value (not optional, list, map or any)."""
        return self.expr.kind in ("scalar", "record", "enum")

    def ptr_output(self):
        """The accessor type of the optional form of the record holding this field."""
        if self.required():
            return self.r.family(TypeExpr("optional", elem=self.expr), "Output", self.where)
        return self.output()


# The most records whose definitions share one generated source file.
RECORDS_PER_FILE = 4

# A record of more fields than this gets a file of its own, compiled without optimisation: its
# descriptions are functions of hundreds of calls that run once, at start-up, on which the
# optimiser would spend more time than on everything else in the package.
LARGE_RECORD_FIELDS = 100
# The field tables take offsetof of generated records. They are aggregates without virtual bases,
# whose member offsets GCC and Clang give whether or not every member type is standard layout
# (std::map is not), so the warning about non-standard layout is silenced for the tables.
OFFSETOF_PRAGMAS_BEGIN = ("#pragma GCC diagnostic push",
                          '#pragma GCC diagnostic ignored "-Winvalid-offsetof"')
OFFSETOF_PRAGMAS_END = ("#pragma GCC diagnostic pop",)
LARGE_RECORD_PRAGMAS_BEGIN = ("#if defined(__GNUC__) && !defined(__clang__)",
                              "#pragma GCC push_options", '#pragma GCC optimize("O0")', "#endif")
LARGE_RECORD_PRAGMAS_END = ("#if defined(__GNUC__) && !defined(__clang__)",
                            "#pragma GCC pop_options", "#endif")


class Generator:
    def __init__(self, module, modules):
        self.m = module
        self.r = Resolver(module, modules)
        self.files = {}
        self.groups = self.group_types()

    # A nested record goes with the one resource that reaches it through its properties, so a
    # program that includes a resource's header gets that resource's records and nothing else;
    # records reached from several resources, or only from results, share the module's types
    # header.
    def group_types(self):
        records = {t["name"]: t for t in self.m.types}
        reached = {}
        for res in self.m.resources:
            seen, todo = set(), []
            for key in ("outputs", "inputs"):
                todo.extend(self.fields(res, key, res["class"]))
            while todo:
                f = todo.pop()
                for kind, name in self.r.names(f.expr):
                    if kind == "record" and name not in seen:
                        seen.add(name)
                        todo.extend(self.fields(records[name], "fields", name))
            for name in seen:
                reached.setdefault(name, set()).add(res["class"])
        groups = {}
        for t in self.m.types:
            owners = reached.get(t["name"], set())
            owner = next(iter(owners)) if len(owners) == 1 else None
            groups.setdefault(owner, []).append(t)
        return groups

    def types_header(self, owner):
        base = snake(owner) + "_types" if owner else "types"
        return f"{self.m.include}/{base}"

    def group_of(self, record):
        for owner, types in self.groups.items():
            if any(t["name"] == record for t in types):
                return owner
        raise SchemaError(f"no group holds {record}")

    def includes_for(self, fields, own_group=None, skip_header=None):
        """The generated headers a set of fields needs."""
        out = set()
        for f in fields:
            for kind, name in self.r.names(f.expr):
                if kind == "record":
                    g = self.group_of(name)
                    if g != own_group or own_group is False:
                        out.add(self.types_header(g) + ".h")
                elif kind == "enum":
                    out.add(f"{self.m.include}/enums.h")
                else:
                    out.add(self.r.ref_class(name)[1])
        out.discard(skip_header)
        return sorted(out)

    def fields(self, item, key, where):
        return [Field(self.r, f, where) for f in item.get(key, [])]

    def linked(self, base):
        """The reference that links the module's registration into every program using the file;
        its name is the file's own, so that files compiled together (a unity build) do not
        clash."""
        name = "k" + "".join(upper_first(p) for p in re.split(r"[^A-Za-z0-9]", base.split("/")[-1]))
        return (f"[[maybe_unused, gnu::used]] static const bool* const {name}Linked = "
                "&internal::kRegistered;")

    def emit(self, path, text):
        self.files[path] = text

    def type_name(self, name):
        return f"{self.m.name_prefix}.{name}"

    # ---- Nested records ------------------------------------------------------------------------

    def order_records(self, types):
        """Records in an order in which each plain record follows the records it holds."""
        by_name = {t["name"]: t for t in types}
        done, out = set(), []

        def visit(t, path):
            if t["name"] in done:
                return
            if t["name"] in path:
                raise SchemaError(f"{t['_file']}: {t['name']} holds itself")
            for f in self.fields(t, "fields", t["name"]):
                for kind, name in self.r.names(f.expr):
                    if kind == "record" and name in by_name:
                        visit(by_name[name], path | {t["name"]})
            done.add(t["name"])
            out.append(t)

        for t in types:
            visit(t, set())
        return out

    def gen_types(self, owner, types):
        base = self.types_header(owner)
        ns = self.m.namespace
        h = Writer()
        types = self.order_records(types)
        all_fields = [f for t in types for f in self.fields(t, "fields", t["name"])]
        subject = f"of {owner}" if owner else f"of the {self.m.module} module"
        h(*banner(self.m, [f"The nested records {subject}: for each record X the plain record, "
                           "XArgs, XInput, XOutput and", "its optional (XPtr...) or array "
                           "(XArray...) form."]))
        h(f"#ifndef {guard(base + '.h')}", f"#define {guard(base + '.h')}", "")
        h("#include <map>", "#include <optional>", "#include <string>", "#include <tuple>",
          "#include <vector>", "")
        h('#include "kestro/families.h"', '#include "kestro/interface_handle.h"',
          '#include "kestro/output.h"', '#include "kestro/output_type_of.h"')
        for inc in self.includes_for(all_fields, owner, base + ".h"):
            h(f'#include "{inc}"')
        h("", *ns_open(ns))
        for t in types:
            n = t["name"]
            fwd = [n, f"{n}Args", f"{n}Input", f"{n}Output"]
            if t.get("form") == "optional":
                fwd += [f"{n}PtrInput", f"{n}PtrOutput"]
            if t.get("form") == "array":
                fwd += [f"{n}Array", f"{n}ArrayInput", f"{n}ArrayOutput"]
            h(*[f"{'struct' if x in (n, n + 'Args') else 'class'} {x};" for x in fwd])
        h("")
        for t in types:
            self.record_handles(h, t)
        for t in types:
            self.record_plain(h, t)
        for t in types:
            self.record_args(h, t)
        for t in types:
            self.record_outputs(h, t)
        h(*ns_close(ns), "", "namespace kestro {", "")
        for t in types:
            n, q = t["name"], f"{ns}::{t['name']}"
            h(f"template <>", f"struct OutputTypeOf<{q}> {{", f"  using type = {q}Output;", "};")
            if t.get("form") == "optional":
                h(f"template <>", f"struct OutputTypeOf<std::optional<{q}>> {{",
                  f"  using type = {q}PtrOutput;", "};")
            if t.get("form") == "array":
                h(f"template <>", f"struct OutputTypeOf<std::vector<{q}>> {{",
                  f"  using type = {q}ArrayOutput;", "};")
        h("", "}  // namespace kestro", "", f"#endif  // {guard(base + '.h')}")

        self.emit(base + ".h", h.text())
        # A record's definitions cost more to compile than the headers every file repeats, so a
        # group's definitions are spread over files of a few records each: no file of a large
        # module is slow to compile, and the files build in parallel.
        for part, chunk in enumerate(self.chunk_records(types)):
            name = base if part == 0 else f"{base}_{part + 1}"
            c = Writer()
            c(*banner(self.m, [f"Definitions of {base}.h."]), "")
            c(f'#include "{base}.h"', "")
            c("#include <cstddef>", "#include <utility>", "")
            c('#include "kestro/bindings_support.h"', '#include "kestro/lift.h"')
            c(f'#include "{self.m.include}/module.h"', "")
            c(*ns_open(ns))
            c("namespace kb = kestro::bindings;", "")
            c(self.linked(name), "")
            large = any(self.is_large(t) for t in chunk)
            if large:
                c(*LARGE_RECORD_PRAGMAS_BEGIN, "")
            for t in chunk:
                self.record_defs(c, t)
            if large:
                c(*LARGE_RECORD_PRAGMAS_END, "")
            c(*ns_close(ns))
            self.emit(name + ".cc", c.text())

    def is_large(self, t):
        return len(t.get("fields", [])) > LARGE_RECORD_FIELDS

    def chunk_records(self, types):
        """The records of a group in files of RECORDS_PER_FILE; a large record has one of its
        own."""
        chunks, cur = [], []
        for t in types:
            if self.is_large(t):
                chunks.append([t])
                continue
            cur.append(t)
            if len(cur) == RECORDS_PER_FILE:
                chunks.append(cur)
                cur = []
        if cur or not chunks:
            chunks.append(cur)
        return chunks

    def handle(self, h, name, elem_desc, conversions, extra_ctors=()):
        h(f"// Holds any input whose value is {elem_desc}.")
        h(f"class {name} : public kestro::InterfaceHandle {{", " public:", f"  {name}() = default;")
        h("  template <class T>", f"  requires kestro::ImplementsInterface<T, {name}>",
          f"  {name}(T v)  // NOLINT(google-explicit-constructor): like an interface conversion",
          "      : InterfaceHandle(kestro::Value::Of(std::move(v))) {}")
        for ctor in extra_ctors:
            h(*ctor)
        h("  static kestro::TypeDecl KestroDescribe();", "  const kestro::Type* ElementType() const;")
        for out in conversions:
            h(f"  {out} To{out}() const;",
              f"  {out} To{out}WithContext(const kestro::CallContext& ctx) const;")
        h("};", "")

    def record_handles(self, h, t):
        n = t["name"]
        conv = [f"{n}Output"] + ([f"{n}PtrOutput"] if t.get("form") == "optional" else [])
        self.handle(h, f"{n}Input", f"a {n}", conv)
        if t.get("form") == "optional":
            self.handle(h, f"{n}PtrInput", f"an optional {n}", [f"{n}PtrOutput"])
        if t.get("form") == "array":
            self.handle(h, f"{n}ArrayInput", f"a list of {n}", [f"{n}ArrayOutput"])

    def record_plain(self, h, t):
        n = t["name"]
        h(*comment(t.get("description", "")))
        h(f"struct {n} {{")
        for f in self.fields(t, "fields", n):
            h(*comment(f.desc, "  "))
            h(f"  {f.plain} {f.name}{{}};")
        h("  static kestro::TypeDecl KestroDescribe();", "};", "")

    def record_args(self, h, t):
        n = t["name"]
        ifaces = [f"{n}Input"] + ([f"{n}PtrInput"] if t.get("form") == "optional" else [])
        h(f"// The input form of {n}: each field an input of the field's value.")
        h(f"struct {n}Args {{")
        h("  using kestro_input_record = void;")
        for f in self.fields(t, "fields", n):
            h(f"  {f.input()} {f.name}{{}};")
        h(f"  using kestro_interfaces = std::tuple<{', '.join(ifaces)}>;")
        h("  static kestro::TypeDecl KestroDescribe();", "  const kestro::Type* ElementType() const;")
        conv = [f"{n}Output"] + ([f"{n}PtrOutput"] if t.get("form") == "optional" else [])
        for out in conv:
            h(f"  {out} To{out}() const;",
              f"  {out} To{out}WithContext(const kestro::CallContext& ctx) const;")
        h("};", "")
        if t.get("form") == "array":
            h(f"// A list of {n} inputs.")
            h(f"class {n}Array : public std::vector<{n}Input>, public kestro::InputValue {{",
              " public:", "  using vector::vector;",
              f"  using kestro_interfaces = std::tuple<{n}ArrayInput>;",
              "  static kestro::TypeDecl KestroDescribe();",
              "  const kestro::Type* ElementType() const;",
              f"  {n}ArrayOutput To{n}ArrayOutput() const;",
              f"  {n}ArrayOutput To{n}ArrayOutputWithContext(const kestro::CallContext& ctx) "
              "const;", "};", "")

    def output_class(self, h, name, elem, ifaces, conversions, members):
        h(f"class {name} : public kestro::OutputOf<{name}, {elem}>,",
          f"    public kestro::AppliesTo<{name}, {elem}> {{", " public:",
          "  using OutputOf::OutputOf;",
          f"  using kestro_interfaces = std::tuple<{', '.join(ifaces)}>;",
          "  static kestro::TypeDecl KestroDescribe();")
        for out in conversions:
            h(f"  {out} To{out}() const;",
              f"  {out} To{out}WithContext(const kestro::CallContext& ctx) const;")
        for m in members:
            h(*m)
        h("};", "")

    def record_outputs(self, h, t):
        n, form = t["name"], t.get("form", "none")
        fields = self.fields(t, "fields", n)
        conv = [f"{n}Output"] + ([f"{n}PtrOutput"] if form == "optional" else [])
        ifaces = [f"{n}Input"] + ([f"{n}PtrInput"] if form == "optional" else [])
        self.output_class(h, f"{n}Output", n, ifaces, conv,
                          [[f"  {f.output()} {f.name}() const;"] for f in fields])
        if form == "optional":
            self.output_class(
                h, f"{n}PtrOutput", f"std::optional<{n}>", [f"{n}PtrInput"], [f"{n}PtrOutput"],
                [["  // The record, or a record with every field empty when it is absent.",
                  f"  {n}Output Elem() const;"]] +
                [[f"  {f.ptr_output()} {f.name}() const;"] for f in fields])
        if form == "array":
            self.output_class(
                h, f"{n}ArrayOutput", f"std::vector<{n}>", [f"{n}ArrayInput"],
                [f"{n}ArrayOutput"],
                [["  // The element at i, or an empty record when i is out of range.",
                  f"  {n}Output Index(kestro::IntInput i) const;"]])

    def handle_defs(self, c, name, elem, conversions):
        c(f"kestro::TypeDecl {name}::KestroDescribe() {{",
          f'  return InterfaceDecl<{name}>("{self.type_name(name)}");', "}")
        c(f"const kestro::Type* {name}::ElementType() const {{ return kestro::TypeOf<{elem}>(); }}")
        for out in conversions:
            c(f"{out} {name}::To{out}() const {{",
              f"  return To{out}WithContext(kestro::CallContext::Background());", "}",
              f"{out} {name}::To{out}WithContext(const kestro::CallContext& ctx) const {{",
              f'  return Call<{out}>("To{out}WithContext", ctx, "{name}");', "}")
        c("")

    def field_table(self, c, cls, fields, tagged=True):
        """A record's fields as a table of name, tag, type and offset: one line of data per
        field rather than code."""
        if not fields:
            return
        c(*OFFSETOF_PRAGMAS_BEGIN)
        c("  static constexpr kestro::FieldSpec kFields[] = {")
        for f in fields:
            tag = f'"{f.prop}"' if tagged else "nullptr"
            c(f'      {{"{f.name}", {tag}, &kestro::TypeOf<decltype({cls}::{f.name})>, '
              f"offsetof({cls}, {f.name})}},")
        c("  };")
        c(*OFFSETOF_PRAGMAS_END)

    def describe_record(self, c, cls, fields, extra, tagged=True):
        c(f"kestro::TypeDecl {cls}::KestroDescribe() {{")
        self.field_table(c, cls, fields, tagged)
        c(f'  return kestro::RecordDecl<{cls}>("{self.type_name(cls)}")')
        if fields:
            c("      .Fields(kFields)")
        for e in extra:
            c(f"      {e}")
        c.lines[-1] += ";"
        c("}")

    def conversion_methods(self, cls, outs):
        return [f'.AddMethod(kb::Conversion<&{cls}::To{o}WithContext>("To{o}WithContext"))'
                for o in outs]

    def record_defs(self, c, t):
        n, form = t["name"], t.get("form", "none")
        fields = self.fields(t, "fields", n)
        conv = [f"{n}Output"] + ([f"{n}PtrOutput"] if form == "optional" else [])
        ifaces = [f"{n}Input"] + ([f"{n}PtrInput"] if form == "optional" else [])
        c(f"// ---- {n} " + "-" * max(0, 92 - len(n)), "")
        self.handle_defs(c, f"{n}Input", n, conv)
        if form == "optional":
            self.handle_defs(c, f"{n}PtrInput", f"std::optional<{n}>", [f"{n}PtrOutput"])
        if form == "array":
            self.handle_defs(c, f"{n}ArrayInput", f"std::vector<{n}>", [f"{n}ArrayOutput"])
        self.describe_record(c, n, fields, [])
        c("")
        self.describe_record(
            c, f"{n}Args", fields,
            [".Implements(&kestro::InputInterface)"] + [f".Implements(&kestro::TypeOf<{i}>)" for i in ifaces] +
            [f".ElementType(&kestro::TypeOf<{n}>)"] + self.conversion_methods(f"{n}Args", conv))
        c(f"const kestro::Type* {n}Args::ElementType() const {{ return kestro::TypeOf<{n}>(); }}")
        c(f"{n}Output {n}Args::To{n}Output() const {{",
          f"  return To{n}OutputWithContext(kestro::CallContext::Background());", "}",
          f"{n}Output {n}Args::To{n}OutputWithContext(const kestro::CallContext& ctx) const {{",
          f"  return kestro::ToOutputT<{n}Output>(ctx, kestro::Value::Of(*this));", "}")
        if form == "optional":
            c(f"{n}PtrOutput {n}Args::To{n}PtrOutput() const {{",
              f"  return To{n}PtrOutputWithContext(kestro::CallContext::Background());", "}",
              f"{n}PtrOutput {n}Args::To{n}PtrOutputWithContext(const kestro::CallContext& ctx) "
              "const {",
              f"  return To{n}OutputWithContext(ctx).To{n}PtrOutputWithContext(ctx);", "}")
        c("")
        if form == "array":
            c(f"kestro::TypeDecl {n}Array::KestroDescribe() {{",
              f"  return kestro::NamedContainerDecl<{n}Array, std::vector<{n}Input>>("
              f'"{self.type_name(n + "Array")}")',
              "      .Implements(&kestro::InputInterface)",
              f"      .Implements(&kestro::TypeOf<{n}ArrayInput>)",
              f"      .ElementType(&kestro::TypeOf<std::vector<{n}>>)",
              f"      {self.conversion_methods(n + 'Array', [n + 'ArrayOutput'])[0]};", "}")
            c(f"const kestro::Type* {n}Array::ElementType() const {{",
              f"  return kestro::TypeOf<std::vector<{n}>>();", "}")
            c(f"{n}ArrayOutput {n}Array::To{n}ArrayOutput() const {{",
              f"  return To{n}ArrayOutputWithContext(kestro::CallContext::Background());", "}",
              f"{n}ArrayOutput {n}Array::To{n}ArrayOutputWithContext("
              "const kestro::CallContext& ctx) const {",
              f"  return kestro::ToOutputT<{n}ArrayOutput>(ctx, kestro::Value::Of(*this));", "}",
              "")
        # Outputs.
        self.output_defs(c, f"{n}Output", ifaces, conv, own=f"{n}Output")
        if form == "optional":
            c(f"{n}PtrOutput {n}Output::To{n}PtrOutputWithContext("
              "const kestro::CallContext& ctx) const {",
              "  (void)ctx;", f"  return kb::Derived<{n}PtrOutput>(*this, kb::FieldRead::kWrap);", "}")
        for i, f in enumerate(fields):
            c(f"{f.output()} {n}Output::{f.name}() const {{",
              f"  return kb::Field<{f.output()}>(*this, {i});", "}")
        c("")
        if form == "optional":
            self.output_defs(c, f"{n}PtrOutput", [f"{n}PtrInput"], [f"{n}PtrOutput"],
                             own=f"{n}PtrOutput")
            c(f"{n}Output {n}PtrOutput::Elem() const {{",
              f"  return kb::Derived<{n}Output>(*this, kb::FieldRead::kElem);", "}")
            for i, f in enumerate(fields):
                how = "kOptionalRecordRef" if f.required() else "kOptionalRecord"
                c(f"{f.ptr_output()} {n}PtrOutput::{f.name}() const {{",
                  f"  return kb::Field<{f.ptr_output()}>(*this, {i}, kb::FieldRead::{how});", "}")
            c("")
        if form == "array":
            self.output_defs(c, f"{n}ArrayOutput", [f"{n}ArrayInput"], [f"{n}ArrayOutput"],
                             own=f"{n}ArrayOutput")
            c(f"{n}Output {n}ArrayOutput::Index(kestro::IntInput i) const {{",
              f"  return kb::Derived<{n}Output>(kb::IndexAllInputs(*this, std::move(i)), "
              "kb::FieldRead::kPairIndex);", "}", "")

    def output_defs(self, c, cls, ifaces, conversions, own):
        """KestroDescribe and the identity conversion of an output class."""
        c(f"kestro::TypeDecl {cls}::KestroDescribe() {{",
          f'  return kestro::OutputDecl<{cls}>("{self.type_name(cls)}")')
        for i in ifaces:
            c(f"      .Implements(&kestro::TypeOf<{i}>)")
        meths = self.conversion_methods(cls, conversions)
        for m in meths:
            c(f"      {m}")
        c.lines[-1] += ";"
        c("}")
        for out in conversions:
            c(f"{out} {cls}::To{out}() const {{",
              f"  return To{out}WithContext(kestro::CallContext::Background());", "}")
        c(f"{own} {cls}::To{own}WithContext(const kestro::CallContext&) const {{ return *this; }}")

    # ---- Enumerations --------------------------------------------------------------------------

    def gen_enums(self):
        if not self.m.enums:
            return
        base = f"{self.m.include}/enums"
        ns = self.m.namespace
        h, c = Writer(), Writer()
        h(*banner(self.m, [f"The enumerations of the {self.m.module} module: strings with a "
                           "type of their own."]))
        h(f"#ifndef {guard(base + '.h')}", f"#define {guard(base + '.h')}", "",
          "#include <optional>", "#include <string>", "#include <string_view>", "#include <tuple>",
          "", '#include "common/util/named_string.h"', '#include "kestro/families.h"',
          '#include "kestro/interface_handle.h"', '#include "kestro/output.h"',
          '#include "kestro/output_type_of.h"', "", *ns_open(ns))
        for e in self.m.enums:
            n = e["name"]
            h(f"class {n};", f"class {n}Input;", f"class {n}PtrInput;", f"class {n}Output;",
              f"class {n}PtrOutput;")
        h("")
        for e in self.m.enums:
            n = e["name"]
            h(*comment(e.get("description", "")))
            h(f"class {n} : public kestro::NamedString<{n}>, public kestro::InputValue {{",
              " public:", "  using NamedString::NamedString;",
              "  using representation_type = std::string;",
              f'  static constexpr std::string_view kTypeName = "{self.type_name(n)}";',
              f"  using kestro_interfaces = std::tuple<{n}Input, {n}PtrInput, kestro::StringInput, "
              "kestro::StringPtrInput>;",
              "  static kestro::TypeDecl KestroDescribe();",
              "  const kestro::Type* ElementType() const;")
            for out in (f"{n}Output", f"{n}PtrOutput", "kestro::StringOutput",
                        "kestro::StringPtrOutput"):
                short = out.split("::")[-1]
                h(f"  {out} To{short}() const;",
                  f"  {out} To{short}WithContext(const kestro::CallContext& ctx) const;")
            h("};", "")
            for v in e.get("values", []):
                h(*comment(v.get("description", "")))
                h(f'inline constexpr std::string_view {n}{v["name"]} = "{v["value"]}";')
            h("")
            self.handle(h, f"{n}Input", f"a {n}", [f"{n}Output", f"{n}PtrOutput"])
            self.handle(h, f"{n}PtrInput", f"an optional {n}", [f"{n}PtrOutput"])
            self.output_class(h, f"{n}Output", n, [f"{n}Input", f"{n}PtrInput"],
                              [f"{n}Output", f"{n}PtrOutput"],
                              [["  kestro::StringOutput ToStringOutput() const;",
                                "  kestro::StringOutput ToStringOutputWithContext("
                                "const kestro::CallContext& ctx) const;",
                                "  kestro::StringPtrOutput ToStringPtrOutput() const;",
                                "  kestro::StringPtrOutput ToStringPtrOutputWithContext("
                                "const kestro::CallContext& ctx) const;"]])
            self.output_class(h, f"{n}PtrOutput", f"std::optional<{n}>", [f"{n}PtrInput"],
                              [f"{n}PtrOutput"],
                              [["  // The value, or the empty text when it is absent.",
                                f"  {n}Output Elem() const;",
                                "  kestro::StringPtrOutput ToStringPtrOutput() const;",
                                "  kestro::StringPtrOutput ToStringPtrOutputWithContext("
                                "const kestro::CallContext& ctx) const;"]])
        h(*ns_close(ns), "", "namespace kestro {", "")
        for e in self.m.enums:
            q = f"{ns}::{e['name']}"
            h("template <>", f"struct OutputTypeOf<{q}> {{", f"  using type = {q}Output;", "};",
              "template <>", f"struct OutputTypeOf<std::optional<{q}>> {{",
              f"  using type = {q}PtrOutput;", "};")
        h("", "}  // namespace kestro", "", f"#endif  // {guard(base + '.h')}")

        c(*banner(self.m, [f"Definitions of {base}.h."]), "", f'#include "{base}.h"', "",
          "#include <utility>", "", '#include "kestro/bindings_support.h"',
          '#include "kestro/lift.h"', f'#include "{self.m.include}/module.h"', "", *ns_open(ns),
          "namespace kb = kestro::bindings;", "",
          self.linked(base),
          "")
        for e in self.m.enums:
            n = e["name"]
            outs = [f"{n}Output", f"{n}PtrOutput", "kestro::StringOutput",
                    "kestro::StringPtrOutput"]
            c(f"// ---- {n} " + "-" * max(0, 92 - len(n)), "")
            c(f"kestro::TypeDecl {n}::KestroDescribe() {{",
              f'  return kestro::NamedScalarDecl<{n}, std::string>("{self.type_name(n)}")',
              "      .Implements(&kestro::InputInterface)",
              f"      .Implements(&kestro::TypeOf<{n}Input>)",
              f"      .Implements(&kestro::TypeOf<{n}PtrInput>)",
              "      .Implements(&kestro::TypeOf<kestro::StringInput>)",
              "      .Implements(&kestro::TypeOf<kestro::StringPtrInput>)",
              f"      .ElementType(&kestro::TypeOf<{n}>)")
            for o in outs:
                short = o.split("::")[-1]
                c(f'      .AddMethod(kb::Conversion<&{n}::To{short}WithContext>('
                  f'"To{short}WithContext"))')
            c.lines[-1] += ";"
            c("}", f"const kestro::Type* {n}::ElementType() const {{ return kestro::TypeOf<{n}>(); }}")
            for o in outs:
                short = o.split("::")[-1]
                c(f"{o} {n}::To{short}() const {{",
                  f"  return To{short}WithContext(kestro::CallContext::Background());", "}")
            c(f"{n}Output {n}::To{n}OutputWithContext(const kestro::CallContext& ctx) const {{",
              f"  return kestro::ToOutputT<{n}Output>(ctx, kestro::Value::Of(*this));", "}",
              f"{n}PtrOutput {n}::To{n}PtrOutputWithContext(const kestro::CallContext& ctx) const {{",
              f"  return To{n}OutputWithContext(ctx).To{n}PtrOutputWithContext(ctx);", "}",
              "kestro::StringOutput "
              f"{n}::ToStringOutputWithContext(const kestro::CallContext& ctx) const {{",
              "  return kestro::String(String()).ToStringOutputWithContext(ctx);", "}",
              "kestro::StringPtrOutput "
              f"{n}::ToStringPtrOutputWithContext(const kestro::CallContext& ctx) const {{",
              "  return kestro::String(String()).ToStringPtrOutputWithContext(ctx);", "}", "")
            self.handle_defs(c, f"{n}Input", n, [f"{n}Output", f"{n}PtrOutput"])
            self.handle_defs(c, f"{n}PtrInput", f"std::optional<{n}>", [f"{n}PtrOutput"])
            self.output_defs(c, f"{n}Output", [f"{n}Input", f"{n}PtrInput"],
                             [f"{n}Output", f"{n}PtrOutput"], own=f"{n}Output")
            c(f"{n}PtrOutput {n}Output::To{n}PtrOutputWithContext(const kestro::CallContext& ctx) "
              "const {",
              f"  return ApplyTWithContext(ctx, [](const {n}& v) {{ return std::optional<{n}>(v); "
              "});", "}",
              f"kestro::StringOutput {n}Output::ToStringOutput() const {{",
              "  return ToStringOutputWithContext(kestro::CallContext::Background());", "}",
              "kestro::StringOutput "
              f"{n}Output::ToStringOutputWithContext(const kestro::CallContext& ctx) const {{",
              f"  return ApplyTWithContext(ctx, [](const {n}& v) {{ return v.String(); }});", "}",
              f"kestro::StringPtrOutput {n}Output::ToStringPtrOutput() const {{",
              "  return ToStringPtrOutputWithContext(kestro::CallContext::Background());", "}",
              "kestro::StringPtrOutput "
              f"{n}Output::ToStringPtrOutputWithContext(const kestro::CallContext& ctx) const {{",
              f"  return ApplyTWithContext(ctx, [](const {n}& v) {{",
              "    return std::optional<std::string>(v.String());", "  });", "}", "")
            self.output_defs(c, f"{n}PtrOutput", [f"{n}PtrInput"], [f"{n}PtrOutput"],
                             own=f"{n}PtrOutput")
            c(f"{n}Output {n}PtrOutput::Elem() const {{",
              f"  return ApplyT([](const std::optional<{n}>& v) {{ return v ? *v : {n}(); }});",
              "}",
              f"kestro::StringPtrOutput {n}PtrOutput::ToStringPtrOutput() const {{",
              "  return ToStringPtrOutputWithContext(kestro::CallContext::Background());", "}",
              "kestro::StringPtrOutput "
              f"{n}PtrOutput::ToStringPtrOutputWithContext(const kestro::CallContext& ctx) const {{",
              f"  return ApplyTWithContext(ctx, [](const std::optional<{n}>& v) {{",
              "    return v ? std::optional<std::string>(v->String()) : std::nullopt;", "  });",
              "}", "")
        c(*ns_close(ns))
        self.emit(base + ".h", h.text())
        self.emit(base + ".cc", c.text())

    # ---- Results -------------------------------------------------------------------------------

    def result_decl(self, h, res):
        n = res["name"]
        fields = self.fields(res, "fields", n)
        h(*comment(res.get("description", "")))
        h(f"struct {n} {{")
        for f in fields:
            h(*comment(f.desc, "  "))
            h(f"  {f.plain} {f.name}{{}};")
        h("  static kestro::TypeDecl KestroDescribe();", "};", "")
        h(f"class {n}Output : public kestro::OutputOf<{n}Output, {n}>,",
          f"    public kestro::AppliesTo<{n}Output, {n}> {{", " public:",
          "  using OutputOf::OutputOf;", "  static kestro::TypeDecl KestroDescribe();",
          f"  {n}Output To{n}Output() const;",
          f"  {n}Output To{n}OutputWithContext(const kestro::CallContext& ctx) const;")
        for f in fields:
            h(f"  {f.output()} {f.name}() const;")
        h("};", "")

    def result_defs(self, c, res):
        n = res["name"]
        fields = self.fields(res, "fields", n)
        self.describe_record(c, n, fields, [])
        c(f"kestro::TypeDecl {n}Output::KestroDescribe() {{",
          f'  return kestro::OutputDecl<{n}Output>("{self.type_name(n + "Output")}")',
          f'      .AddMethod(kb::Conversion<&{n}Output::To{n}OutputWithContext>('
          f'"To{n}OutputWithContext"));', "}",
          f"{n}Output {n}Output::To{n}Output() const {{ return *this; }}",
          f"{n}Output {n}Output::To{n}OutputWithContext(const kestro::CallContext&) const {{",
          "  return *this;", "}")
        for i, f in enumerate(fields):
            c(f"{f.output()} {n}Output::{f.name}() const {{",
              f"  return kb::Field<{f.output()}>(*this, {i});", "}")
        c("")

    def gen_results(self):
        if not self.m.results:
            return
        base = f"{self.m.include}/results"
        ns = self.m.namespace
        h, c = Writer(), Writer()
        fields = [f for r in self.m.results for f in self.fields(r, "fields", r["name"])]
        h(*banner(self.m, [f"The result records of the {self.m.module} module's functions and "
                           "their outputs."]))
        h(f"#ifndef {guard(base + '.h')}", f"#define {guard(base + '.h')}", "",
          "#include <map>", "#include <optional>", "#include <string>", "#include <vector>", "",
          '#include "kestro/families.h"', '#include "kestro/output.h"',
          '#include "kestro/output_type_of.h"')
        for inc in self.includes_for(fields, False):
            h(f'#include "{inc}"')
        h("", *ns_open(ns))
        for r in self.m.results:
            self.result_decl(h, r)
        h(*ns_close(ns), "", "namespace kestro {", "")
        for r in self.m.results:
            q = f"{ns}::{r['name']}"
            h("template <>", f"struct OutputTypeOf<{q}> {{", f"  using type = {q}Output;", "};")
        h("", "}  // namespace kestro", "", f"#endif  // {guard(base + '.h')}")
        c(*banner(self.m, [f"Definitions of {base}.h."]), "", f'#include "{base}.h"', "",
          '#include "kestro/bindings_support.h"', f'#include "{self.m.include}/module.h"', "",
          *ns_open(ns), "namespace kb = kestro::bindings;", "",
          self.linked(base),
          "")
        for r in self.m.results:
            self.result_defs(c, r)
        c(*ns_close(ns))
        self.emit(base + ".h", h.text())
        self.emit(base + ".cc", c.text())

    # ---- Resources -----------------------------------------------------------------------------

    def gen_resource(self, res):
        n, kind = res["class"], res["kind"]
        ns = self.m.namespace
        base = f"{self.m.include}/{snake(n)}"
        outputs = self.fields(res, "outputs", n)
        inputs = self.fields(res, "inputs", n) if "inputs" in res else None
        methods = res.get("methods", [])
        collections = kind == "custom"
        state = {"custom": "CustomResourceState", "provider": "ProviderResourceState",
                 "component": "ResourceState"}[kind]
        method_results = []
        for mth in methods:
            result = dict(mth["result"])
            result.setdefault("_file", res["_file"])
            method_results.append(result)
        rfields = [f for r in method_results for f in self.fields(r, "fields", r["name"])]

        h, c = Writer(), Writer()
        h(*banner(self.m, [f"The resource {res['token']}: the class {n}, its input and output "
                           "families" + (", its arguments" if inputs is not None else "") + "."]))
        h(f"#ifndef {guard(base + '.h')}", f"#define {guard(base + '.h')}", "",
          "#include <map>", "#include <memory>", "#include <optional>", "#include <source_location>",
          "#include <string>", "#include <tuple>", "#include <vector>", "",
          '#include "common/util/result.h"', '#include "kestro/families.h"',
          '#include "kestro/interface_handle.h"', '#include "kestro/output.h"',
          '#include "kestro/output_type_of.h"', '#include "kestro/resource_options.h"',
          '#include "kestro/resource_state.h"')
        own_group = n if n in self.groups else None
        incs = set(self.includes_for(outputs + (inputs or []) + rfields, None, base + ".h"))
        if own_group:
            incs.add(self.types_header(n) + ".h")
        for inc in sorted(incs):
            h(f'#include "{inc}"')
        h("", "namespace kestro {", "class Context;", "}  // namespace kestro", "", *ns_open(ns))
        fwd = [n, f"{n}Input", f"{n}Output"]
        if collections:
            fwd += [f"{n}Array", f"{n}ArrayInput", f"{n}ArrayOutput", f"{n}Map", f"{n}MapInput",
                    f"{n}MapOutput"]
        h(*[f"class {x};" for x in fwd])
        if inputs is not None:
            h(f"struct {n}Args;")
        for r in method_results:
            h(f"struct {r['name']};", f"class {r['name']}Output;")
        h("")
        self.handle(h, f"{n}Input", f"a {n}", [f"{n}Output"],
                    [[f"  {n}Input(std::shared_ptr<{n}> resource);  "
                      "// NOLINT(google-explicit-constructor)"]])
        if collections:
            self.handle(h, f"{n}ArrayInput", f"a list of {n}", [f"{n}ArrayOutput"])
            self.handle(h, f"{n}MapInput", f"a map of {n}", [f"{n}MapOutput"])

        # The class.
        h(*comment(res.get("description", "")))
        h(f"class {n} final : public kestro::{state} {{", " public:")
        for f in outputs:
            h(*comment(f.desc, "  "))
            h(f"  {f.output()} {f.name};")
        h("", "  static kestro::TypeDecl KestroDescribe();",
          "  // Describes std::shared_ptr<" + n + ">, the input that stands for the resource.",
          "  static kestro::TypeDecl KestroDescribeHandle();",
          "  const kestro::Type* ElementType() const;",
          f"  {n}Output To{n}Output() const;",
          f"  {n}Output To{n}OutputWithContext(const kestro::CallContext& ctx) const;")
        for mth, r in zip(methods, method_results):
            h("")
            h(*comment(mth.get("description", ""), "  "))
            if mth.get("returnsPlainResource"):
                field = next(f for f in self.fields(r, "fields", r["name"])
                             if f.prop == mth["returnsPlainResource"])
                h(f"  kestro::Result<{field.plain}> {upper_first(mth['name'])}(kestro::Context& ctx);")
            else:
                h(f"  kestro::Result<{r['name']}Output> {upper_first(mth['name'])}("
                  "kestro::Context& ctx);")
        h("};", "")

        # Arguments.
        if inputs is not None:
            h(f"// The plain form of {n}Args, which carries the property names.")
            h(f"struct {lower_first(n)}Args {{")
            for f in inputs:
                h(f"  {f.plain} {f.name}{{}};")
            h("  static kestro::TypeDecl KestroDescribe();", "};", "")
            h(f"// The arguments of a {n}; an absent input is not sent.")
            h(f"struct {n}Args {{")
            h("  using kestro_input_record = void;")
            for f in inputs:
                h(*comment(f.desc, "  "))
                h(f"  {f.input()} {f.name}{{}};")
            h("  static kestro::TypeDecl KestroDescribe();",
              "  const kestro::Type* ElementType() const;", "};", "")

        if collections:
            for shape, base_t in (("Array", f"std::vector<{n}Input>"),
                                  ("Map", f"std::map<std::string, {n}Input>")):
                h(f"// A {'list' if shape == 'Array' else 'map'} of {n} inputs.")
                h(f"class {n}{shape} : public {base_t}, public kestro::InputValue {{", " public:",
                  f"  using {'vector::vector' if shape == 'Array' else 'map::map'};",
                  f"  using kestro_interfaces = std::tuple<{n}{shape}Input>;",
                  "  static kestro::TypeDecl KestroDescribe();",
                  "  const kestro::Type* ElementType() const;",
                  f"  {n}{shape}Output To{n}{shape}Output() const;",
                  f"  {n}{shape}Output To{n}{shape}OutputWithContext("
                  "const kestro::CallContext& ctx) const;", "};", "")

        # Outputs.
        handle = f"std::shared_ptr<{n}>"
        qn = f"::{ns}::{n}"
        self.output_class(h, f"{n}Output", handle, [f"{n}Input"], [f"{n}Output"],
                          [[f"  {f.output()} {f.name}() const;"] for f in outputs])
        if collections:
            self.output_class(h, f"{n}ArrayOutput", f"std::vector<{handle}>", [f"{n}ArrayInput"],
                              [f"{n}ArrayOutput"],
                              [["  // The resource at i, or none when i is out of range.",
                                f"  {n}Output Index(kestro::IntInput i) const;"]])
            self.output_class(h, f"{n}MapOutput", f"std::map<std::string, {handle}>",
                              [f"{n}MapInput"], [f"{n}MapOutput"],
                              [["  // The resource under k, or none when k is absent.",
                                f"  {n}Output MapIndex(kestro::StringInput k) const;"]])
        for r in method_results:
            self.result_decl(h, r)

        # Constructor.
        if inputs is not None:
            required = res.get("requiredInputs", [])
            h(f"// Declares the {res['token']} named `name` with `args` (absent: no inputs) and "
              "`options`.")
            if kind == "component" and res.get("remote"):
                h("// The component's provider constructs it; its URN resolves when the engine "
                  "has recorded it.")
            else:
                h("// Returns at once; the outputs resolve when the engine answers.")
            if required:
                h("// Fails with \"missing one or more required arguments\" without args, and "
                  "with", "// \"invalid value for required argument '<Field>'\" when one of " +
                  ", ".join(upper_first(p) for p in required) + " is absent.")
            h(f"[[nodiscard]] kestro::Result<std::shared_ptr<{n}>> New{n}(",
              f"    kestro::Context& ctx, const std::string& name, std::optional<{n}Args> args = "
              "std::nullopt,",
              "    std::vector<kestro::ResourceOption> options = {},",
              "    std::source_location caller = std::source_location::current());", "")

        h(*ns_close(ns), "", "namespace kestro {", "")
        q = f"{ns}::{n}"
        h("template <>", f"struct OutputTypeOf<std::shared_ptr<{q}>> {{",
          f"  using type = {q}Output;", "};")
        if collections:
            h("template <>", f"struct OutputTypeOf<std::vector<std::shared_ptr<{q}>>> {{",
              f"  using type = {q}ArrayOutput;", "};", "template <>",
              f"struct OutputTypeOf<std::map<std::string, std::shared_ptr<{q}>>> {{",
              f"  using type = {q}MapOutput;", "};")
        for r in method_results:
            h("template <>", f"struct OutputTypeOf<{ns}::{r['name']}> {{",
              f"  using type = {ns}::{r['name']}Output;", "};")
        h("", "}  // namespace kestro", "", f"#endif  // {guard(base + '.h')}")

        # Definitions.
        handle = f"std::shared_ptr<{qn}>"
        c(*banner(self.m, [f"Definitions of {base}.h."]), "", f'#include "{base}.h"', "",
          "#include <cstddef>", "#include <utility>", "", '#include "kestro/bindings_support.h"',
          '#include "kestro/context.h"', '#include "kestro/lift.h"',
          '#include "kestro/resource_handle.h"', f'#include "{self.m.include}/module.h"', "",
          *ns_open(ns), "namespace kb = kestro::bindings;", "",
          self.linked(base),
          "")
        self.handle_defs(c, f"{n}Input", handle, [f"{n}Output"])
        c(f"{n}Input::{n}Input(std::shared_ptr<{n}> resource)",
          "    : InterfaceHandle(kestro::Value::Of(std::move(resource))) {}", "")
        if collections:
            self.handle_defs(c, f"{n}ArrayInput", f"std::vector<{handle}>", [f"{n}ArrayOutput"])
            self.handle_defs(c, f"{n}MapInput", f"std::map<std::string, {handle}>",
                             [f"{n}MapOutput"])
        # Inside the class's members a field may hide the class's own name (Bucket::Bucket), so
        # the definitions name the class from the global namespace.
        c(f"kestro::TypeDecl {n}::KestroDescribe() {{",
          f'  return kestro::ResourceDecl<{qn}>("{self.type_name(n)}")')
        for f in outputs:
            c(f'      .Field<&{qn}::{f.name}>("{f.name}", "{f.prop}")')
        c.lines[-1] += ";"
        c("}")
        c(f"kestro::TypeDecl {n}::KestroDescribeHandle() {{",
          f"  return kestro::TypeDecl(kestro::ResourceHandleDecl<{qn}>())",
          "      .Implements(&kestro::InputInterface)",
          f"      .Implements(&kestro::TypeOf<{n}Input>)",
          f"      .ElementType(&kestro::TypeOf<{handle}>)",
          f"      .AddMethod(kestro::Method{{\"To{n}OutputWithContext\", "
          f"&kestro::TypeOf<{n}Output>,",
          "                                [](const kestro::CallContext& ctx, const void* self) {",
          f"                                  const auto& r = *static_cast<const {handle}*>(self);",
          "                                  return kestro::Value::Of(",
          f"                                      r ? r->To{n}OutputWithContext(ctx)",
          f"                                        : kestro::ToOutputT<{n}Output>(",
          f"                                              ctx, kestro::Value::Of({handle}())));",
          "                                }});", "}",
          f"const kestro::Type* {n}::ElementType() const {{ return kestro::TypeOf<{handle}>(); }}",
          f"{n}Output {n}::To{n}Output() const {{",
          f"  return To{n}OutputWithContext(kestro::CallContext::Background());", "}",
          f"{n}Output {n}::To{n}OutputWithContext(const kestro::CallContext& ctx) const {{",
          f"  return kestro::ToOutputT<{n}Output>(ctx, kestro::Value::Of(kb::HandleOn(*this)));",
          "}", "")
        for mth, r in zip(methods, method_results):
            mname = upper_first(mth["name"])
            if mth.get("returnsPlainResource"):
                field = next(f for f in self.fields(r, "fields", r["name"])
                             if f.prop == mth["returnsPlainResource"])
                c(f"kestro::Result<{field.plain}> {n}::{mname}(kestro::Context& ctx) {{",
                  f"  {field.plain} result;",
                  f'  if (kestro::Error err = ctx.CallReturnPlainResource("{mth["token"]}", '
                  "kestro::Input(),",
                  f"                                                       {r['name']}Output(), "
                  "kb::HandleOn(*this),",
                  "                                                       &result)) {",
                  "    return err;", "  }", "  return result;", "}", "")
            else:
                c(f"kestro::Result<{r['name']}Output> {n}::{mname}(kestro::Context& ctx) {{",
                  f'  return ctx.Call("{mth["token"]}", kestro::Input(), {r["name"]}Output(), '
                  "kb::HandleOn(*this));", "}", "")
        if inputs is not None:
            plain = f"{lower_first(n)}Args"
            self.describe_record(c, plain, inputs, [])
            self.describe_record(c, f"{n}Args", inputs,
                                 [".Implements(&kestro::InputInterface)",
                                  f".ElementType(&kestro::TypeOf<{plain}>)"], tagged=False)
            c(
              f"const kestro::Type* {n}Args::ElementType() const {{ return kestro::TypeOf<{plain}>(); }}",
              "")
        if collections:
            for shape, base_t, elem in (
                    ("Array", f"std::vector<{n}Input>", f"std::vector<{handle}>"),
                    ("Map", f"std::map<std::string, {n}Input>", f"std::map<std::string, {handle}>")):
                cls = f"{n}{shape}"
                c(f"kestro::TypeDecl {cls}::KestroDescribe() {{",
                  f'  return kestro::NamedContainerDecl<{cls}, {base_t}>("{self.type_name(cls)}")',
                  "      .Implements(&kestro::InputInterface)",
                  f"      .Implements(&kestro::TypeOf<{cls}Input>)",
                  f"      .ElementType(&kestro::TypeOf<{elem}>)",
                  f"      {self.conversion_methods(cls, [cls + 'Output'])[0]};", "}",
                  f"const kestro::Type* {cls}::ElementType() const {{ return kestro::TypeOf<{elem}>(); }}",
                  f"{cls}Output {cls}::To{cls}Output() const {{",
                  f"  return To{cls}OutputWithContext(kestro::CallContext::Background());", "}",
                  f"{cls}Output {cls}::To{cls}OutputWithContext(const kestro::CallContext& ctx) "
                  "const {",
                  f"  return kestro::ToOutputT<{cls}Output>(ctx, kestro::Value::Of(*this));", "}",
                  "")
        self.output_defs(c, f"{n}Output", [f"{n}Input"], [f"{n}Output"], own=f"{n}Output")
        for i, f in enumerate(outputs):
            c(f"{f.output()} {n}Output::{f.name}() const {{",
              f"  return kb::Field<{f.output()}>(*this, {i}, kb::FieldRead::kResource);", "}")
        c("")
        if collections:
            self.output_defs(c, f"{n}ArrayOutput", [f"{n}ArrayInput"], [f"{n}ArrayOutput"],
                             own=f"{n}ArrayOutput")
            c(f"{n}Output {n}ArrayOutput::Index(kestro::IntInput i) const {{",
              f"  return kb::Derived<{n}Output>(kb::IndexAllInputs(*this, std::move(i)), "
              "kb::FieldRead::kPairIndex);", "}", "")
            self.output_defs(c, f"{n}MapOutput", [f"{n}MapInput"], [f"{n}MapOutput"],
                             own=f"{n}MapOutput")
            c(f"{n}Output {n}MapOutput::MapIndex(kestro::StringInput k) const {{",
              f"  return kb::Derived<{n}Output>(kb::IndexAllInputs(*this, std::move(k)), "
              "kb::FieldRead::kPairKey);", "}", "")
        for r in method_results:
            self.result_defs(c, r)
        if inputs is not None:
            self.constructor(c, res, inputs)
        c(*ns_close(ns))
        self.emit(base + ".h", h.text())
        self.emit(base + ".cc", c.text())

    def constructor(self, c, res, inputs):
        n, kind = res["class"], res["kind"]
        required = res.get("requiredInputs", [])
        c(f"kestro::Result<std::shared_ptr<{n}>> New{n}(kestro::Context& ctx, const std::string& "
          "name,",
          f"                                          std::optional<{n}Args> args,",
          "                                          std::vector<kestro::ResourceOption> options,",
          "                                          std::source_location caller) {")
        if required:
            c("  if (!args) return kestro::NewError(\"missing one or more required arguments\");")
            for p in required:
                f = next((f for f in inputs if f.prop == p), None)
                if f is None:
                    raise SchemaError(f"{res['_file']}: {n}: required input {p!r} is not an input")
                c(f"  if (args->{f.name}.empty()) {{",
                  f"    return kestro::NewError(\"invalid value for required argument '{f.name}'\");",
                  "  }")
        else:
            c("  if (!args) args.emplace();")
        if self.m.meta.get("componentPackage") or self.root_meta().get("componentPackage"):
            c("  options = PkgResourceDefaultOpts(std::move(options));")
        c(f"  auto resource = std::make_shared<{n}>();")
        call = "RegisterRemoteComponentResource" if kind == "component" and res.get("remote") \
            else "RegisterResource"
        c(f'  if (kestro::Error err = ctx.{call}("{res["token"]}", name, *std::move(args), '
          "resource,",
          f"{' ' * (len(call) + 33)}std::move(options), caller)) {{",
          "    return err;", "  }", "  return resource;", "}", "")

    def root_meta(self):
        return self.m.meta

    # ---- Module and package --------------------------------------------------------------------

    def gen_module(self):
        m, ns = self.m, self.m.namespace
        base = f"{m.include}/module"
        h, c = Writer(), Writer()
        h(*banner(m, [f"The {m.package} package's {m.module} module: "
                      "its version and the objects that rebuild its resources from references."]))
        h(f"#ifndef {guard(base + '.h')}", f"#define {guard(base + '.h')}", "")
        h('#include "common/semver/semver.h"', '#include "common/util/result.h"')
        component = m.meta.get("componentPackage", False)
        if component:
            h("", "#include <vector>", "", '#include "kestro/resource_options.h"')
        h("", *ns_open(ns))
        if m.is_root:
            h("// The version the package registers its module and package objects with, read from "
              "its module", f"// path (\"{m.meta.get('modulePath', '')}\"): the major version "
              "that follows the SDK's directory, else 1.0.0.", "// The error is always absent.")
            h("kestro::Result<kestro::semver::Version> PkgVersion();", "")
            if component:
                h("// The version a program may pin the package's resources to; the zero version "
                  "(unset) unless", "// the program sets it.",
                  "extern kestro::semver::Version SdkVersion;", "",
                  "// The options the package's constructors pass on: `options`, preceded by a "
                  "Version option of", "// SdkVersion when that is set.",
                  "std::vector<kestro::ResourceOption> PkgResourceDefaultOpts(",
                  "    std::vector<kestro::ResourceOption> options);", "")
        h("namespace internal {",
          "// Set by the module's start-up registration; every generated file refers to it, so "
          "a program", "// that uses any type of the module links the registration.",
          "extern const bool kRegistered;",
          "// The start-up registration of the module's types, modules and package.",
          "void Register();", "}  // namespace internal")
        h(*ns_close(ns), "", f"#endif  // {guard(base + '.h')}")

        c(*banner(m, [f"Definitions of {base}.h: the start-up registration of the module."]), "")
        c(f'#include "{base}.h"', "", "#include <memory>", "#include <string>", "")
        c('#include "common/util/contract/contract.h"', '#include "kestro/bindings_support.h"',
          '#include "kestro/context.h"', '#include "kestro/module_registry.h"',
          '#include "kestro/registry.h"', '#include "kestro/resource_handle.h"')
        headers = sorted(self.files_h())
        root = self.root_module()
        if not m.is_root and root is not None:
            headers.append(f"{root.include}/module.h")
        for inc in sorted(set(headers) - {base + ".h"}):
            c(f'#include "{inc}"')
        c("", *ns_open(ns))
        custom = [r for r in m.resources if r["kind"] != "provider"]
        providers = [r for r in m.resources if r["kind"] == "provider"]
        c("namespace {", "")
        if custom:
            c("// Rebuilds the resources of every type of the module, registered by URN.",
              "class module final : public kestro::ResourceModule {", " public:",
              "  explicit module(kestro::semver::Version version) : version_(std::move(version)) {}",
              "  kestro::semver::Version Version() const override { return version_; }",
              "  kestro::ConstructedResource Construct(kestro::Context& ctx, const std::string& name,",
              "                                        const std::string& type,",
              "                                        const std::string& urn) const override {")
            for r in custom:
                c(f'    if (type == "{r["token"]}") return Make<{r["class"]}>(ctx, name, type, urn);')
            c('    return {nullptr, kestro::Errorf("unknown resource type: %s", type)};', "  }", "",
              " private:", "  template <class R>",
              "  static kestro::ConstructedResource Make(kestro::Context& ctx, const std::string& name,",
              "                                          const std::string& type, const std::string& urn) {",
              "    auto r = std::make_shared<R>();",
              "    kestro::Error err = ctx.RegisterResource(type, name, kestro::Input(), r, "
              "{kestro::URN_(urn)});",
              "    return {std::move(r), std::move(err)};", "  }", "",
              "  kestro::semver::Version version_;", "};", "")
        if providers:
            p = providers[0]
            c("// Rebuilds the package's provider, registered by URN.",
              "class pkg final : public kestro::ResourcePackage {", " public:",
              "  explicit pkg(kestro::semver::Version version) : version_(std::move(version)) {}",
              "  kestro::semver::Version Version() const override { return version_; }",
              "  kestro::ConstructedProvider ConstructProvider(kestro::Context& ctx, "
              "const std::string& name,",
              "                                                const std::string& type,",
              "                                                const std::string& urn) "
              "const override {",
              f'    if (type != "{p["token"]}") {{',
              '      return {nullptr, kestro::Errorf("unknown provider type: %s", type)};', "    }",
              f"    auto r = std::make_shared<{p['class']}>();",
              "    kestro::Error err = ctx.RegisterResource(type, name, kestro::Input(), r, "
              "{kestro::URN_(urn)});",
              "    return {std::move(r), std::move(err)};", "  }", "", " private:",
              "  kestro::semver::Version version_;", "};", "")
        c("}  // namespace", "")
        if m.is_root:
            c(f'constexpr char kModulePath[] = "{m.meta["modulePath"]}";',
              f'constexpr char kVersionPattern[] = R"({m.meta["versionPattern"]})";', "")
            if component:
                c("kestro::semver::Version SdkVersion;", "")
            c("kestro::Result<kestro::semver::Version> PkgVersion() {")
            if component:
                c("  if (SdkVersion != kestro::semver::Version()) return SdkVersion;")
            c("  return kestro::bindings::VersionFromModulePath(kModulePath, kVersionPattern);",
              "}", "")
            if component:
                c("std::vector<kestro::ResourceOption> PkgResourceDefaultOpts(",
                  "    std::vector<kestro::ResourceOption> options) {",
                  "  return kestro::bindings::DefaultOptions(SdkVersion, std::move(options));",
                  "}", "")
        c("namespace internal {", "", "void Register() {")
        self.registrations(c)
        c("}", "", f'const bool kRegistered = (kestro::AddPackageStartUp("{m.package}'
          f'{"" if m.is_root else "/" + m.module}", &Register), true);', "",
          "}  // namespace internal")
        c(*ns_close(ns))
        self.emit(base + ".h", h.text())
        self.emit(base + ".cc", c.text())

    def root_module(self):
        for mm in self.all_modules:
            if mm.package == self.m.package and mm.is_root:
                return mm
        return None

    def files_h(self):
        return [p for p in self.files if p.endswith(".h")]

    def registrations(self, c):
        """The start-up registrations: the module's types as one table that
        kestro::bindings::RegisterTypes reads in order (a line per type rather than code per type), then the
        objects that rebuild references."""
        m = self.m
        rows = []

        def reg_in(iface, concrete):
            rows.append(f"      {{&kestro::TypeOf<{iface}>, &kestro::TypeOf<{concrete}>}},")

        def reg_out(out):
            rows.append(f"      {{&kestro::TypeOf<{out}>, nullptr}},")

        def note(text):
            rows.append(f"      // {text}")

        if m.types:
            note("Nested records: their input interfaces, then their outputs.")
            for t in m.types:
                n = t["name"]
                reg_in(f"{n}Input", f"{n}Args")
                if t.get("form") == "optional":
                    reg_in(f"{n}PtrInput", f"{n}Args")
                if t.get("form") == "array":
                    reg_in(f"{n}ArrayInput", f"{n}Array")
            for t in m.types:
                n = t["name"]
                reg_out(f"{n}Output")
                if t.get("form") == "optional":
                    reg_out(f"{n}PtrOutput")
                if t.get("form") == "array":
                    reg_out(f"{n}ArrayOutput")
        if m.enums:
            note("Enumerations.")
            for e in m.enums:
                n = e["name"]
                reg_in(f"{n}Input", n)
                reg_in(f"{n}PtrInput", n)
                reg_out(f"{n}Output")
                reg_out(f"{n}PtrOutput")
        if m.results:
            note("Function results.")
            for r in m.results:
                reg_out(f"{r['name']}Output")
        for r in m.resources:
            n = r["class"]
            note(f"{n}.")
            reg_in(f"{n}Input", f"std::shared_ptr<{n}>")
            if r["kind"] == "custom":
                reg_in(f"{n}ArrayInput", f"{n}Array")
                reg_in(f"{n}MapInput", f"{n}Map")
            reg_out(f"{n}Output")
            if r["kind"] == "custom":
                reg_out(f"{n}ArrayOutput")
                reg_out(f"{n}MapOutput")
        if any(not r.lstrip().startswith("//") for r in rows):
            c("  static constexpr kestro::bindings::TypeRegistration kTypes[] = {", *rows, "  };",
              "  kestro::bindings::RegisterTypes(kTypes);")
        regs = m.meta.get("moduleRegistrations", [])
        root = self.root_module()
        pv = "PkgVersion()" if m.is_root else f"{root.namespace}::PkgVersion()" if root else None
        if regs or m.meta.get("registersPackage"):
            if pv is None:
                raise SchemaError(f"{m.dir}: no root module of {m.package} gives the version")
            c("  // The objects that rebuild resources from references.",
              f"  kestro::Result<kestro::semver::Version> got = {pv};",
              "  const kestro::semver::Version version = got.ok() ? *got : "
              "kestro::semver::Version(1, 0, 0);")
            for mod in regs:
                c(f'  kestro::RegisterResourceModule("{m.package}", "{mod}", '
                  "std::make_shared<module>(version));")
            if m.meta.get("registersPackage"):
                c(f'  kestro::RegisterResourcePackage("{m.package}", std::make_shared<pkg>(version));')

    # ---- All -----------------------------------------------------------------------------------

    def generate(self, all_modules):
        self.all_modules = all_modules
        for owner in sorted(self.groups, key=lambda o: o or ""):
            self.gen_types(owner, self.groups[owner])
        self.gen_enums()
        self.gen_results()
        for r in self.m.resources:
            self.gen_resource(r)
        self.gen_module()
        return self.files


def lower_first(s):
    return s[:1].lower() + s[1:]


# ---- Symbol visibility ---------------------------------------------------------------------------

# A declaration at namespace scope that the library defines out of line: a class or struct
# definition (not a forward declaration, not a specialisation), a function declaration, an
# `extern` variable.
_EXPORTED_CLASS = re.compile(r"^(class|struct) (?=[A-Za-z_][A-Za-z0-9_]*(\s+final)?\s*[:{])")
_NOT_A_FUNCTION = re.compile(r"^(//|#|namespace|}|template|using|inline|constexpr|static|enum|"
                             r"class|struct|extern|typedef|\[\[maybe_unused)")


def exported(text, macro, header):
    """The header `text` with `macro` on each declaration that the library defines, and the
    include of `header` that defines the macro. The library's other symbols stay hidden, so that
    a shared library of the bindings exports its interface and nothing else."""
    out = []
    after_template = False
    in_function = False
    last_include = -1
    for line in text.split("\n"):
        starts_top = bool(line) and not line[0].isspace()
        if in_function:
            pass
        elif starts_top and not after_template and _EXPORTED_CLASS.match(line):
            line = _EXPORTED_CLASS.sub(lambda m: f"{m.group(1)} {macro} ", line, count=1)
        elif starts_top and line.startswith("extern "):
            line = f"extern {macro} " + line[len("extern "):]
        elif starts_top and not after_template and "(" in line and \
                not _NOT_A_FUNCTION.match(line):
            if line.startswith("[[nodiscard]] "):
                line = f"[[nodiscard]] {macro} " + line[len("[[nodiscard]] "):]
            else:
                line = f"{macro} " + line
            in_function = not line.rstrip().endswith(";")
            out.append(line)
            after_template = False
            continue
        if in_function and line.rstrip().endswith(";"):
            in_function = False
        if line.startswith("#include "):
            last_include = len(out)
        if line.strip():
            after_template = starts_top and line.startswith("template")
        out.append(line)
    if last_include < 0:
        raise SchemaError("a generated header has no include to place the export header after")
    out.insert(last_include + 1, f'#include "{header}"')
    return "\n".join(out)


# The project's formatting rules, which the generated code follows like hand-written code.
STYLE_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), ".clang-format")


def formatted(files):
    """The files run through clang-format with the project's style, in one call (the generator
    lays code out roughly; clang-format settles line breaks and include order)."""
    tool = shutil.which("clang-format")
    if tool is None:
        raise OSError("clang-format is not installed (scripts/install-deps.sh installs it)")
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for path, text in files.items():
            full = os.path.join(tmp, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(full)
        subprocess.run([tool, "-i", f"--style=file:{STYLE_FILE}", *sorted(paths)], check=True)
        result = {}
        for path in files:
            with open(os.path.join(tmp, path), encoding="utf-8") as f:
                result[path] = f.read()
        return result


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", help="the directory the files are written below")
    ap.add_argument("--schema", action="append", default=[], help="a module to generate")
    ap.add_argument("--extern", action="append", default=[], help="a module only referred to")
    ap.add_argument("--list", action="store_true", help="print the files instead of writing")
    ap.add_argument("--export-library", help="the library the code is built into: its headers "
                    "mark what it defines with KESTRO_<LIBRARY>_EXPORT from <library>_export.h")
    args = ap.parse_args(argv)
    try:
        mods = [Module(d) for d in args.schema]
        ext = [Module(d) for d in args.extern]
        everything = mods + ext
        out = {}
        for mod in mods:
            out.update(Generator(mod, everything).generate(everything))
        if args.export_library:
            macro = args.export_library.upper() + "_EXPORT"
            header = args.export_library + "_export.h"
            out = {path: exported(text, macro, header) if path.endswith(".h") else text
                   for path, text in out.items()}
    except SchemaError as e:
        print(f"generate_bindings: {e}", file=sys.stderr)
        return 1
    if args.list:
        for path in sorted(out):
            print(path)
        return 0
    if not args.out:
        print("generate_bindings: --out is required", file=sys.stderr)
        return 2
    try:
        out = formatted(out)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"generate_bindings: formatting the generated code: {e}", file=sys.stderr)
        return 1
    for path, text in sorted(out.items()):
        full = os.path.join(args.out, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        try:
            with open(full, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except FileNotFoundError:
            pass
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
