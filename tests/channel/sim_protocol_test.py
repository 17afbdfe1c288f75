#!/usr/bin/env python3
"""The manager-daemon simulator on its own, spoken to by a client written
here with struct (no code shared with the product or the simulator):
negotiation by class and version, XML and command framing, what the journal
records, and the control interface. Runs inside tests/launcher/ns_run.sh;
every case starts a simulator of its own on the channel's model and checks
that it ends cleanly on SIGTERM."""
import os
import shutil
import signal
import socket
import struct
import threading
import unittest

import tarn_case
import tarn_paths
import tarn_wait

MODEL = tarn_paths.data("channel", "model.xml")
MODEL_RELOADED = tarn_paths.data("channel", "model-reloaded.xml")


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def negotiate(cls, major, minor):
    s = socket.create_connection(("127.0.0.1", 5311), timeout=tarn_wait.RUN)
    s.sendall(struct.pack(">IIIHH", 0, 8, cls, major, minor))
    hdr = recv_exact(s, 8)
    mtype, _ = struct.unpack(">II", hdr)
    body = recv_exact(s, 4 if mtype == 3 else 2)
    return s, mtype, body


def xml_request(s, text, rq_len=None, rq_id=1):
    text = text.encode()
    s.sendall(struct.pack(">IIII", 6, len(text) + 8, len(text) if rq_len is None else rq_len, rq_id) + text)
    mtype, plen = struct.unpack(">II", recv_exact(s, 8))
    body = recv_exact(s, plen)
    rp_len, reqid = struct.unpack(">II", body[:8])
    return mtype, reqid, body[8:8 + rp_len].decode()


def cli_request(s, words, seq, nul=True):
    blocks = b""
    for w in words:
        b = w.encode() + (b"\0" if nul else b"")
        blocks += struct.pack(">II", 1, len(b)) + b
    a8 = len(blocks) + 8
    s.sendall(struct.pack(">IIIIII", 4, a8 + 8, a8, seq, a8, len(words)) + blocks)
    mtype, plen = struct.unpack(">II", recv_exact(s, 8))
    body = recv_exact(s, plen)
    _, reqid, _, cond, tlen = struct.unpack(">IIIII", body[:20])
    return mtype, reqid, cond, body[20:20 + tlen]


def request_doc(action, user=None, domain=None):
    u = "<snmp_user>%s</snmp_user>" % user if user else ""
    d = ('<Envelope><References/><Content xsi:type="ovf:VirtualSystem_Type" ovf:id="%s"/></Envelope>' % domain
         if domain else "")
    return ('<?xml version="1.0"?>\n<TGR_interface version="1.3" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:ovf="./schemas/envelope">'
            '<cmd>%s<action>%s</action><data version="3.0">%s</data></cmd></TGR_interface>' % (u, action, d))


class SimProtocol(tarn_case.ProgramCase):
    tmp_prefix = "chan-sim-"
    work_parent = "/var/opt/KVRNtgr"

    def setUp(self):
        super().setUp()
        self.journal = os.path.join(self.dir, "journal")
        self.control = os.path.join(self.dir, "control")
        self.proc = self.start_sim()

    def start_sim(self, model=MODEL):
        ready = os.path.join(self.dir, "ready")
        if os.path.exists(ready):
            os.unlink(ready)
        self.sim_err = os.path.join(self.dir, "sim.err")
        with open(self.sim_err, "w") as err:
            proc = self.start([tarn_paths.program("tgrd_sim"), "--model", model, "--journal", self.journal,
                               "--control", self.control, "--ready", ready], stdout=err, stderr=err)
        self.wait_for(lambda: os.path.exists(ready), "simulator became ready", tarn_wait.STARTUP)
        return proc

    def tearDown(self):
        self.proc.terminate()
        self.proc.wait(timeout=tarn_wait.RUN)
        self.assertEqual(self.proc.returncode, 0, "simulator ends cleanly on SIGTERM")
        super().tearDown()

    def ctl(self, *words):
        r = self.run_program([tarn_paths.program("tgrd_sim"), "--ctl", self.control] + list(words))
        return r.returncode, r.stdout.strip()

    def journal_lines(self):
        return [dict(w.split("=", 1) for w in line.split() if "=" in w)
                for line in tarn_paths.text(self.journal).splitlines()]

    def wait_line(self, count):
        """The journal's line number count (from 0), once written."""
        return self.wait_for(lambda: self.journal_lines()[count:count + 1],
                             "journal line %d" % (count + 1))[0]

    def test_negotiation_by_class_and_version(self):
        # Class 2 at 1.0 and class 1 at 2.0 are accepted, other versions
        # refused with the supported major version, other classes an error.
        table = [
            (2, 1, 0, 1, "ack"), (1, 2, 0, 1, "ack"),
            (2, 2, 0, 2, "nack"), (1, 1, 0, 2, "nack"), (2, 1, 1, 2, "nack"),
            (3, 2, 0, 3, "error"), (0, 1, 0, 3, "error"), (9, 1, 0, 3, "error"),
        ]
        for cls, major, minor, want_type, answer in table:
            case = "class %d version %d.%d" % (cls, major, minor)
            with self.subTest(case):
                n = len(self.journal_lines())
                s, mtype, body = negotiate(cls, major, minor)
                s.close()
                self.assertEqual(mtype, want_type, case + ": answer type")
                if mtype == 2:
                    self.assertEqual(struct.unpack(">H", body)[0], 1 if cls == 2 else 2,
                                     case + ": NACK carries the major version")
                line = self.wait_line(n)
                self.assertTrue(line.get("class") == str(cls) and
                                line.get("version") == "%d.%d" % (major, minor),
                                case + ": journal class and version " + repr(line))
                self.assertEqual(line.get("answer"), answer, case + ": journal answer")

    def test_xml_request(self):
        # An XML request on class 2: answered from the model, journalled.
        n = len(self.journal_lines())
        s, mtype, _ = negotiate(2, 1, 0)
        mtype, reqid, text = xml_request(s, request_doc("list-domain", "snmpV2", "ldg1"))
        s.close()
        self.assertTrue(mtype == 7 and reqid == 1, "XML reply type and request id")
        self.assertTrue("<status>success</status>" in text and 'ovf:id="ldg1"' in text,
                        "list-domain reply from the model")
        line = self.wait_line(n)
        self.assertEqual((line.get("type"), line.get("reqid"), line.get("user"), line.get("action"),
                          line.get("domain"), line.get("broke")),
                         ("6", "1", "snmpV2", "list-domain", "ldg1", "-"), "XML request journal")

        # What breaks the layout is journalled, and still answered.
        n = len(self.journal_lines())
        s, _, _ = negotiate(2, 1, 0)
        doc = request_doc("stop-domain", "ops", "ldg1")
        mtype, reqid, text = xml_request(s, doc, rq_len=len(doc) - 1, rq_id=7)
        s.close()
        line = self.wait_line(n)
        broke = line.get("broke", "").split(",")
        self.assertIn("rq_id=7!=1", broke, "request id other than 1 journalled")
        self.assertTrue(any(b.startswith("rq_len=") for b in broke),
                        "rq_len mismatch journalled: " + repr(broke))
        self.assertTrue("text_not_xml" in broke and "<status>failure</status>" in text,
                        "a cut document is refused: " + text)

    def test_commands(self):
        # Commands on class 1: request ids follow the connection's sequence.
        n = len(self.journal_lines())
        s, _, _ = negotiate(1, 2, 0)
        r1 = cli_request(s, ["list", "-l"], 1)
        r2 = cli_request(s, ["list-bindings", "ldg1"], 2)
        s.close()
        self.assertTrue(r1[0] == 5 and r1[1] == 1 and r2[1] == 2, "command replies echo the request ids")
        self.assertTrue(r1[3].endswith(b"\0") and len(r1[3]) > 1, "command reply text is NUL-terminated")
        line = self.wait_line(n)
        self.assertEqual((line.get("class"), line.get("type"), line.get("args"), line.get("requests"),
                          line.get("broke")), ("1", "4", "list,-l", "2", "-"), "command journal")

        n = len(self.journal_lines())
        s, _, _ = negotiate(1, 2, 0)
        cli_request(s, ["list"], 3, nul=False)
        s.close()
        broke = self.wait_line(n).get("broke", "").split(",")
        self.assertTrue("arg0_no_nul" in broke and "rq_id=3!=seqno=1" in broke,
                        "command layout breaks journalled: " + repr(broke))

        # Command answers come from the same model as the XML answers.
        s, _, _ = negotiate(1, 2, 0)
        table = [
            (["list-domain"], 0, [b"primary", b"ldg1"]),
            (["start-domain", "ldg1"], 0, []),
            (["list", "ldg1"], 0, [b"active"]),
            (["cancel-op", "memdr", "ldg1"], 0, []),
            (["cancel-op", "memdr", "nosuch"], 1, [b"nosuch"]),
            (["frobnicate"], 1, [b"frobnicate"]),
        ]
        for seq, (words, cond, texts) in enumerate(table, 1):
            with self.subTest(words=words):
                mtype, reqid, got, text = cli_request(s, words, seq)
                self.assertTrue(mtype == 5 and reqid == seq and got == cond,
                                "%s: condition %d, want %d" % (words, got, cond))
                for t in texts:
                    self.assertIn(t, text, "%s" % words)
        s.close()

    def test_list_p_has_the_model_version(self):
        # "list -p" opens with the manager's VERSION line from the model,
        # then one parseable DOMAIN line per domain.
        s, _, _ = negotiate(1, 2, 0)
        _, _, cond, text = cli_request(s, ["list", "-p"], 1)
        _, _, cond1, text1 = cli_request(s, ["list", "-p", "ldg1"], 2)
        s.close()
        self.assertEqual((cond, text), (0, b"VERSION 3.4\nDOMAIN|name=primary|state=active\n"
                                           b"DOMAIN|name=ldg1|state=bound\n\0"))
        self.assertEqual((cond1, text1), (0, b"VERSION 3.4\nDOMAIN|name=ldg1|state=bound\n\0"))
        # A model without a version: no VERSION line.
        self.proc.terminate()
        self.proc.wait(timeout=tarn_wait.RUN)
        self.proc = self.start_sim(MODEL_RELOADED)
        s, _, _ = negotiate(1, 2, 0)
        _, _, cond, text = cli_request(s, ["list", "-p"], 1)
        s.close()
        self.assertTrue(cond == 0 and not text.startswith(b"VERSION"), text)

    def test_sigterm_while_connections_are_open(self):
        # Stopped while many connections are being served (as during the
        # module's notification poll): the simulator ends with status 0.
        def client(stop):
            while not stop.is_set():
                try:
                    s, _, _ = negotiate(2, 1, 0)
                    xml_request(s, request_doc("list-bindings", "snmpTrap"))
                    s.close()
                except (OSError, struct.error):
                    return
        for round in range(5):
            with self.subTest(round=round):
                if round > 0:
                    self.proc = self.start_sim()
                stop = threading.Event()
                clients = [threading.Thread(target=client, args=(stop,)) for _ in range(32)]
                for t in clients:
                    t.start()
                n = len(self.journal_lines())
                self.wait_for(lambda: len(self.journal_lines()) > n + 50, "requests served")
                self.proc.terminate()
                self.proc.wait(timeout=tarn_wait.RUN)
                stop.set()
                for t in clients:
                    t.join()
                self.assertEqual((self.proc.returncode, tarn_paths.text(self.sim_err)), (0, ""),
                                 "round %d: ends cleanly" % round)

    def test_control(self):
        # Control: a bad switch is refused, refuse stops listening, reload changes the model.
        rc, out = self.ctl("fault", "no-such-switch")
        self.assertTrue(rc != 0 and out.startswith("error:"), "unknown switch refused: " + out)
        self.assertEqual(self.ctl("fault", "refuse")[0], 0, "refuse set")
        with self.assertRaises(ConnectionRefusedError, msg="connect refused while refusing"):
            socket.create_connection(("127.0.0.1", 5311), timeout=tarn_wait.RUN).close()
        self.assertEqual(self.ctl("clear")[0], 0, "clear")
        s, mtype, _ = negotiate(2, 1, 0)
        s.close()
        self.assertEqual(mtype, 1, "listening again after clear")

        self.assertEqual(self.ctl("reload", MODEL_RELOADED), (0, "ok"), "reload through the control socket")
        s, _, _ = negotiate(2, 1, 0)
        _, _, text = xml_request(s, request_doc("list-domain", "snmpV2"))
        s.close()
        self.assertTrue('ovf:id="ldg9"' in text and 'ovf:id="ldg1"' not in text, "reloaded model answers")
        copy = os.path.join(self.dir, "model.xml")
        shutil.copy(MODEL, copy)
        self.assertEqual(self.ctl("reload", copy), (0, "ok"), "reload of a copy")
        shutil.copy(MODEL_RELOADED, copy)
        self.proc.send_signal(signal.SIGHUP)

        def reloaded():
            s, _, _ = negotiate(2, 1, 0)
            _, _, text = xml_request(s, request_doc("list-domain"))
            s.close()
            return 'ovf:id="ldg9"' in text
        self.assertTrue(tarn_wait.until(reloaded, tarn_wait.SETTLE), "SIGHUP reloads the model file")


if __name__ == "__main__":
    unittest.main(verbosity=2)
