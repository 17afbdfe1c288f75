/*
 * The eleven notifications of the poller: their OIDs, varbinds and texts.
 * Each sender builds its varbind list, hands it to the agent as an
 * enterprise-specific trap (enterprise tarnTraps, specific trap = the last
 * arc of the notification's OID) and frees it. The agent converts it for
 * SNMPv2c/v3 receivers, whose snmpTrapOID is then the notification's OID.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <string.h>

#include "mib_tarnMIB.h"
#include "mib_tarnMIB_trap.h"
#include "mib_trace.h"

// Turns one detected difference into one SNMP notification. The constants made by this macro pair
// each OID with its length in arcs. A public sender traces its arguments, lays out the varbinds
// special to it as pointers to its own parameters and calls send_trap, which puts the common ones
// around them and gives the list to the agent. The six resource senders differ only in OIDs and
// texts, so they go through send_resource_trap. Nothing is kept between calls.
#define TARN_OID(name, ...) \
    static const oid name##_oid[] = TARN_MIB_OID(__VA_ARGS__); \
    static const size_t name##_len = OID_LENGTH(name##_oid)

/* Notifications (R.1.2.0.N). */
TARN_OID(tarnCreateTrap, 1, 2, 0, 1);
// The last arc goes out as the specific trap number and the arc before it must stay 0, since
// send_trap cuts both off to get the enterprise.
TARN_OID(tarnDestroyTrap, 1, 2, 0, 2);
TARN_OID(tarnStateChangeTrap, 1, 2, 0, 3);
TARN_OID(tarnVcpuChangeTrap, 1, 2, 0, 4);
TARN_OID(tarnVmemChangeTrap, 1, 2, 0, 5);
TARN_OID(tarnVdsChangeTrap, 1, 2, 0, 6);
TARN_OID(tarnVdiskChangeTrap, 1, 2, 0, 7);
TARN_OID(tarnVswChangeTrap, 1, 2, 0, 8);
TARN_OID(tarnVnetChangeTrap, 1, 2, 0, 9);
TARN_OID(tarnVccChangeTrap, 1, 2, 0, 10);
TARN_OID(tarnVconsChangeTrap, 1, 2, 0, 11);

/* Objects that exist only inside notifications (R.1.2.1.N). */
TARN_OID(tarnStatePrev, 1, 2, 1, 1);
TARN_OID(tarnNumVcpuPrev, 1, 2, 1, 2);
TARN_OID(tarnMemSizePrev, 1, 2, 1, 3);
TARN_OID(tarnMemUnitPrev, 1, 2, 1, 4);
TARN_OID(tarnChangeFlag, 1, 2, 1, 5);
// Tells the receiver which domain is meant: the column OIDs below are sent without an instance, so
// they do not identify a row by themselves.
TARN_OID(tarnIndex, 1, 2, 1, 6);
TARN_OID(tarnTrapDesc, 1, 2, 1, 7);

/* Table columns carried as they are, without an instance suffix. */
TARN_OID(tarnName, 1, 1, 1, 1, 1, 2);
// The last arc is the column number, so 4 has to match the number that tarn_columns gives to
// state; the same holds for 5, 6 and 7 below.
TARN_OID(tarnOperState, 1, 1, 1, 1, 1, 4);
TARN_OID(tarnNumVcpu, 1, 1, 1, 1, 1, 5);
TARN_OID(tarnMemSize, 1, 1, 1, 1, 1, 6);
TARN_OID(tarnMemUnit, 1, 1, 1, 1, 1, 7);
TARN_OID(tarnVdsName, 1, 1, 3, 4, 1, 3);
// The name column differs by table: 4 here and for vnet, 3 for vds, vsw and vcc, 2 for vcons.
TARN_OID(tarnVdiskName, 1, 1, 3, 6, 1, 4);
TARN_OID(tarnVswName, 1, 1, 3, 7, 1, 3);
TARN_OID(tarnVnetName, 1, 1, 3, 8, 1, 4);
TARN_OID(tarnVccName, 1, 1, 3, 9, 1, 3);
TARN_OID(tarnVconsName, 1, 1, 3, 10, 1, 2);

#undef TARN_OID

namespace {

/* One varbind to append: the value is copied by the agent library. */
struct trap_vb_t {
    const char *name;   /* object name, for the trace of a failed append */
    const oid *obj;
    // Counted in arcs, not in bytes.
    size_t obj_len;
    u_char type;
    // Borrowed: the object behind it has to live until send_trap has appended the varbind.
    const void *value;
    // Counted in bytes: 4 for an int32_t, the length without terminator for text.
    size_t value_len;
};

// Takes an address because the entry stores only the pointer. The senders pass their own
// parameters, which outlive the call to send_trap.
trap_vb_t vb_int(const char *name, const oid *obj, size_t len, const int32_t *v)
{
    // The size tells the library to read an int, which it widens to the long that an integer
    // varbind holds.
    return {name, obj, len, ASN_INTEGER, v, sizeof *v};
}

// The string must not be null, as strlen reads it at once. The terminator is not sent: "Tarn
// Created" goes out as 12 bytes.
trap_vb_t vb_text(const char *name, const oid *obj, size_t len, const char *s)
{
    return {name, obj, len, ASN_OCTET_STR, s, strlen(s)};
}

/*
 * Appends tarnIndex, tarnName, the middle varbinds and tarnTrapDesc, and
 * sends the list as the notification trap_oid. Should any append fail the
 * notification would go out incomplete: it is traced and not sent.
 */
void send_trap(const char *fn, const oid *trap_oid, size_t trap_len, int64_t tarn_index,
               const char *tarn_name, const trap_vb_t *middle, size_t nmiddle, const char *desc)
{
    // Starts as an empty list; each append links a new varbind at the end, so the order of the
    // loop is the order in the notification.
    netsnmp_variable_list *vars = NULL;
    int64_t idx = tarn_index;
    // The index is 64 bits wide, unlike the values vb_int describes, so its entry is written out
    // with its own size.
    const trap_vb_t head[] = {
        {"tarnIndex", tarnIndex_oid, tarnIndex_len, ASN_INTEGER, &idx, sizeof idx},
        vb_text("tarnName", tarnName_oid, tarnName_len, tarn_name),
    };
    const trap_vb_t tail = vb_text("tarnTrapDesc", tarnTrapDesc_oid, tarnTrapDesc_len, desc);

    // Two leading varbinds, the middle ones and the text: 3 for a created domain, 5 for a state
    // change, 7 for a memory change.
    const size_t total = 2 + nmiddle + 1;
    for (size_t i = 0; i < total; i++) {
        // With nmiddle 4, positions 0 and 1 come from head, 2 to 5 from middle[0] to middle[3],
        // and 6 is the text. With nmiddle 0, middle may be NULL because position 2 already selects
        // the text.
        const trap_vb_t &vb = i < 2 ? head[i] : (i < 2 + nmiddle ? middle[i - 2] : tail);
        if (snmp_varlist_add_variable(&vars, vb.obj, vb.obj_len, vb.type, vb.value, vb.value_len) == NULL) {
            DEBUGMSGTL(("tarnMIB", "%s: varbind %s could not be attached; trap for %s not sent\n",
                        fn, vb.name, tarn_name));
            // Releases what was appended before the failure; if the very first append failed, vars
            // is still NULL and there is nothing to release.
            snmp_free_varbind(vars);
            return;
        }
    }
    // For R.1.2.0.3 the specific trap is 3 and the enterprise is R.1.2, the OID without its last
    // two arcs. The conversion for v2c and v3 appends 0 and the specific number again, which
    // restores R.1.2.0.3.
    send_enterprise_trap_vars(SNMP_TRAP_ENTERPRISESPECIFIC, (int)trap_oid[trap_len - 1],
                              trap_oid, (int)(trap_len - 2), vars);
    snmp_free_varbind(vars);
}

// Common body of the six resource senders. fn is passed in because __func__ would name this
// helper; fn, kind and obj_name only serve trace messages. change_flag is sent as given, so the
// caller chooses the TARN_CHANGE_ value.
void send_resource_trap(const char *fn, const char *kind, const oid *trap_oid, size_t trap_len,
                        const char *obj_name, const oid *obj, size_t obj_len, int64_t tarn_index,
                        const char *tarn_name, const char *res_name, int32_t change_flag,
                        const char *desc)
{
    MIB_TRACE_HERE();
    DEBUGMSGTL(("tarnMIB", "%s: sending trap for tarn=%s %s=%s change_flag=%d\n", fn, tarn_name, kind,
                res_name, change_flag));
    const trap_vb_t middle[] = {
        vb_text(obj_name, obj, obj_len, res_name),
        vb_int("tarnChangeFlag", tarnChangeFlag_oid, tarnChangeFlag_len, &change_flag),
    };
    // The 2 is the number of entries in middle and has to change with that array.
    send_trap(fn, trap_oid, trap_len, tarn_index, tarn_name, middle, 2, desc);
}

} // namespace

// Has no varbinds of its own, hence the NULL and 0 for the middle part.
void send_tarn_create_trap(int64_t tarn_index, const char *tarn_name)
{
    MIB_TRACE_HERE();
    DEBUGMSGTL(("tarnMIB", "%s: sending trap for %s\n", "send_tarn_create_trap", tarn_name));
    send_trap("send_tarn_create_trap", tarnCreateTrap_oid, tarnCreateTrap_len, tarn_index, tarn_name,
              NULL, 0, "Tarn Created");
}

// Nothing is looked up here, so the caller supplies index and name even for a domain that the
// manager no longer lists.
void send_tarn_destroy_trap(int64_t tarn_index, const char *tarn_name)
{
    MIB_TRACE_HERE();
    DEBUGMSGTL(("tarnMIB", "%s: sending trap for %s\n", "send_tarn_destroy_trap", tarn_name));
    send_trap("send_tarn_destroy_trap", tarnDestroyTrap_oid, tarnDestroyTrap_len, tarn_index, tarn_name,
              NULL, 0, "Tarn Destroyed");
}

void send_state_change_trap(int64_t tarn_index, const char *tarn_name, int32_t prev_state,
                            int32_t new_state)
{
    MIB_TRACE_HERE();
    DEBUGMSGTL(("tarnMIB", "%s: sending trap for %s prev_state=%d new_state=%d\n",
                "send_state_change_trap", tarn_name, prev_state, new_state));
    // The new value goes under the table column's OID, the old one under the object that exists
    // only in notifications. Both have the same type, so a swap would compile and report the
    // change backwards.
    const trap_vb_t middle[] = {
        vb_int("tarnOperState", tarnOperState_oid, tarnOperState_len, &new_state),
        vb_int("tarnStatePrev", tarnStatePrev_oid, tarnStatePrev_len, &prev_state),
    };
    send_trap("send_state_change_trap", tarnStateChangeTrap_oid, tarnStateChangeTrap_len, tarn_index,
              tarn_name, middle, 2, "Tarn State Changed");
}

void send_vcpu_change_trap(int64_t tarn_index, const char *tarn_name, int32_t prev_vcpu,
                           int32_t new_vcpu)
{
    MIB_TRACE_HERE();
    DEBUGMSGTL(("tarnMIB", "%s: sending trap for %s prev_vcpu=%d new_vcpu=%d \n",
                "send_vcpu_change_trap", tarn_name, prev_vcpu, new_vcpu));
    // New before old, the reverse of the parameter order.
    const trap_vb_t middle[] = {
        vb_int("tarnNumVcpu", tarnNumVcpu_oid, tarnNumVcpu_len, &new_vcpu),
        vb_int("tarnNumVcpuPrev", tarnNumVcpuPrev_oid, tarnNumVcpuPrev_len, &prev_vcpu),
    };
    send_trap("send_vcpu_change_trap", tarnVcpuChangeTrap_oid, tarnVcpuChangeTrap_len, tarn_index,
              tarn_name, middle, 2, "Tarn virtual CPU Changed");
}

// Size and unit are sent together, old and new, because a size can only be compared when its unit
// is known, and a change of the unit alone alters the amount.
void send_vmem_change_trap(int64_t tarn_index, const char *tarn_name, int32_t prev_memsize,
                           int32_t new_memsize, int32_t prev_memunit, int32_t new_memunit)
{
    MIB_TRACE_HERE();
    DEBUGMSGTL(("tarnMIB", "%s: sending trap for %s prev_memsize=%d new_memsize=%d prev_memunit=%d "
                "new_memunit=%d\n", "send_vmem_change_trap", tarn_name, prev_memsize, new_memsize,
                prev_memunit, new_memunit));
    const trap_vb_t middle[] = {
        vb_int("tarnMemSize", tarnMemSize_oid, tarnMemSize_len, &new_memsize),
        vb_int("tarnMemSizePrev", tarnMemSizePrev_oid, tarnMemSizePrev_len, &prev_memsize),
        vb_int("tarnMemUnit", tarnMemUnit_oid, tarnMemUnit_len, &new_memunit),
        vb_int("tarnMemUnitPrev", tarnMemUnitPrev_oid, tarnMemUnitPrev_len, &prev_memunit),
    };
    // The count must cover all four entries; a smaller one would silently drop the units from the
    // end.
    send_trap("send_vmem_change_trap", tarnVmemChangeTrap_oid, tarnVmemChangeTrap_len, tarn_index,
              tarn_name, middle, 4, "Tarn Virtual Memory Changed");
}

// Forwards its own OIDs and text; vds_name must not be null, since its length is taken for the
// varbind.
void send_vds_change_trap(int64_t tarn_index, const char *tarn_name, const char *vds_name,
                          int32_t change_flag)
{
    send_resource_trap("send_vds_change_trap", "vds", tarnVdsChangeTrap_oid, tarnVdsChangeTrap_len,
                       "tarnVdsName", tarnVdsName_oid, tarnVdsName_len, tarn_index, tarn_name, vds_name,
                       change_flag, "Tarn Virtual Disk Service Changed");
}

void send_vdisk_change_trap(int64_t tarn_index, const char *tarn_name, const char *vdisk_name,
                            int32_t change_flag)
{
    send_resource_trap("send_vdisk_change_trap", "vdisk", tarnVdiskChangeTrap_oid,
                       tarnVdiskChangeTrap_len, "tarnVdiskName", tarnVdiskName_oid, tarnVdiskName_len,
                       tarn_index, tarn_name, vdisk_name, change_flag, "Tarn Virtual Disk Device Changed");
}

void send_vsw_change_trap(int64_t tarn_index, const char *tarn_name, const char *vsw_name,
                          int32_t change_flag)
{
    send_resource_trap("send_vsw_change_trap", "vsw", tarnVswChangeTrap_oid, tarnVswChangeTrap_len,
                       "tarnVswName", tarnVswName_oid, tarnVswName_len, tarn_index, tarn_name, vsw_name,
                       change_flag, "Tarn Virtual Switch Service Changed");
}

void send_vnet_change_trap(int64_t tarn_index, const char *tarn_name, const char *vnet_name,
                           int32_t change_flag)
{
    send_resource_trap("send_vnet_change_trap", "vnet", tarnVnetChangeTrap_oid, tarnVnetChangeTrap_len,
                       "tarnVnetName", tarnVnetName_oid, tarnVnetName_len, tarn_index, tarn_name,
                       vnet_name, change_flag, "Tarn Virtual Network Device Changed");
}

void send_vcc_change_trap(int64_t tarn_index, const char *tarn_name, const char *vcc_name,
                          int32_t change_flag)
{
    // The notification's OID ends in 10, so an SNMPv1 receiver sees specific trap 10.
    send_resource_trap("send_vcc_change_trap", "vcc", tarnVccChangeTrap_oid, tarnVccChangeTrap_len,
                       "tarnVccName", tarnVccName_oid, tarnVccName_len, tarn_index, tarn_name, vcc_name,
                       change_flag, "Tarn Virtual Console Service Changed");
}

void send_vcons_change_trap(int64_t tarn_index, const char *tarn_name, const char *vcons_name,
                            int32_t change_flag)
{
    // Each OID must be followed by its own length: send_trap finds the specific number and the
    // enterprise from the notification's length, while the name's length belongs to the varbind.
    send_resource_trap("send_vcons_change_trap", "vcons", tarnVconsChangeTrap_oid,
                       tarnVconsChangeTrap_len, "tarnVconsName", tarnVconsName_oid, tarnVconsName_len,
                       tarn_index, tarn_name, vcons_name, change_flag, "Tarn Virtual Console Group Changed");
}
