/*
 * Captures net-snmp's log output through a logging callback and checks the line that
 * create_xml_v3_file traces about its arguments. The callback appends to one shared string, which
 * the test clears before each document it builds, so an expectation sees the output of that call
 * alone.
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>

#include <gtest/gtest.h>

#include "mib_tgr_xml_v3_parse.h"
#include "test_doc.h"

namespace {

std::string logged;

int collect(int, int, void *serverarg, void *)
{
    const struct snmp_log_message *m = (const struct snmp_log_message *)serverarg;
    logged += m->msg;
    return 0;
}

TEST(RequestDoc, TracesItsArgumentsWhenDebugging)
{
    snmp_enable_calllog();
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, collect, NULL);
    debug_register_tokens("tarnMIB");
    snmp_set_do_debugging(1);

    logged.clear();
    xml_doc_ptr a(create_xml_v3_file("snmpV1", "ldg1", "list-bindings"));
    EXPECT_NE(logged.find("create_xml_v3_file: snmp_user=snmpV1 tarn_name=ldg1 action=list-bindings\n"),
              std::string::npos)
        << logged;
    logged.clear();
    xml_doc_ptr b(create_xml_v3_file("snmpTrap", NULL, "list-domain"));
    EXPECT_NE(logged.find("create_xml_v3_file: snmp_user=snmpTrap tarn_name=NULL action=list-domain\n"),
              std::string::npos)
        << logged;

    // With debugging off the same call must log nothing at all, hence the comparison with an empty
    // string instead of a search.
    snmp_set_do_debugging(0);
    logged.clear();
    xml_doc_ptr c(create_xml_v3_file("snmpTrap", NULL, "list-domain"));
    EXPECT_EQ(logged, "");
    snmp_unregister_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, collect, NULL, 1);
    snmp_disable_calllog();
    EXPECT_TRUE(a && b && c);
}

} // namespace
