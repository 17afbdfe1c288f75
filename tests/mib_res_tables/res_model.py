"""Derives the rows of the virtual disk, network and memory tables from a
simulator model file, by the rules the manager's replies and the tables'
joins follow, without using the product.

Each table is a dict {row index: {column: value}}; INTEGER columns are
ints, OCTET STRING columns texts."""
import xml.etree.ElementTree as ET

from tarn_model import c_strtoll

NO_MAC = "00:00:00:00:00:00"


def text(e, key):
    return (e.get(key) or "")[:255]


def number(e, key):
    v = e.get(key)
    return 0 if v is None else c_strtoll(v)[0]


def mac(e):
    v = e.get("Address")
    return v if v is not None and len(v) <= 17 else NO_MAC


def first_match(names, name):
    """The 1-based position of the first equal name, else 1."""
    for k, n in enumerate(names, 1):
        if n == name:
            return k
    return 1


class Model:
    def __init__(self, path):
        self.domains = ET.parse(path).getroot().findall("domain")

    def per_domain(self, tag):
        """[(domain index, element)] over the domains in list order."""
        return [(p, e) for p, d in enumerate(self.domains, 1) for e in d.findall(tag)]

    def numbered(self, cells):
        return {i: c for i, c in enumerate(cells, 1)}

    def bound_volume(self, domain, volume):
        svc, vol = volume.get("service_name"), volume.get("vol_name")
        return any(v.get("service_name") == svc and v.get("vol_name") == vol
                   for _, v in self.per_domain("vdisk"))

    def vds(self):
        rows = []
        for p, d in enumerate(self.domains, 1):
            for s in d.findall("vds"):
                svc = s.get("service_name")
                vols = [v for v in d.findall("volume") if v.get("service_name") == svc]
                rows.append({2: p, 3: text(s, "service_name"), 4: len(vols),
                             5: sum(1 for v in vols if self.bound_volume(d, v))})
        return self.numbered(rows)

    def vdsdev(self):
        servers = [s.get("service_name") for _, s in self.per_domain("vds")]
        taken, rows = set(), []
        for _, v in self.per_domain("volume"):
            if v.get("vol_name") in taken:
                continue
            taken.add(v.get("vol_name"))
            rows.append({2: first_match(servers, v.get("service_name")), 3: text(v, "vol_name"),
                         4: text(v, "block_dev"), 5: text(v, "vol_opts"), 6: text(v, "mpgroup")})
        return self.numbered(rows)

    def vdisk(self):
        pairs = [(v.get("vol_name"), v.get("service_name")) for _, v in self.per_domain("volume")]
        return self.numbered([
            {2: p, 3: first_match(pairs, (k.get("vol_name"), k.get("service_name"))),
             4: text(k, "vdisk_name"), 5: number(k, "timeout"), 6: text(k, "id")}
            for p, k in self.per_domain("vdisk")])

    def vsw(self):
        return self.numbered([
            {2: p, 3: text(s, "service_name"), 4: mac(s), 5: text(s, "dev_path"),
             6: text(s, "mode"), 7: text(s, "default-vlan-id"), 8: text(s, "pvid"),
             9: text(s, "vid"), 10: text(s, "linkprop"), 11: number(s, "mtu"),
             12: text(s, "id"), 13: text(s, "inter_vnet_link")}
            for p, s in self.per_domain("vsw")])

    def vnet(self):
        switches = [s.get("service_name") for _, s in self.per_domain("vsw")]
        return self.numbered([
            {2: p, 3: first_match(switches, n.get("service_name")), 4: text(n, "vnet_name"),
             5: mac(n), 6: text(n, "mode"), 7: text(n, "pvid"), 8: text(n, "vid"),
             9: text(n, "linkprop"), 10: number(n, "mtu"), 11: text(n, "id")}
            for p, n in self.per_domain("vnet")])

    def blocks(self, d):
        """The bound memory blocks of a domain: none unless it is bound."""
        if d.get("state") == "inactive":
            return []
        return [b for b in d.findall("mblock") if b.get("size") is not None]

    def vmem(self):
        return self.numbered([{2: p, 3: len(self.blocks(d))}
                              for p, d in enumerate(self.domains, 1) if self.blocks(d)])

    def vmem_physbind(self):
        return self.numbered([
            {2: p, 3: ("{%s,%s,%s}" % (b.get("phys_addr", ""), b.get("real_addr", ""),
                                       b.get("size")))[:255]}
            for p, d in enumerate(self.domains, 1) for b in self.blocks(d)])
