/*
 * Readers of the manager's replies about a domain's crypto units, I/O
 * buses, policies and cores, and about the service processor's stored
 * configurations. Each yields every record of its reply or none.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mib_tgr_xml_v3_parse.h"
#include "mib_tgr_reader_util.h"
#include "mib_trace.h"

namespace {

/* A policy number: absent gives 0; with unlimited set, the exact text "U"
 * stands for POLICY_UNLIMITED. */
int
prop_number(const char *fn, xmlNodePtr item, const char *key, bool unlimited,
    int64_t *field)
{
    // The field is written on every path that returns 0 and left alone on -1. A property that is
    // absent and one that holds the number 0 therefore look the same to the caller.
    xmlNodePtr prop = xml_find_v3_property(item, key);
    if (prop == NULL) {
        *field = 0;
        return 0;
    }
    // "U" is not a number, so it has to be recognised before the conversion below. Any other text,
    // including a lower-case "u", goes on to xml_get_long_content.
    if (unlimited) {
        xmlChar *text = xmlNodeGetContent(prop);
        if (text == NULL) {
            MIB_TRACE("%s: Error: XML Missing content\n", fn);
            return -1;
        }
        bool is_u = strcmp((const char *)text, "U") == 0;
        xmlFree(text);
        if (is_u) {
            *field = POLICY_UNLIMITED;
            return 0;
        }
    }
    *field = xml_get_long_content(prop);
    return 0;
}

/* Appends the text of prop to out; -1 when it cannot be obtained. */
int
append_content(xmlNodePtr prop, std::string *out)
{
    // xmlNodeGetContent returns a fresh copy, so it is freed once appended. On failure nothing has
    // been added to out.
    xmlChar *text = xmlNodeGetContent(prop);
    if (text == NULL) {
        return -1;
    }
    out->append((const char *)text);
    xmlFree(text);
    return 0;
}

/* "{a,b,...}" of the texts of an Item's "number" properties. */
int
number_set(xmlNodePtr item, std::string *out)
{
    *out = "{";
    bool first = true;
    // Children whose key is not "number" are skipped without an error. Three matching properties
    // with texts 0, 1 and 2 give "{0,1,2}", and an Item without any gives "{}".
    for (xmlNodePtr n = reply_first_element(item); n != NULL; n = xml_get_next_ele_node(n)) {
        xmlChar *key = xmlGetProp(n, (const xmlChar *)"key");
        // xmlGetProp returns NULL for a child without a key attribute, so the pointer is tested
        // before the comparison. The result is kept in a bool so that the copy can be freed at
        // once on both paths.
        bool is_number = key != NULL && strcmp((const char *)key, "number") == 0;
        xmlFree(key);
        if (!is_number) {
            continue;
        }
        // The comma goes in front of each value but the first, so the closing brace never follows
        // a comma.
        if (!first) {
            out->append(",");
        }
        first = false;
        // On this failure out keeps an unfinished set, so the caller must discard it.
        if (append_content(n, out) != 0) {
            return -1;
        }
    }
    out->append("}");
    return 0;
}

// Handed to reply_read_sections as the step that turns one Item into one record. The reads run
// left to right and stop at the first failure, so on -1 the record may be partly filled and must
// not be used.
int
fill_iobus(const char *fn, xmlNodePtr, xmlNodePtr item, iobus_info_t *rec)
{
    if (reply_prop_text(fn, item, "name", "%s: Error: XML Missing physio_device name\n",
            rec->name) != 0 ||
        reply_prop_text(fn, item, "pseudonym",
            "%s: Error: XML Missing physio_device pseudonym\n", rec->pseudonym) != 0 ||
        reply_prop_text(fn, item, "options", NULL, rec->options) != 0) {
        return -1;
    }
    MIB_TRACE("%s: physio_device name=%s  path=%s options=%s\n", fn,
        rec->name, rec->pseudonym, rec->options);
    return 0;
}

// Works like fill_iobus for one policy Item. Only policy_vcpu_max and policy_attack accept "U" for
// unlimited; the other numbers go straight to the numeric conversion. An absent number is stored
// as 0.
int
fill_policy(const char *fn, xmlNodePtr, xmlNodePtr item, policy_info_t *rec)
{
    if (reply_prop_text(fn, item, "policy_name", "%s: Error: XML Missing policy name\n",
            rec->policy_name) != 0 ||
        reply_prop_text(fn, item, "policy_enable", NULL, rec->policy_enable) != 0 ||
        prop_number(fn, item, "policy_priority", false, &rec->policy_priority) != 0 ||
        prop_number(fn, item, "policy_vcpu_min", false, &rec->policy_vcpu_min) != 0 ||
        prop_number(fn, item, "policy_vcpu_max", true, &rec->policy_vcpu_max) != 0 ||
        prop_number(fn, item, "policy_util_lower", false, &rec->policy_util_lower) != 0 ||
        prop_number(fn, item, "policy_util_upper", false, &rec->policy_util_upper) != 0 ||
        reply_prop_text(fn, item, "policy_tod_begin", NULL, rec->policy_tod_begin) != 0 ||
        reply_prop_text(fn, item, "policy_tod_end", NULL, rec->policy_tod_end) != 0 ||
        prop_number(fn, item, "policy_sample_rate", false, &rec->policy_sample_rate) != 0 ||
        prop_number(fn, item, "policy_elastic_margin", false,
            &rec->policy_elastic_margin) != 0 ||
        prop_number(fn, item, "policy_attack", true, &rec->policy_attack) != 0 ||
        prop_number(fn, item, "policy_decay", false, &rec->policy_decay) != 0) {
        return -1;
    }
    MIB_TRACE("%s: policy_name=%s\n", fn, rec->policy_name);
    MIB_TRACE("%s: policy_enable=%s\n", fn, rec->policy_enable);
    // The cast makes the argument match %lld on platforms where int64_t is long and not long long.
    MIB_TRACE("%s: policy_priority=%lld\n", fn, (long long)rec->policy_priority);
    MIB_TRACE("%s: policy_vcpu_min=%lld\n", fn, (long long)rec->policy_vcpu_min);
    MIB_TRACE("%s: policy_vcpu_max=%lld\n", fn, (long long)rec->policy_vcpu_max);
    MIB_TRACE("%s: policy_util_lower=%lld\n", fn, (long long)rec->policy_util_lower);
    MIB_TRACE("%s: policy_util_upper=%lld\n", fn, (long long)rec->policy_util_upper);
    MIB_TRACE("%s: policy_tod_begin=%s\n", fn, rec->policy_tod_begin);
    MIB_TRACE("%s: policy_tod_end=%s\n", fn, rec->policy_tod_end);
    MIB_TRACE("%s: policy_sample_rate=%lld\n", fn, (long long)rec->policy_sample_rate);
    MIB_TRACE("%s: policy_elastic_margin=%lld\n", fn,
        (long long)rec->policy_elastic_margin);
    MIB_TRACE("%s: policy_attack=%lld\n", fn, (long long)rec->policy_attack);
    MIB_TRACE("%s: policy_decay=%lld\n", fn, (long long)rec->policy_decay);
    return 0;
}

/* The first Item of the kind's Section in the Content of a successful
 * reply, or NULL after the debug line of the missing step (no_section and
 * no_item are formats taking fn). */
xmlNodePtr
section_item(const char *fn, xmlDocPtr reply, const char *kind, const char *no_section,
    const char *no_item)
{
    // The three steps depend on each other, and each has its own trace line, so the trace shows
    // how far the reply could be followed. The node returned is part of the reply and must not be
    // freed or used after it.
    xmlNodePtr content = xml_v3_get_content_from_root(reply_root(reply));
    if (content == NULL) {
        MIB_TRACE("%s: Error: Malformed XML\n", fn);
        return NULL;
    }
    xmlNodePtr sec = xml_find_section(content, kind);
    if (sec == NULL) {
        MIB_TRACE(no_section, fn);
        return NULL;
    }
    xmlNodePtr item = xml_find_subnode(sec, "Item");
    if (item == NULL) {
        MIB_TRACE(no_item, fn);
    }
    return item;
}

} // namespace

// Makes one record per element under the mau Binding, each holding its set of CPU numbers as text.
// Binding and AllocationUnits must both be there; the list is handed over only after the whole
// walk succeeds.
int
parse_xml_v3_get_crypto(xmlDocPtr reply, int *count, crypto_info_t ***list)
{
    MIB_TRACE_ENTRY();
    const char *fn = __func__;
    *count = 0;
    *list = NULL;

    xmlNodePtr item = section_item(fn, reply, "mau", "%s: No <mau> found\n",
        "%s: Error: XML Missing <Item> for mau\n");
    if (item == NULL) {
        return -1;
    }
    xmlNodePtr binding = xml_find_subnode(item, "Binding");
    if (binding == NULL) {
        MIB_TRACE("%s: No <Binding> mau found\n", fn);
        return -1;
    }
    xmlNodePtr units = xml_find_subnode(item, "AllocationUnits");
    if (units == NULL) {
        MIB_TRACE("%s: Error: XML Missing <AllocationUnits>\n", fn);
        return -1;
    }
    int n = xml_get_int_content(units);
    // A unit count of zero or less is a failure, not an empty list.
    if (n <= 0) {
        return -1;
    }
    MIB_TRACE("%s: number of mau(s) = %d\n", fn, n);

    /* The list never needs more room than the bound units the Binding
     * holds, whatever the unit count claims. */
    int room = reply_element_count(binding);
    // The smaller of the two numbers wins. A claim of 4 units with 2 elements in the Binding gives
    // room for 2; a claim of 2 with 5 elements also gives 2, and the last 3 elements are passed
    // over.
    if (room > n) {
        room = n;
    }
    // A Binding without child elements is a valid empty answer: success with count 0 and a NULL
    // list. Returning here also avoids calloc with zero elements, whose result may be NULL and
    // would look like a lack of memory.
    if (room == 0) {
        return 0;
    }
    crypto_info_t **arr = (crypto_info_t **)calloc((size_t)room, sizeof(*arr));
    if (arr == NULL) {
        MIB_TRACE("%s: Can't alloc memory for crypto_list\n", fn);
        return -1;
    }
    int made = 0;
    for (xmlNodePtr unit = reply_first_element(binding); unit != NULL && made < room;
         unit = xml_get_next_ele_node(unit)) {
        char *type = get_section_resource_name(unit);
        // Only a name other than "cpuset" is rejected. An element for which no name is obtained
        // goes on and is judged by its Item.
        bool other = type != NULL && strcmp((const char *)type, "cpuset") != 0;
        free(type);
        if (other) {
            MIB_TRACE("%s: Error: XML Missing <cpuset> for bound crypto\n", fn);
            tgr_free_list(arr, made);
            return -1;
        }
        xmlNodePtr unit_item = xml_find_subnode(unit, "Item");
        if (unit_item == NULL) {
            MIB_TRACE("%s: Error: XML Missing <item> in <cpuset>\n", fn);
            tgr_free_list(arr, made);
            return -1;
        }
        // The set is built before the record is allocated, so a failure up to that point has only
        // the earlier records to free.
        std::string set;
        if (number_set(unit_item, &set) != 0) {
            MIB_TRACE("%s: Error: XML Missing content\n", fn);
            tgr_free_list(arr, made);
            return -1;
        }
        crypto_info_t *rec = (crypto_info_t *)calloc(1, sizeof(*rec));
        if (rec == NULL) {
            MIB_TRACE("%s: Can't alloc memory for a record\n", fn);
            tgr_free_list(arr, made);
            return -1;
        }
        // The record joins the list, and made counts it, as soon as it exists. At every error exit
        // made is therefore exactly the number of records to free.
        arr[made++] = rec;
        tgr_copy_text(rec->cpuset, TARN_TEXT_SIZE, set.c_str());
        MIB_TRACE("%s: i=%d cpu_set=%s\n", fn, made - 1, rec->cpuset);
    }
    *count = made;
    *list = arr;
    return 0;
}

// Leaves the reply and the list to reply_read_sections and supplies only the section kind, the
// record type and fill_iobus.
int
parse_xml_v3_get_iobus(xmlDocPtr reply, int *count, iobus_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return reply_read_sections<iobus_info_t>(__func__, reply, "physio_device",
        "io_list", nullptr, fill_iobus, count, list);
}

// The same arrangement as for I/O buses, with "policy" sections and fill_policy.
int
parse_xml_v3_get_policy(xmlDocPtr reply, int *count, policy_info_t ***list)
{
    MIB_TRACE_ENTRY();
    return reply_read_sections<policy_info_t>(__func__, reply, "policy", "p_list",
        nullptr, fill_policy, count, list);
}

// Makes one record per child element of the spconfig Section. That Section is looked up directly
// in the envelope, not in a Content as the domain readers do.
int
parse_xml_v3_get_spconfig(xmlDocPtr reply, int *count, spconfig_info_t ***list)
{
    MIB_TRACE_ENTRY();
    const char *fn = __func__;
    *count = 0;
    *list = NULL;

    xmlNodePtr envelope = xml_v3_get_envelope_from_root(reply_root(reply));
    if (envelope == NULL) {
        MIB_TRACE("%s: Error: Malformed XML\n", fn);
        return -1;
    }
    xmlNodePtr sec = xml_find_section(envelope, "spconfig");
    // No Section means no stored configurations, which is success with count 0 and a NULL list. A
    // reply without an envelope, by contrast, is a failure.
    if (sec == NULL) {
        MIB_TRACE("%s: No <spconfig> section found\n", fn);
        return 0;
    }
    int n = reply_element_count(sec);
    MIB_TRACE("%s: %d spconfig(s) found\n", fn, n);
    if (n == 0) {
        return 0;
    }
    spconfig_info_t **arr = (spconfig_info_t **)calloc((size_t)n, sizeof(*arr));
    if (arr == NULL) {
        MIB_TRACE("%s: Can't alloc memory for spconfig_list\n", fn);
        return -1;
    }
    int made = 0;
    // n was counted from this same Section, so the walk normally ends with made equal to n. The
    // bound on made keeps the writes inside the array in any case.
    for (xmlNodePtr item = reply_first_element(sec); item != NULL && made < n;
         item = xml_get_next_ele_node(item)) {
        spconfig_info_t *rec = (spconfig_info_t *)calloc(1, sizeof(*rec));
        if (rec == NULL) {
            MIB_TRACE("%s: Can't alloc memory for a record\n", fn);
            tgr_free_list(arr, made);
            return -1;
        }
        // The record is counted before its texts are read, so a failure in reply_prop_text also
        // frees the record being filled.
        arr[made++] = rec;
        if (reply_prop_text(fn, item, "spconfig_name", "%s: Error: XML Missing spconfig name\n",
                rec->spconfig_name) != 0 ||
            reply_prop_text(fn, item, "spconfig_status", NULL, rec->spconfig_status) != 0) {
            tgr_free_list(arr, made);
            return -1;
        }
        MIB_TRACE("%s: i=%d spconfig_name=%s\n", fn, made - 1, rec->spconfig_name);
        MIB_TRACE("%s: i=%d spconfig_status=%s\n", fn, made - 1, rec->spconfig_status);
    }
    *count = made;
    *list = arr;
    return 0;
}

// Groups the bound CPUs by core in two passes over the same Binding: the first counts the groups
// to size the list, the second fills them. Children with cid 0, 0, 1, 1 and pid 0, 1, 2, 3 give
// two records, "{0,1}" for cid 0 and "{2,3}" for cid 1.
int
parse_xml_v3_get_core(xmlDocPtr reply, int *count, core_info_t ***list)
{
    MIB_TRACE_ENTRY();
    const char *fn = __func__;
    *count = 0;
    *list = NULL;

    xmlNodePtr item = section_item(fn, reply, "cpu", "%s: Error: XML missing <cpu>\n",
        "%s: Error: XML Missing <Item>\n");
    if (item == NULL) {
        return -1;
    }
    xmlNodePtr binding = xml_find_subnode(item, "Binding");

    /* First pass: one group per run of adjacent children with one cid. */
    int n = 0;
    std::string prev;
    // A missing Binding leaves n at 0 and so ends in the failure below. The second pass relies on
    // this and uses binding without testing it again.
    if (binding != NULL) {
        for (xmlNodePtr c = reply_first_element(binding); c != NULL;
             c = xml_get_next_ele_node(c)) {
            xmlNodePtr cid = xml_find_v3_property(c, "cid");
            // Skipped only for the count. The second pass requires both pid and cid on each child,
            // so one such child still makes the whole call fail.
            if (cid == NULL) {
                continue;
            }
            std::string text;
            if (append_content(cid, &text) != 0) {
                MIB_TRACE("%s: Error: XML Missing  content\n", fn);
                return -1;
            }
            // Only neighbours are compared, so cids 0, 1, 0 count as three groups, not two. The
            // test for n == 0 is needed because a first cid with empty text would equal the
            // initial prev and go uncounted.
            if (n == 0 || text != prev) {
                n++;
            }
            prev = text;
        }
    }
    MIB_TRACE("%s: num_core=%d found\n", fn, n);
    if (n == 0) {
        return -1;
    }
    core_info_t **arr = (core_info_t **)calloc((size_t)n, sizeof(*arr));
    if (arr == NULL) {
        MIB_TRACE("%s: Can't alloc memory for core_list\n", fn);
        return -1;
    }
    // All records are allocated before any is filled, so the error exits of the second pass can
    // free n entries without tracking progress. Here only the i records made so far are freed.
    for (int i = 0; i < n; i++) {
        arr[i] = (core_info_t *)calloc(1, sizeof(core_info_t));
        if (arr[i] == NULL) {
            MIB_TRACE("%s: Can't alloc memory for core_list\n", fn);
            tgr_free_list(arr, i);
            return -1;
        }
    }

    /* Second pass: fill each group's cid and its strands. */
    int k = -1;
    std::string cur_cid;
    std::string set;
    for (xmlNodePtr c = reply_first_element(binding); c != NULL;
         c = xml_get_next_ele_node(c)) {
        xmlNodePtr pid_node = xml_find_v3_property(c, "pid");
        if (pid_node == NULL) {
            MIB_TRACE("%s: Error: XML missing <pid>\n", fn);
            tgr_free_list(arr, n);
            return -1;
        }
        std::string pid;
        if (append_content(pid_node, &pid) != 0) {
            MIB_TRACE("%s: Error: XML missing content\n", fn);
            tgr_free_list(arr, n);
            return -1;
        }
        xmlNodePtr cid_node = xml_find_v3_property(c, "cid");
        if (cid_node == NULL) {
            MIB_TRACE("%s: Error: XML missing <cid>\n", fn);
            tgr_free_list(arr, n);
            return -1;
        }
        std::string cid;
        if (append_content(cid_node, &cid) != 0) {
            MIB_TRACE("%s: Error: XML missing content\n", fn);
            tgr_free_list(arr, n);
            return -1;
        }
        MIB_TRACE("%s: pid=%s cid=%s\n", fn, pid.c_str(), cid.c_str());
        // The same neighbour rule as in the first pass. It must stay the same, because the list
        // was sized by that count.
        if (k >= 0 && cid == cur_cid) {
            set += ",";
            set += pid;
            continue;
        }
        // A new cid closes the open group: the brace is added and the text stored before k moves
        // on. For the first child there is nothing to close.
        if (k >= 0) {
            set += "}";
            tgr_copy_text(arr[k]->cpuset, TARN_TEXT_SIZE, set.c_str());
            MIB_TRACE("%s: j=%d coreID=%s cpuset=%s\n", fn, k, arr[k]->cid, arr[k]->cpuset);
        }
        if (k + 1 >= n) {
            /* cannot happen: both passes see the same children */
            tgr_free_list(arr, n);
            return -1;
        }
        k++;
        cur_cid = cid;
        tgr_copy_text(arr[k]->cid, TARN_TEXT_SIZE, cid.c_str());
        set = "{" + pid;
    }
    // No later cid closes the last group, so it is finished here. k is at least 0 by now: n > 0
    // means the Binding has a child, and each child either returns, extends the open group or
    // starts one.
    set += "}";
    tgr_copy_text(arr[k]->cpuset, TARN_TEXT_SIZE, set.c_str());
    MIB_TRACE("%s: j=%d coreID=%s cpuset=%s\n", fn, k, arr[k]->cid, arr[k]->cpuset);
    *count = n;
    *list = arr;
    return 0;
}
