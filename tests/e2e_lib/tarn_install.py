"""The installed tree in a private mount namespace, for the install test
and the demo: `cmake --install` of a build into a DESTDIR, the installed
/opt/KVRNtgr and /var/opt/KVRNtgr bound over the namespace's own (so the
paths compiled into the programs find them), and snmpd's configuration as
on Debian: its stock file with the shipped example in its include
directory."""
import os
import shutil
import subprocess

EXAMPLE = "opt/KVRNtgr/doc/snmpd-tarnMIB.conf"
BOUND = ("/opt/KVRNtgr", "/var/opt/KVRNtgr")

# Debian 12's stock /etc/snmp/snmpd.conf, but for "master agentx" (the
# AgentX socket would be made on the host's /var/agentx) and the IPv6
# loopback (not every namespace has one).
DEBIAN_STOCK = """sysLocation    Sitting on the Dock of the Bay
sysContact     Me <me@example.org>
sysServices    72
agentaddress  127.0.0.1
view   systemonly  included   .1.3.6.1.2.1.1
view   systemonly  included   .1.3.6.1.2.1.25.1
rocommunity  public default -V systemonly
rocommunity6 public default -V systemonly
rouser authPrivUser authpriv -V systemonly
includeDir %s
"""


def install(build, root):
    """cmake --install of build into the DESTDIR root: the CompletedProcess."""
    return subprocess.run(["cmake", "--install", build], capture_output=True, text=True,
                          env=dict(os.environ, DESTDIR=root))


def bind(root):
    """Binds the installed directories over the namespace's own; returns the
    commands that undo it."""
    undo = []
    for path in BOUND:
        subprocess.run(["mount", "--bind", os.path.join(root, path.lstrip("/")), path], check=True)
        undo.append(["umount", path])
    return undo


def snmpd_conf(root, workdir, persist):
    """The stock configuration with the installed example as
    snmpd.conf.d/tarnMIB.conf, and the persistent file (Debian's
    /var/lib/snmp/snmpd.conf) named explicitly, since the tests' agent
    reads no file but its -c list. The configuration's text."""
    confd = os.path.join(workdir, "snmpd.conf.d")
    os.makedirs(confd, exist_ok=True)
    shutil.copy(os.path.join(root, EXAMPLE), os.path.join(confd, "tarnMIB.conf"))
    return DEBIAN_STOCK % confd + "includeFile %s/snmpd.conf\n" % persist


def create_user(persist, user, auth, priv):
    """What the README has the administrator write while snmpd is stopped."""
    os.makedirs(persist, exist_ok=True)
    with open(os.path.join(persist, "snmpd.conf"), "a") as f:
        f.write('createUser %s SHA "%s" AES "%s"\n' % (user, auth, priv))
