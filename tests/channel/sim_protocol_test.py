#!/usr/bin/env python3
"""The manager-daemon simulator on its own, spoken to by a client written
here with struct (no code shared with the product or the simulator):
negotiation by class and version, XML and command framing, what the journal
records, and the control interface. Runs inside tests/launcher/ns_run.sh.

    sim_protocol_test.py TGRD_SIM MODEL_FILE
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sim_bin, model = sys.argv[1], sys.argv[2]
model_reloaded = os.path.join(os.path.dirname(model), "model-reloaded.xml")
work = tempfile.mkdtemp(prefix="chan-sim-", dir="/var/opt/KVRNtgr")
journal = os.path.join(work, "journal")
control = os.path.join(work, "control")
ready = os.path.join(work, "ready")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def ctl(*words):
    r = subprocess.run([sim_bin, "--ctl", control] + list(words), capture_output=True, text=True)
    return r.returncode, r.stdout.strip()


def journal_lines():
    try:
        with open(journal) as f:
            return [dict(w.split("=", 1) for w in line.split() if "=" in w) for line in f]
    except FileNotFoundError:
        return []


def wait_line(count):
    for _ in range(300):
        lines = journal_lines()
        if len(lines) > count:
            return lines[count]
        time.sleep(0.01)
    return {}


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def negotiate(cls, major, minor):
    s = socket.create_connection(("127.0.0.1", 5311), timeout=5)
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


proc = subprocess.Popen([sim_bin, "--model", model, "--journal", journal, "--control", control,
                         "--ready", ready])
try:
    for _ in range(500):
        if os.path.exists(ready):
            break
        time.sleep(0.01)
    check(os.path.exists(ready), "simulator became ready")

    # Negotiation: class 2 at 1.0 and class 1 at 2.0 are accepted, other
    # versions refused with the supported major version, other classes an error.
    table = [
        (2, 1, 0, 1, "ack"), (1, 2, 0, 1, "ack"),
        (2, 2, 0, 2, "nack"), (1, 1, 0, 2, "nack"), (2, 1, 1, 2, "nack"),
        (3, 2, 0, 3, "error"), (0, 1, 0, 3, "error"), (9, 1, 0, 3, "error"),
    ]
    for cls, major, minor, want_type, answer in table:
        n = len(journal_lines())
        s, mtype, body = negotiate(cls, major, minor)
        s.close()
        case = "class %d version %d.%d" % (cls, major, minor)
        check(mtype == want_type, case + ": answer type %d, want %d" % (mtype, want_type))
        if mtype == 2:
            check(struct.unpack(">H", body)[0] == (1 if cls == 2 else 2), case + ": NACK carries the major version")
        line = wait_line(n)
        check(line.get("class") == str(cls) and line.get("version") == "%d.%d" % (major, minor),
              case + ": journal class and version " + repr(line))
        check(line.get("answer") == answer, case + ": journal answer " + repr(line.get("answer")))

    # An XML request on class 2: answered from the model, journalled.
    n = len(journal_lines())
    s, mtype, _ = negotiate(2, 1, 0)
    mtype, reqid, text = xml_request(s, request_doc("list-domain", "snmpV2", "ldg1"))
    s.close()
    check(mtype == 7 and reqid == 1, "XML reply type and request id")
    check("<status>success</status>" in text and 'ovf:id="ldg1"' in text, "list-domain reply from the model")
    line = wait_line(n)
    check((line.get("type"), line.get("reqid"), line.get("user"), line.get("action"), line.get("domain"),
           line.get("broke")) == ("6", "1", "snmpV2", "list-domain", "ldg1", "-"), "XML request journal " + repr(line))

    # What breaks the layout is journalled, and still answered.
    n = len(journal_lines())
    s, _, _ = negotiate(2, 1, 0)
    doc = request_doc("stop-domain", "ops", "ldg1")
    mtype, reqid, text = xml_request(s, doc, rq_len=len(doc) - 1, rq_id=7)
    s.close()
    line = wait_line(n)
    broke = line.get("broke", "").split(",")
    check("rq_id=7!=1" in broke, "request id other than 1 journalled: " + repr(broke))
    check(any(b.startswith("rq_len=") for b in broke), "rq_len mismatch journalled: " + repr(broke))
    check("text_not_xml" in broke and "<status>failure</status>" in text, "a cut document is refused: " + text)

    # Commands on class 1: request ids follow the connection's sequence.
    n = len(journal_lines())
    s, _, _ = negotiate(1, 2, 0)
    r1 = cli_request(s, ["list", "-l"], 1)
    r2 = cli_request(s, ["list-bindings", "ldg1"], 2)
    s.close()
    check(r1[0] == 5 and r1[1] == 1 and r2[1] == 2, "command replies echo the request ids")
    check(r1[3].endswith(b"\0") and len(r1[3]) > 1, "command reply text is NUL-terminated")
    line = wait_line(n)
    check((line.get("class"), line.get("type"), line.get("args"), line.get("requests"), line.get("broke")) ==
          ("1", "4", "list,-l", "2", "-"), "command journal " + repr(line))

    n = len(journal_lines())
    s, _, _ = negotiate(1, 2, 0)
    cli_request(s, ["list"], 3, nul=False)
    s.close()
    broke = wait_line(n).get("broke", "").split(",")
    check("arg0_no_nul" in broke and "rq_id=3!=seqno=1" in broke, "command layout breaks journalled: " + repr(broke))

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
        mtype, reqid, got, text = cli_request(s, words, seq)
        check(mtype == 5 and reqid == seq and got == cond, "%s: condition %d, want %d" % (words, got, cond))
        for t in texts:
            check(t in text, "%s: %r in %r" % (words, t, text))
    s.close()

    # Control: a bad switch is refused, refuse stops listening, reload changes the model.
    rc, out = ctl("fault", "no-such-switch")
    check(rc != 0 and out.startswith("error:"), "unknown switch refused: " + out)
    check(ctl("fault", "refuse")[0] == 0, "refuse set")
    try:
        socket.create_connection(("127.0.0.1", 5311), timeout=2).close()
        check(False, "connect refused while refusing")
    except ConnectionRefusedError:
        pass
    check(ctl("clear")[0] == 0, "clear")
    s, mtype, _ = negotiate(2, 1, 0)
    s.close()
    check(mtype == 1, "listening again after clear")

    check(ctl("reload", model_reloaded) == (0, "ok"), "reload through the control socket")
    s, _, _ = negotiate(2, 1, 0)
    _, _, text = xml_request(s, request_doc("list-domain", "snmpV2"))
    s.close()
    check('ovf:id="ldg9"' in text and 'ovf:id="ldg1"' not in text, "reloaded model answers")
    with open(os.path.join(work, "model.xml"), "w") as f:
        f.write(open(model).read())
    check(ctl("reload", os.path.join(work, "model.xml")) == (0, "ok"), "reload of a copy")
    with open(os.path.join(work, "model.xml"), "w") as f:
        f.write(open(model_reloaded).read())
    proc.send_signal(signal.SIGHUP)
    text = ""
    for _ in range(100):
        s, _, _ = negotiate(2, 1, 0)
        _, _, text = xml_request(s, request_doc("list-domain"))
        s.close()
        if 'ovf:id="ldg9"' in text:
            break
        time.sleep(0.02)
    check('ovf:id="ldg9"' in text, "SIGHUP reloads the model file")
finally:
    proc.terminate()
    proc.wait(timeout=10)

check(proc.returncode == 0, "simulator ends cleanly on SIGTERM")
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
