/*
 * The eleven senders against the agent library's own varbind code: the
 * enterprise-trap call is caught to read back what would go out, and the
 * varbind append can be made to fail at a chosen call.
 */
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include "mib_tarnMIB_trap.h"

namespace {

// Only the member that matches the type is filled. The other stays 0 or empty.
struct sent_vb {
    std::string oid;
    u_char type;
    long integer;      /* ASN_INTEGER */
    std::string text;  /* ASN_OCTET_STR, exact bytes */
};

// A full copy of one outgoing notification, which stays readable after the sender has released its
// own list.
struct sent_trap {
    int trap;
    int specific;
    std::string enterprise;
    std::vector<sent_vb> vbs;
};

std::vector<sent_trap> sent;
int append_calls = 0;
// The append counter starts at 0 and only grows, so -1 can never match it.
int fail_append_at = -1; /* 0-based call that fails, -1 none */

// Joins the numbers with dots and no leading dot, so 1, 3, 6 becomes "1.3.6".
std::string oid_text(const oid *o, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += (i ? "." : "") + std::to_string(o[i]);
    return s;
}

// Must stay above the constants built from it: within one source file they are initialised in
// order of definition.
const std::string R = "1.3.6.1.4.1.32473.5.12";

} // namespace

// Defined outside the unnamed namespace so that the senders' calls link to it. Nothing leaves the
// process: the notification is copied into the sent list.
void send_enterprise_trap_vars(int trap, int specific, const oid *enterprise, int enterprise_length,
                               netsnmp_variable_list *vars)
{
    sent_trap t{trap, specific, oid_text(enterprise, (size_t)enterprise_length), {}};
    // Values are copied because the variable list belongs to the caller and need not outlive this
    // call.
    for (netsnmp_variable_list *v = vars; v != NULL; v = v->next_variable) {
        sent_vb vb{oid_text(v->name, v->name_length), v->type, 0, ""};
        if (v->type == ASN_INTEGER)
            vb.integer = *v->val.integer;
        else if (v->type == ASN_OCTET_STR)
            vb.text.assign((const char *)v->val.string, v->val_len);
        t.vbs.push_back(vb);
    }
    sent.push_back(t);
}

// Has the library function's exact name and signature, so the dynamic linker finds this one first.
// It counts each append and passes it on, except for the one chosen to fail.
netsnmp_variable_list *snmp_varlist_add_variable(netsnmp_variable_list **varlist, const oid *name,
                                                 size_t name_length, u_char type, const void *value,
                                                 size_t len)
{
    typedef netsnmp_variable_list *(*real_t)(netsnmp_variable_list **, const oid *, size_t, u_char,
                                             const void *, size_t);
    // RTLD_NEXT looks past this program to the next definition, the library's. A plain call by
    // name would recurse. The static keeps the lookup to the first call.
    static real_t real = (real_t)dlsym(RTLD_NEXT, "snmp_varlist_add_variable");
    // The count goes up even for the failing call, so exactly one append fails and later ones
    // would succeed again.
    if (append_calls++ == fail_append_at)
        return NULL;
    return real(varlist, name, name_length, type, value, len);
}

namespace {

// The expected side of sent_vb, with the same rule that the type tells which value counts.
struct vb_want {
    std::string oid;
    u_char type;
    long integer;
    std::string text;
};

vb_want I(const std::string &oid, long v) { return {oid, ASN_INTEGER, v, ""}; }
vb_want S(const std::string &oid, const std::string &v) { return {oid, ASN_OCTET_STR, 0, v}; }

// The number in specific is the one that tells the eleven notifications apart under their common
// enterprise OID.
struct send_case {
    const char *what;
    std::function<void()> send;
    int specific;
    std::vector<vb_want> vbs;
};

const std::string IDX = R + ".1.2.1.6", NAME = R + ".1.1.1.1.1.2", DESC = R + ".1.2.1.7",
                  FLAG = R + ".1.2.1.5";

// New values go out before previous ones, though the senders take previous first. The memory case
// passes sizes 4, 4 and units 3, 2, so its varbinds read new size 4, previous size 4, new unit 2,
// previous unit 3. Negative values check that the sign survives the widening to long.
std::vector<send_case> cases()
{
    return {
        {"create", [] { send_tarn_create_trap(2, "ldg1"); }, 1,
         {I(IDX, 2), S(NAME, "ldg1"), S(DESC, "Tarn Created")}},
        {"destroy, index 0 and empty name", [] { send_tarn_destroy_trap(0, ""); }, 2,
         {I(IDX, 0), S(NAME, ""), S(DESC, "Tarn Destroyed")}},
        {"state, new before previous, -1 kept signed", [] { send_state_change_trap(3, "ldg2", -1, 6); }, 3,
         {I(IDX, 3), S(NAME, "ldg2"), I(R + ".1.1.1.1.1.4", 6), I(R + ".1.2.1.1", -1),
          S(DESC, "Tarn State Changed")}},
        {"virtual CPUs", [] { send_vcpu_change_trap(1, "primary", 8, INT32_MIN); }, 4,
         {I(IDX, 1), S(NAME, "primary"), I(R + ".1.1.1.1.1.5", INT32_MIN), I(R + ".1.2.1.2", 8),
          S(DESC, "Tarn virtual CPU Changed")}},
        {"memory, all four values", [] { send_vmem_change_trap(2, "ldg1", 4, 4, 3, 2); }, 5,
         {I(IDX, 2), S(NAME, "ldg1"), I(R + ".1.1.1.1.1.6", 4), I(R + ".1.2.1.3", 4),
          I(R + ".1.1.1.1.1.7", 2), I(R + ".1.2.1.4", 3), S(DESC, "Tarn Virtual Memory Changed")}},
        {"disk server", [] { send_vds_change_trap(1, "primary", "primary-vds0", 1); }, 6,
         {I(IDX, 1), S(NAME, "primary"), S(R + ".1.1.3.4.1.3", "primary-vds0"), I(FLAG, 1),
          S(DESC, "Tarn Virtual Disk Service Changed")}},
        {"virtual disk", [] { send_vdisk_change_trap(2, "ldg1", "disk0", 2); }, 7,
         {I(IDX, 2), S(NAME, "ldg1"), S(R + ".1.1.3.6.1.4", "disk0"), I(FLAG, 2),
          S(DESC, "Tarn Virtual Disk Device Changed")}},
        {"switch", [] { send_vsw_change_trap(1, "primary", "primary-vsw0", 3); }, 8,
         {I(IDX, 1), S(NAME, "primary"), S(R + ".1.1.3.7.1.3", "primary-vsw0"), I(FLAG, 3),
          S(DESC, "Tarn Virtual Switch Service Changed")}},
        {"network device", [] { send_vnet_change_trap(2, "ldg1", "vnet0", 1); }, 9,
         {I(IDX, 2), S(NAME, "ldg1"), S(R + ".1.1.3.8.1.4", "vnet0"), I(FLAG, 1),
          S(DESC, "Tarn Virtual Network Device Changed")}},
        {"console concentrator", [] { send_vcc_change_trap(1, "primary", "primary-vcc0", 2); }, 10,
         {I(IDX, 1), S(NAME, "primary"), S(R + ".1.1.3.9.1.3", "primary-vcc0"), I(FLAG, 2),
          S(DESC, "Tarn Virtual Console Service Changed")}},
        {"console, empty group name", [] { send_vcons_change_trap(3, "ldg2", "", 3); }, 11,
         {I(IDX, 3), S(NAME, "ldg2"), S(R + ".1.1.3.10.1.2", ""), I(FLAG, 3),
          S(DESC, "Tarn Virtual Console Group Changed")}},
    };
}

// Resets the shared recording and the failure switch before each test, so a failure armed in one
// test cannot reach the next.
class Senders : public ::testing::Test {
protected:
    void SetUp() override
    {
        sent.clear();
        append_calls = 0;
        fail_append_at = -1;
    }
};

TEST_F(Senders, EachNotificationCarriesItsVarbindsInOrder)
{
    for (const send_case &c : cases()) {
        SCOPED_TRACE(c.what);
        sent.clear();
        c.send();
        ASSERT_EQ(sent.size(), 1u);
        const sent_trap &t = sent[0];
        EXPECT_EQ(t.trap, SNMP_TRAP_ENTERPRISESPECIFIC);
        EXPECT_EQ(t.specific, c.specific);
        EXPECT_EQ(t.enterprise, R + ".1.2");
        // Has to stop the test on a mismatch, because the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(t.vbs.size(), c.vbs.size());
        for (size_t i = 0; i < c.vbs.size(); i++) {
            SCOPED_TRACE("varbind " + std::to_string(i));
            EXPECT_EQ(t.vbs[i].oid, c.vbs[i].oid);
            EXPECT_EQ(t.vbs[i].type, c.vbs[i].type);
            // Only the member chosen by the type is compared, as the other holds no value.
            if (c.vbs[i].type == ASN_INTEGER)
                EXPECT_EQ(t.vbs[i].integer, c.vbs[i].integer);
            else
                EXPECT_EQ(t.vbs[i].text, c.vbs[i].text);
        }
    }
}

TEST_F(Senders, DomainIndexIsCarriedWhole)
{
    send_tarn_create_trap(70000, "x");
    ASSERT_EQ(sent.size(), 1u);
    // 70000 does not fit in 16 bits and would arrive as 4464 if the index were cut to that size.
    EXPECT_EQ(sent[0].vbs[0].integer, 70000);
}

TEST_F(Senders, NotificationWithAVarbindThatCannotBeAttachedIsNotSent)
{
    /* Every position of every notification's list: first, middle, last. */
    for (const send_case &c : cases()) {
        // The wanted list has one entry per append, so its size gives every position at which the
        // sender can fail.
        for (size_t at = 0; at < c.vbs.size(); at++) {
            SCOPED_TRACE(std::string(c.what) + ", varbind " + std::to_string(at));
            sent.clear();
            // Restarting the count makes the position relative to this send. Without it, the
            // failure would fire only in the first one.
            append_calls = 0;
            fail_append_at = (int)at;
            c.send();
            // One failed append must drop the whole notification, not send a shorter one.
            EXPECT_TRUE(sent.empty());
        }
    }
    /* And the next one goes out whole. */
    fail_append_at = -1;
    send_tarn_create_trap(1, "primary");
    ASSERT_EQ(sent.size(), 1u);
    // Three varbinds, the full list of a create, show that the failures left nothing behind.
    EXPECT_EQ(sent[0].vbs.size(), 3u);
}

} // namespace
