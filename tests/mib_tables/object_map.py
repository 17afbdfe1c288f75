"""The module's objects as its own sources register them, and as the map of
the objects (doc/objects.md) lists them.

From the sources: every table unit's descriptor (registration name,
table_oid, its MIB_COLUMN list, whether it has SET phases and which column
they accept), the type of each column's field in the unit's row record or
in the reply record the row embeds, the scalar list of the scalar unit and
the notification OIDs of the sender. From the page: every table row whose
first cell is an OID below R, the MIB root."""
import os
import re

ROOT = "1.3.6.1.4.1.32473.5.12"

OID_ARGS = r"TARN_MIB_OID\(([\d,\s]+)\)"
INT_TYPES = {"int32_t", "uint32_t", "int64_t", "uint64_t"}


def arcs(text):
    return "R." + ".".join(a.strip() for a in text.split(","))


def struct_fields(text):
    """{struct type name: {field: C type}} of the typedef'd structs in text."""
    out = {}
    for m in re.finditer(r"typedef struct\s*\w*\s*\{(.*?)\}\s*(\w+);", text, re.S):
        fields = {}
        for f in re.finditer(r"^\s*([\w:]+)\s+(\w+)\s*(\[[^\]]*\])?\s*;", m.group(1), re.M):
            fields[f.group(2)] = f.group(1) + ("[]" if f.group(3) else "")
        out[m.group(2)] = fields
    return out


def syntax_of(ctype):
    if ctype == "char[]":
        return "OCTET STRING"
    if ctype in INT_TYPES:
        return "INTEGER"
    raise ValueError("a column of type %s" % ctype)


def field_type(structs, row_t, path):
    """The C type of path (field, or rec.field) in row_t."""
    t = row_t
    for part in path.split("."):
        if t not in structs or part not in structs[t]:
            raise ValueError("no field %s in %s" % (path, row_t))
        t = structs[t][part]
    return t


def _read(path):
    with open(path) as f:
        return f.read()


def from_sources(mib_dir, read=None):
    """{OID: (kind, name or None, syntax, access)} of everything the module
    registers or sends. read(path) gives a file's text (a test may hand in
    altered sources)."""
    read = read or _read
    records = struct_fields(read(os.path.join(mib_dir, "mib_tgr_records.h")))
    objects = {}
    units = sorted(f for f in os.listdir(mib_dir) if re.fullmatch(r"mib_\w+_table\.cpp", f))
    for unit in units:
        text = read(os.path.join(mib_dir, unit))
        name = re.search(r'\.reg_name\s*=\s*"(\w+)"', text)
        table = re.search(r"\.table_oid\s*=\s*" + OID_ARGS, text)
        if not name or not table:
            raise ValueError("%s: no descriptor" % unit)
        structs = dict(records, **struct_fields(text))
        writable = set()
        if re.search(r"\.set_phase\s*=", text):
            writable = {int(c) for c in re.findall(r"#define\s+\w+_COLUMN\s+(\d+)", text)}
        toid = arcs(table.group(1))
        objects[toid] = ("table", name.group(1), "table", "-")
        for row_t, col, path in re.findall(r"MIB_COLUMN\((\w+),\s*(\d+),\s*([\w.]+)\)", text):
            syntax = syntax_of(field_type(structs, row_t, path))
            access = "read-write" if int(col) in writable else "read-only"
            objects["%s.1.%s" % (toid, col)] = ("column", None, syntax, access)
    scalars = read(os.path.join(mib_dir, "mib_tarnMIB_scalar.cpp"))
    for name, inst in re.findall(r'\{\.name\s*=\s*"(\w+)",\s*\.instance\s*=\s*' + OID_ARGS, scalars):
        oid = arcs(inst)
        if not oid.endswith(".0"):
            raise ValueError("scalar %s: instance %s" % (name, oid))
        objects[oid[:-2]] = ("scalar", name, "INTEGER", "read-only")
    traps = read(os.path.join(mib_dir, "mib_tarnMIB_trap_send.cpp"))
    for name, args in re.findall(r"TARN_OID\((\w+),\s*([\d,\s]+)\)", traps):
        oid = arcs(args)
        if oid.startswith("R.1.1.") and oid in objects:
            # A column the notifications carry: the sender names it.
            objects[oid] = objects[oid][:1] + (name,) + objects[oid][2:]
        elif oid.startswith("R.1.2.0."):
            objects[oid] = ("notification", name, "notification", "-")
        elif oid.startswith("R.1.2.1."):
            objects[oid] = ("notification object", name, None, "accessible-for-notify")
    return objects


def from_page(path):
    """{OID: (name, syntax, access)} of the page's rows."""
    out = {}
    with open(path) as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 4 or not re.fullmatch(r"R(\.\d+)+", cells[0]):
                continue
            if cells[0] in out:
                raise ValueError("%s: %s listed twice" % (path, cells[0]))
            out[cells[0]] = (cells[1].strip("`"), cells[2], cells[3])
    return out


def differences(code, page):
    """What the page gets wrong about the code, one text per fault."""
    faults = []
    for oid in sorted(set(code) - set(page)):
        faults.append("%s (%s %s) is not on the page" % (oid, code[oid][0], code[oid][1] or ""))
    for oid in sorted(set(page) - set(code)):
        faults.append("%s (%s) is on the page but not in the module" % (oid, page[oid][0]))
    for oid in sorted(set(code) & set(page)):
        kind, name, syntax, access = code[oid]
        pname, psyntax, paccess = page[oid]
        if name is not None and pname != name:
            faults.append("%s: the page names it %s, the module %s" % (oid, pname, name))
        if syntax is not None and psyntax != syntax:
            faults.append("%s %s: the page says %s, the module serves %s" % (oid, pname, psyntax, syntax))
        if paccess != access:
            faults.append("%s %s: the page says %s, the module %s" % (oid, pname, paccess, access))
    return faults
