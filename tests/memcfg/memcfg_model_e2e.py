#!/usr/bin/env python3
"""End-to-end tests of the memory, migration and init-system verbs against
the XMPP service simulator answering from its system model: the real tgr
program changes the model, and list requests (sent by a small XMPP client of the test's own) show
the change. Runs inside tests/launcher/ns_run.sh. One case per test:

    memcfg_model_e2e.py MemcfgModel.test_CASE
"""
import os
import socket
import ssl
import unittest
import xml.etree.ElementTree as ET

import tarn_case
import tarn_paths
import tarn_wait
import tarn_xmpp_sim

DATA = tarn_paths.data("memcfg")
VAR = tarn_xmpp_sim.VAR
SAVED = os.path.join(DATA, "saved_config.xml")

RASD = "{./schemas/CIM_ResourceAllocationSettingData}"
GPROP = "{./schemas/GenericProperty}"
OVF_ID = "{./schemas/envelope}id"


def sim(model, **kw):
    return tarn_xmpp_sim.XmppSim(model=os.path.join(DATA, model), **kw)


CLIENT_HEADER = ("<?xml version='1.0'?><stream:stream to='localhost' xmlns='jabber:client' "
                 "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>")


def read_until(conn, buf, marker):
    """Reads until marker is in buf; (buf, the text before and after it)."""
    while marker not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            raise RuntimeError("XMPP stream ended before %r: %r" % (marker, buf))
        buf += chunk
    at = buf.index(marker) + len(marker)
    return buf[:at], buf[at:]


def features(conn):
    buf = b""
    while b"</stream:features>" not in buf and b"<stream:features/>" not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            raise RuntimeError("XMPP stream ended before its features: %r" % buf)
        buf += chunk


def listing(request):
    """The reply to a list request file, as a document. A small XMPP client
    of its own (STARTTLS, the daemon's certificate trusted), so the model's
    state is read by nothing of the client under test."""
    with open(os.path.join(DATA, request), "rb") as f:
        doc = f.read()
    if doc.startswith(b"<?xml"):
        doc = doc[doc.index(b"?>") + 2:].lstrip()
    plain = socket.create_connection(("127.0.0.1", 6482), timeout=tarn_wait.RUN)
    try:
        plain.sendall(CLIENT_HEADER.encode())
        features(plain)
        plain.sendall(b"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
        read_until(plain, b"", b"/>")
        ctx = ssl.create_default_context(cafile=os.path.join(VAR, "server.crt"))
        ctx.check_hostname = False
        conn = ctx.wrap_socket(plain)
        conn.sendall(CLIENT_HEADER.encode())
        features(conn)
        conn.sendall(doc)
        reply, _ = read_until(conn, b"", b"</stream:stream>")
        conn.close()
    finally:
        plain.close()
    return ET.fromstring(reply[:-len(b"</stream:stream>")].strip())


def items(content, kind):
    """The Items of the Content's Sections of that resource type."""
    return [i for i in content.findall("Section/Item") if i.findtext(RASD + "OtherResourceType") == kind]


def props(item):
    return {p.get("key"): p.text or "" for p in item.findall(GPROP + "GenericProperty")}


def domains():
    """{domain: its list-constraints Content}, in list order."""
    doc = listing("request_list_constraints.xml")
    return {c.get(OVF_ID): c for c in doc.findall("cmd/data/Envelope/Content")}


def memory_of(name):
    content = domains().get(name)
    mem = items(content, "memory") if content is not None else []
    return mem[0].findtext("AllocationUnits") if mem else None


def per_connection(lines):
    """The decoded commands, one list per connection, in order."""
    out = []
    for tag, text in lines:
        if tag == "accept":
            out.append([])
        elif tag == "command":
            out[-1].append(text)
    return out


def heads(conns):
    """"ACTION DOMAIN" of every command, per connection."""
    return [[" ".join(c.split(" ")[:2]) for c in conn] for conn in conns]


# The requests of a full run for the saved control domain and two guests.
FULL_RUN = [
    ["list-constraints -"],
    ["add-vswitch primary", "add-vdiskserver primary", "add-vconscon primary",
     "add-domain ldg1", "add-domain ldg2"],
    ["set-mau ldg1", "set-vcpu ldg1", "set-memory ldg1", "add-memory ldg1", "add-memory ldg1",
     "add-vdisk ldg1", "add-vnet ldg1", "add-io ldg1",
     "set-mau ldg2", "set-core ldg2", "set-memory ldg2", "add-vdisk ldg2", "add-vdpcc ldg2",
     "add-io ldg2"],
    ["list-bindings primary"],
    ["init-system-start-reconf primary", "remove-io primary", "remove-io primary"],
    ["init-system-start-reconf primary", "set-mau primary", "set-vcpu primary", "set-core primary",
     "set-memory primary", "set-domain primary", "add-vdiskserverdevice -",
     "add-vdiskserverdevice -", "add-variable primary"],
]

CONFIGURED = "Guest domain ldg1 already configured\nSystem is not in a factory-default config\n"


class MemcfgModel(tarn_case.ProgramCase):
    tmp_prefix = "tarn-memcfg-model-"
    # The client gives up starting processes, so the leak checker cannot
    # start its tracer at exit; the unit tests keep the leak checks.
    environ = {"ASAN_OPTIONS": "detect_leaks=0"}

    def tgr(self, args):
        return self.run_program([tarn_paths.program("tgr")] + args)

    def test_memory(self):
        tarn_xmpp_sim.daemon_cert()
        with sim("model_memory.xml") as s:
            for words in (["set-memory", "6G", "ldg1"], ["add-mem", "512M", "ldg1"],
                          ["rm-mem", "1G", "ldg1"]):
                r = self.tgr(words)
                self.assertTrue(r.returncode == 0 and r.stdout == "" and r.stderr == "",
                                "%s: accepted, nothing printed, status 0: "
                                "%s" % (" ".join(words), r.stdout + r.stderr))
            sizes = {name: memory_of(name) for name in ("ldg1", "primary")}
            self.assertTrue(sizes == {"ldg1": "5632M", "primary": "8G"},
                            "set, add, remove: the list shows the new size, the other domain "
                            "unchanged: %s" % (sizes,))

            r = self.tgr(["set-memory", "--auto-adj", "2G", "ldg1"])
            self.assertTrue(r.returncode == 0 and memory_of("ldg1") == "2G",
                            "set-memory --auto-adj: status 0, new size listed: "
                            "%s" % (r.stdout + r.stderr,))

            for words, text in ((["set-memory", "4G", "ldg7"], 'Domain "ldg7" not found\n'),
                                (["rm-memory", "2G", "ldg1"], 'Domain "ldg1" has only 2G of memory\n'),
                                (["add-memory", "mblock=0x80000000:256M", "ldg9"],
                                 'Domain "ldg9" not found\n')):
                r = self.tgr(words)
                self.assertTrue(r.returncode == 1 and r.stdout == text,
                                "%s: the model's failure text, status 1: "
                                "%s" % (" ".join(words), r.stdout + r.stderr))
            r = self.tgr(["add-memory", "mblock=0x80000000:256M,0x90000000:1G", "ldg1"])
            self.assertTrue(r.returncode == 0 and memory_of("ldg1") == "3328M",
                            "add-memory of an mblock list: its sizes added: "
                            "%s" % (r.stdout + r.stderr,))

            want = [
                "set-memory ldg1 memory AllocationUnits=6G",
                "add-memory ldg1 memory AllocationUnits=512M",
                "remove-memory ldg1 memory AllocationUnits=1G",
                "list-constraints -", "list-constraints -",
                "set-memory ldg1 memory AllocationUnits=2G auto-adj=--auto-adj",
                "list-constraints -",
                "set-memory ldg7 memory AllocationUnits=4G",
                "remove-memory ldg1 memory AllocationUnits=2G",
                "add-memory ldg9 memory AllocationUnits=mblock=0x80000000:256M",
                "add-memory ldg1 memory AllocationUnits=mblock=0x80000000:256M,0x90000000:1G",
                "list-constraints -",
            ]
            conns = per_connection(s.lines())
            self.assertTrue(conns == [[c] for c in want],
                            "memory: each decoded request journalled in order, one per "
                            "connection: %s" % ("\n".join(map(str, conns)),))
            self.assertTrue([r for r in s.results() if not r.startswith("list")] == [
                                "set-memory success", "add-memory success", "remove-memory success",
                                "set-memory success", 'set-memory failure Domain "ldg7" not found',
                                'remove-memory failure Domain "ldg1" has only 2G of memory',
                                'add-memory failure Domain "ldg9" not found', "add-memory success"],
                            "memory: the model's outcomes journalled: %s" % (s.results(),))

        # A scripted reply for an action still wins over the model, which then
        # stays as it was.
        with sim("model_memory.xml",
                 reply_for={"set-memory": os.path.join(DATA, "reply_refused.xml")}) as s:
            r = self.tgr(["set-memory", "6G", "ldg1"])
            self.assertTrue(r.returncode == 1 and r.stdout == "Request refused by the test daemon\n" and
                            memory_of("ldg1") == "4G",
                            "scripted reply over the model: its text, status 1, model unchanged: "
                            "%s" % (r.stdout + r.stderr,))

    def test_migrate(self):
        tarn_xmpp_sim.daemon_cert()
        pw = os.path.join(VAR, "pw")
        with open(pw, "w") as f:
            f.write("s3cret\n")
        os.chmod(pw, 0o600)
        with sim("model_memory.xml") as s:
            r = self.tgr(["migrate", "-n", "-p", pw, "ldg1", "admin@tgt-host:ldg9"])
            self.assertTrue(r.returncode == 0 and r.stdout == "" and "ldg1" in domains(),
                            "dry-run migration: status 0, the domain stays: "
                            "%s" % (r.stdout + r.stderr,))
            r = self.tgr(["migrate", "-p", pw, "ldg1", "tgt-host"])
            self.assertTrue(r.returncode == 0 and list(domains()) == ["primary"],
                            "migration: status 0, the domain has left: %s" % (r.stdout + r.stderr,))
            r = self.tgr(["migrate", "-p", pw, "ldg1", "tgt-host"])
            self.assertTrue(r.returncode == 1 and r.stdout == 'Domain "ldg1" not found\n',
                            "migration of a domain no longer here: the model's text, status 1: "
                            "%s" % (r.stdout + r.stderr,))
            mig = [c for c in s.commands() if c.startswith("migrate-domain")]
            self.assertTrue(len(mig) == 3 and mig[0] == "migrate-domain ldg1 tarn_info target=tgt-host "
                            "username=YWRtaW4= password=* dry_run=" and
                            all("czNjcmV0" not in c for c in s.commands()),
                            "migration: decoded with the target, the password masked: %s" % (mig,))

    def test_init(self):
        tarn_xmpp_sim.daemon_cert()
        with sim("model_factory.xml") as s:
            r = self.tgr(["init-system", "-i", SAVED])
            self.assertTrue(r.returncode == 0 and r.stdout == "" and r.stderr == "",
                            "init-system on a factory-default model: status 0, nothing printed: "
                            "%s" % (r.stdout + r.stderr,))
            conns = per_connection(s.lines())
            self.assertTrue(heads(conns) == FULL_RUN,
                            "init-system: each decoded request journalled in order: "
                            "%s" % ("\n".join(map(str, conns)),))
            flat = [c for conn in conns for c in conn]
            for text in ("set-memory ldg1 memory AllocationUnits=4G",
                         "add-vswitch primary vsw service_name=primary-vsw0 dev_path=net0",
                         "add-vdiskserverdevice - vds_volume vol_name=vol1 service_name=primary-vds0 "
                         "block_dev=/dev/zvol/dsk/pool/ldg1",
                         "remove-io primary physio_device name=pci@400/pci@1",
                         "remove-io primary physio_device name=niu_1"):
                self.assertTrue(text in flat,
                                "init-system: decoded %r: %s" % (text, "\n".join(flat)))
            self.assertTrue(all(r.endswith(" success") for r in s.results()),
                            "init-system: every command succeeded in the model: "
                            "%s" % (s.results(),))

            doms = domains()
            self.assertTrue(list(doms) == ["primary", "ldg1", "ldg2"] and memory_of("ldg1") == "7G" and
                            memory_of("ldg2") == "2G" and memory_of("primary") == "8G",
                            "init-system: the guests exist, memory set then added: "
                            "%s" % ([ET.tostring(c) for c in doms.values()],))
            self.assertTrue([props(i).get("service_name") for i in items(doms["primary"], "vds")] ==
                            ["primary-vds0"] and
                            [props(i).get("service_name") for i in items(doms["primary"], "vcc")] ==
                            ["primary-vcc0"],
                            "init-system: the control domain's services created: "
                            "%s" % (ET.tostring(doms["primary"]),))
            bound = listing("request_list_bindings.xml").find("cmd/data/Envelope/Content")
            self.assertTrue([props(i).get("name") for i in items(bound, "physio_device")] ==
                            ["pci@400", "pci@400/pci@2"],
                            "init-system: the devices the guests take left the control domain: "
                            "%s" % (ET.tostring(bound),))
            vds = items(bound, "vds")
            binding = [props(i) for i in vds[0].iter("Item") if i is not vds[0]] if vds else []
            self.assertTrue(binding == [{"vol_name": "vol1", "vdisk_name": "vdisk1", "tarn_name": "ldg1"}],
                            "init-system: the guest's disk uses the new volume: %s" % (binding,))

            # The system is no longer in its factory default: the control
            # domain, listed first, now runs a disk server.
            before = len(s.commands())
            r = self.tgr(["init-system", "-i", SAVED])
            self.assertTrue(r.returncode == 1 and r.stderr == "VDS is already configured\n"
                            "System is not in a factory-default config\n",
                            "init-system again: the client's text, status 1: "
                            "%s" % (r.stdout + r.stderr,))
            self.assertTrue(s.commands()[before:] == ["list-constraints -"],
                            "init-system again: only the check sent: %s" % (s.commands()[before:],))

        with sim("model_guest_exists.xml") as s:
            r = self.tgr(["init-system", "-r", "-i", SAVED])
            self.assertTrue(r.returncode == 1 and r.stdout == "" and r.stderr == CONFIGURED,
                            "init-system with the guest already defined: the client's text, "
                            "status 1: %s" % (r.stdout + r.stderr,))
            self.assertTrue(heads(per_connection(s.lines())) == [["list-constraints -"]],
                            "init-system with the guest already defined: nothing sent after the "
                            "check: %s" % (s.commands(),))

        # Forced past the check: the services step fails on the existing guest,
        # the run goes on and still fails.
        with sim("model_guest_exists.xml") as s:
            r = self.tgr(["init-system", "-f", "-i", SAVED])
            self.assertTrue(r.returncode == 1 and r.stdout == 'Domain "ldg1" already exists\n' and
                            r.stderr == "Failure in svc config XML response\n",
                            "forced init-system over an existing guest: its failure text, status "
                            "1: %s" % (r.stdout + r.stderr,))
            self.assertTrue(heads(per_connection(s.lines())) == FULL_RUN[1:3] + [
                                ["list-bindings primary"], ["init-system-start-reconf primary",
                                                            "remove-io primary"]] + FULL_RUN[5:],
                            "forced init-system: every later step still sent: %s" % (s.commands(),))
            self.assertTrue([r for r in s.results() if " failure " in r] ==
                            ['add-domain failure Domain "ldg1" already exists'],
                            "forced init-system: only the add-domain of the existing guest "
                            "failed: %s" % (s.results(),))


if __name__ == "__main__":
    unittest.main(verbosity=2)
