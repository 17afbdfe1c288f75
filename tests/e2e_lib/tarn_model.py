"""Reads a simulator model file and derives what the product should report
for it, by the documented reading rules, without using the product."""
import re
import xml.etree.ElementTree as ET

STATES = ["active", "stopping", "inactive", "binding", "unbinding", "bound",
          "starting", "suspending", "resuming", "suspended"]


def c_strtoll(text, unsigned=False):
    """C strtoll/strtoull with base 0: leading blanks, sign, 0x hex, 0 octal,
    decimal; stops at the first character that does not fit. Returns
    (value, rest)."""
    s = text.lstrip(" \t\n\r\f\v")
    neg = False
    if s[:1] in "+-" and s[:1] != "":
        neg = s[0] == "-"
        s = s[1:]
    if re.match(r"0[xX][0-9a-fA-F]", s):
        m = re.match(r"0[xX]([0-9a-fA-F]+)", s)
        v, rest = int(m.group(1), 16), s[m.end():]
    elif s.startswith("0"):
        m = re.match(r"0([0-7]*)", s)
        v, rest = int(m.group(1) or "0", 8), s[m.end():]
    else:
        m = re.match(r"([0-9]+)", s)
        if not m:
            return 0, text
        v, rest = int(m.group(1)), s[m.end():]
    if neg:
        v = -v
    if unsigned:
        v = min(v, 2**64 - 1) if v >= 0 else (v % 2**64)
    else:
        v = max(min(v, 2**63 - 1), -2**63)
    return v, rest


def mem_total(sizes):
    """Memory block sizes (number and unit letter) as the pool and binding
    figures give them: the finest unit that occurs (1 KB, 2 MB, 3 GB, 4
    bytes; bytes finer than KB) and the sum, in 64 bits, expressed in it."""
    unit, total = 3, 0
    for text in sizes:
        n, rest = c_strtoll(text, unsigned=True)
        letter = rest[:1].lower()
        if letter == "g":
            total += n << 30
        elif letter == "m":
            total += n << 20
            unit = 2 if unit == 3 else unit
        elif letter == "k":
            total += n << 10
            unit = 1 if unit in (2, 3) else unit
        else:
            total += n
            unit = 4
    total %= 2**64
    shift = {4: 0, 1: 10, 2: 20, 3: 30}[unit]
    return total >> shift, unit


def as_int32(v):
    v &= 0xffffffff
    return v - 2**32 if v >= 2**31 else v


class Model:
    def __init__(self, path):
        self.path = path
        self.root = ET.parse(path).getroot()
        self.domains = self.root.findall("domain")

    def domain_names(self):
        return [d.get("name") for d in self.domains]

    def tarn_row(self, d):
        """The domain table's columns 2..19 for one <domain>."""
        def units(tag, unsigned=False):
            e = d.find(tag)
            if e is None or e.get("AllocationUnits") is None:
                return None
            return c_strtoll(e.get("AllocationUnits"), unsigned)

        state = d.get("state")
        oper = STATES.index(state) + 1 if state in STATES else -1
        cpu = units("cpu")
        mem = units("memory", unsigned=True)
        if mem is None:
            mem_size, mem_unit = 0, 0
        else:
            mem_size = as_int32(mem[0])
            letter = mem[1][:1]
            mem_unit = {"k": 1, "m": 2, "g": 3}.get(letter.lower(), 4) if letter else 4
        mau = units("mau")
        fp = {"3": "panic", "2": "reset", "1": "stop"}.get(d.get("failure-policy"), "ignore")
        emap = d.get("extended-mapin-space")
        emap = "on" if emap is None else ("on" if emap == "1" else "off")
        thr = "max-ipc" if d.get("threading") == "1" else "max-throughput"
        arch = d.get("cpu-arch")
        arch = arch if arch in ("generic", "migration-class1", "korvex-class1") else "native"
        wcore = as_int32(c_strtoll(d.get("wcore"))[0]) if d.get("wcore") is not None else 0
        sg = d.get("shutdown-group")
        sg = as_int32(c_strtoll(sg)[0]) if sg is not None else -1
        mac = d.get("Address")
        mac = mac if mac is not None and len(mac) <= 17 else "00:00:00:00:00:00"
        return {
            2: d.get("name")[:255], 3: 0, 4: oper,
            5: as_int32(cpu[0]) if cpu else 0,
            6: mem_size, 7: mem_unit,
            8: as_int32(mau[0]) if mau else 0,
            9: len(d.findall("iobus")),
            10: (d.get("uuid") or "")[:255], 11: mac[:255], 12: (d.get("hostid") or "")[:255],
            13: fp, 14: (d.get("master") or "")[:255], 15: emap, 16: thr,
            17: wcore, 18: arch, 19: sg,
        }
