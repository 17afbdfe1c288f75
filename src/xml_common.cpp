/* Builders and finders over libxml2 trees for the manager's XML interface. */
#include "xml_common.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tgr_proto.h"
#include "util.h"

/* Longest options text, and longest child text and name of arguments, that
 * the parsers take: a word and its "--" must fit a 2048-byte buffer. */
#define OPTIONS_TEXT_MAX 2047
#define ARGUMENT_TEXT_MAX 2047
// Two less than the text limit because "--" goes in front: 2045 + 2 = 2047 characters, and the NUL
// makes 2048.
#define ARGUMENT_NAME_MAX 2045

// Only a cast between the two character types: nothing is copied, so the result lives as long as
// s.
static const xmlChar *X(const char *s)
{
    return (const xmlChar *)s;
}

/* The node's whole text as a malloc'ed C string; NULL when it has none. */
static char *node_text(xmlNodePtr node)
{
    xmlChar *t = xmlNodeGetContent(node);
    if (t == NULL)
        return NULL;
    // The copy lets callers release the text with plain free(), while libxml2's own string goes
    // back through xmlFree.
    char *s = strdup((const char *)t);
    xmlFree(t);
    return s;
}

void xml_add_tgr_interface_properties(xmlNodePtr node)
{
    /* Written as plain attributes so that they come out in this order,
     * after the root's version. */
    xmlNewProp(node, X("xmlns:xsi"), X("http://www.w3.org/2001/XMLSchema-instance"));
    // xmlNewProp keeps the prefixed name whole and sets up no namespace in the tree. The prefixes
    // become real declarations only when the document is serialised and parsed again.
    xmlNewProp(node, X("xsi:noNamespaceSchemaLocation"), X("./schemas/combined-v3.xsd"));
    xmlNewProp(node, X("xmlns:ovf"), X("./schemas/envelope"));
    xmlNewProp(node, X("xmlns:rasd"), X("./schemas/CIM_ResourceAllocationSettingData"));
    xmlNewProp(node, X("xmlns:vssd"), X("./schemas/CIM_VirtualSystemSettingData"));
    xmlNewProp(node, X("xmlns:gprop"), X("./schemas/GenericProperty"));
    xmlNewProp(node, X("xmlns:bind"), X("./schemas/Binding"));
}

xmlNodePtr xml_find_subnode(xmlNodePtr parent, const char *name)
{
    // Accepting a NULL parent lets callers chain lookups and test only the last result, as
    // get_section_resource_name and get_name_from_data do.
    if (parent == NULL || name == NULL)
        return NULL;
    for (xmlNodePtr c = parent->children; c != NULL; c = c->next) {
        if (c->name != NULL && xmlStrcmp(c->name, X(name)) == 0)
            return c;
    }
    return NULL;
}

xmlNodePtr xml_get_next_ele_node(xmlNodePtr node)
{
    for (xmlNodePtr n = node->next; n != NULL; n = n->next) {
        if (n->type == XML_ELEMENT_NODE)
            return n;
    }
    return NULL;
}

xmlNodePtr xml_find_v3_property(xmlNodePtr parent, const char *key)
{
    if (parent == NULL || key == NULL)
        return NULL;
    for (xmlNodePtr c = parent->children; c != NULL; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        xmlChar *v = xmlGetProp(c, X("key"));
        if (v == NULL)
            continue;
        // xmlGetProp returns a copy, so the result of the comparison is kept and the copy freed
        // before either way out of this iteration.
        int eq = xmlStrcmp(v, X(key)) == 0;
        xmlFree(v);
        if (eq)
            return c;
    }
    return NULL;
}

char *get_section_resource_name(xmlNodePtr section)
{
    xmlNodePtr item = xml_find_subnode(section, "Item");
    xmlNodePtr ort = xml_find_subnode(item, "OtherResourceType");
    if (ort == NULL)
        return NULL;
    return node_text(ort);
}

xmlNodePtr xml_find_section(xmlNodePtr parent, const char *kind)
{
    for (xmlNodePtr c = parent->children; c != NULL; c = c->next) {
        char *name = get_section_resource_name(c);
        // Children without an Item, such as text between sections, give a NULL name and are passed
        // over. A NULL kind matches nothing.
        int eq = name != NULL && kind != NULL && strcmp(name, kind) == 0;
        free(name);
        if (eq)
            return c;
    }
    return NULL;
}

xmlNodePtr create_v3_section(xmlNodePtr parent, const char *xsi_type,
                             const char *resource_type)
{
    xmlNodePtr section = xmlNewChild(parent, NULL, X("Section"), NULL);
    if (section == NULL)
        return NULL;
    xmlNewProp(section, X("xsi:type"), X(xsi_type));
    xmlNodePtr item = xmlNewChild(section, NULL, X("Item"), NULL);
    if (item == NULL)
        return NULL;
    // xmlNewTextChild takes the text literally, whereas xmlNewChild would read an "&" in its
    // content as the start of an entity reference. The Item is returned, not the Section, because
    // properties are hung on the Item by create_v3_property.
    xmlNewTextChild(item, NULL, X("rasd:OtherResourceType"), X(resource_type));
    return item;
}

void create_v3_property(xmlNodePtr item, const char *key, const char *value)
{
    xmlNodePtr prop = xmlNewTextChild(item, NULL, X("gprop:GenericProperty"), X(value));
    if (prop != NULL)
        xmlNewProp(prop, X("key"), X(key));
}

int create_pkt_buf(unsigned char **pkt_buf, const unsigned char *xml, int n,
                   int msg_type)
{
    *pkt_buf = NULL;
    /* The packet's length must itself fit the int result. */
    if (n < 0 || n > INT_MAX - 16 || (n > 0 && xml == NULL))
        return -1;
    // The packet is header, operation request and XML, back to back. For n 100 that is 116 bytes
    // in all.
    size_t len = (size_t)n + TGR_HDR_SIZE + TGR_OP_REQ_SIZE;
    unsigned char *p = (unsigned char *)malloc(len);
    if (p == NULL)
        return -1;
    wire_writer_t w;
    wire_writer_init(&w, p, len);
    // The header's payload length leaves out the header itself but counts the operation request,
    // while the request's own length counts the XML alone: for n 100 they are 108 and 100.
    tgr_hdr_t hdr = {(uint32_t)msg_type, (uint32_t)n + TGR_OP_REQ_SIZE};
    tgr_op_req_t op = {(uint32_t)n, 1};
    // These three writes must stay in this order, since each starts where the cursor was left by
    // the one before. The buffer was sized as the sum of the same three parts.
    tgr_put_hdr(&w, &hdr);
    tgr_put_op_req(&w, &op);
    wire_put_bytes(&w, xml, (size_t)n);
    *pkt_buf = p;
    return (int)len;
}

/* The node's text read by conv with automatic base detection; 0 when the
 * node has no text. */
template <typename T>
static T content_number(xmlNodePtr node, T (*conv)(const char *, char **, int))
{
    xmlChar *t = xmlNodeGetContent(node);
    if (t == NULL)
        return 0;
    // Base 0 lets the text choose: "0x10" gives 16, "010" gives 8 and "12ab" gives 12. No end
    // pointer is passed, so a caller cannot tell text that is not a number from a real 0.
    T v = conv((const char *)t, NULL, 0);
    xmlFree(t);
    return v;
}

uint64_t xml_get_uint64_content(xmlNodePtr node)
{
    return content_number<unsigned long long>(node, strtoull);
}

int64_t xml_get_long_content(xmlNodePtr node)
{
    return content_number<long long>(node, strtoll);
}

int xml_get_int_content(xmlNodePtr node)
{
    // Going through the unsigned types keeps the low 32 bits instead of clamping: "4294967295"
    // gives -1 and "4294967297" gives 1.
    return (int)(uint32_t)(uint64_t)xml_get_long_content(node);
}

void xml_set_int_content(xmlNodePtr node, int value)
{
    // The longest 32-bit value, -2147483648, takes 11 characters and a NUL, so 16 bytes are
    // enough.
    char buf[16];
    snprintf(buf, sizeof(buf), "%d", value);
    /* Digits and a sign need no escaping. */
    xmlNodeSetContent(node, X(buf));
}

void xml_append_subtree(xmlNodePtr parent, xmlNodePtr src)
{
    xmlNodePtr copy = xmlNewChild(parent, NULL, src->name, NULL);
    if (copy == NULL)
        return;
    for (xmlNodePtr c = src->children; c != NULL; c = c->next) {
        if (c->type != XML_ELEMENT_NODE && c->type != XML_TEXT_NODE)
            continue;
        // The content gathers the text of all descendants, which flattens deeper levels: a child b
        // holding "x" and an element c with "y" becomes a b with the text "xy".
        xmlChar *t = xmlNodeGetContent(c);
        xmlNewTextChild(copy, NULL, c->name, t);
        xmlFree(t);
    }
}

char *get_name_from_data(xmlNodePtr data)
{
    xmlNodePtr tarn = xml_find_subnode(data, "tarn");
    xmlNodePtr info = xml_find_subnode(tarn, "tarn_info");
    xmlNodePtr name = xml_find_subnode(info, "tarn_name");
    if (name == NULL)
        return NULL;
    return node_text(name);
}

char *v3_get_name_from_data(xmlNodePtr data)
{
    xmlNodePtr envelope = xml_find_subnode(data, "Envelope");
    xmlNodePtr content = xml_find_subnode(envelope, "Content");
    if (content == NULL)
        return NULL;
    xmlChar *id = xmlGetProp(content, X("ovf:id"));
    if (id == NULL)
        return NULL;
    char *s = strdup((const char *)id);
    xmlFree(id);
    return s;
}

// The arrays have no NULL terminator, so the count must be the one the parser returned.
static void free_words(char **words, int n)
{
    for (int i = 0; i < n; i++)
        free(words[i]);
    free(words);
}

// Asks for at least one byte, so it never makes the zero-size request for which xmalloc gives
// NULL. The cast to int holds because parse_options_node limits its text to OPTIONS_TEXT_MAX
// first.
static char *word_dup(const char *s, size_t len)
{
    char *w = (char *)xmalloc((int)len + 1, __LINE__, __FILE__);
    memcpy(w, s, len);
    w[len] = '\0';
    return w;
}

int parse_options_node(xmlNodePtr node, char ***words)
{
    xmlNodePtr options = xml_find_subnode(node, "options");
    if (options == NULL)
        return 0;
    char *text = node_text(options);
    if (text == NULL)
        return 0;
    size_t len = strlen(text);
    if (len > OPTIONS_TEXT_MAX) {
        free(text);
        return -1;
    }

    // Counts word starts, meaning a non-blank at the beginning or after a blank: "a  bc d" gives
    // 3. The splitting loop below must keep the same idea of a word, because the array has exactly
    // this many slots.
    int count = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] != ' ' && (i == 0 || text[i - 1] == ' '))
            count++;
    }
    // A text of blanks alone counts as no options, and *words is left as it was.
    if (count == 0) {
        free(text);
        return 0;
    }

    char **out = (char **)xcalloc(count, (int)sizeof(char *), __LINE__, __FILE__);
    int k = 0;
    for (size_t i = 0; i < len;) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        size_t start = i;
        while (i < len && text[i] != ' ')
            i++;
        out[k++] = word_dup(text + start, i - start);
    }
    free(text);
    *words = out;
    return count;
}

int parse_arguments_node(xmlNodePtr node, char ***words)
{
    xmlNodePtr arguments = xml_find_subnode(node, "arguments");
    if (arguments == NULL)
        return 0;

    // The first pass checks every child and counts the words before any word is allocated, so a
    // refusal here has nothing to release.
    int count = 0;
    for (xmlNodePtr c = arguments->children; c != NULL; c = c->next) {
        xmlChar *t = xmlNodeGetContent(c);
        size_t tlen = t != NULL ? strlen((const char *)t) : 0;
        xmlFree(t);
        size_t nlen = c->name != NULL ? strlen((const char *)c->name) : 0;
        if (tlen > ARGUMENT_TEXT_MAX || nlen > ARGUMENT_NAME_MAX)
            return -1;
        // One word for the flag and one more for a text that is not empty. A cpu element holding
        // "2" followed by an empty debug element gives 3 words: "--cpu", "2", "--debug".
        count += tlen > 0 ? 2 : 1;
    }
    /* An empty arguments element has no words: nothing to allocate. */
    if (count == 0)
        return 0;

    char **out = (char **)xcalloc(count, (int)sizeof(char *), __LINE__, __FILE__);
    int k = 0;
    for (xmlNodePtr c = arguments->children; c != NULL; c = c->next) {
        const char *name = c->name != NULL ? (const char *)c->name : "";
        size_t nlen = strlen(name);
        // The 3 extra bytes are the two dashes and the NUL: "cpu" needs 6. The memcpy below takes
        // nlen + 1 bytes so that the NUL comes along with the name.
        char *flag = (char *)xmalloc((int)nlen + 3, __LINE__, __FILE__);
        flag[0] = '-';
        flag[1] = '-';
        memcpy(flag + 2, name, nlen + 1);
        out[k++] = flag;
        char *text = node_text(c);
        // A text that is kept is not copied again: the array takes over the string from node_text.
        // An empty one is freed here because it gets no slot, matching the count of the first
        // pass.
        if (text != NULL && text[0] != '\0')
            out[k++] = text;
        else
            free(text);
    }
    *words = out;
    return count;
}

int parse_options_and_args(xmlNodePtr node, char ***words)
{
    char **opts = NULL;
    char **args = NULL;

    int nopts = parse_options_node(node, &opts);
    if (nopts < 0)
        return -1;
    int nargs = parse_arguments_node(node, &args);
    // Without argument words the options array is handed over as it is. opts is still NULL when
    // there were no options either, which is how *words becomes NULL.
    if (nargs == 0) {
        *words = opts;
        return nopts;
    }
    // The options were already parsed when the arguments are refused, so their words must be
    // released here; the caller receives only -1.
    if (nargs < 0) {
        if (opts != NULL)
            free_words(opts, nopts);
        return -1;
    }
    if (nopts == 0) {
        *words = args;
        return nargs;
    }
    // The joined array takes over the word pointers, so only the two old arrays are freed below,
    // not the words. With 2 options and 3 arguments, slots 0 to 1 hold the options and 2 to 4 the
    // arguments.
    char **all = (char **)xcalloc(nopts + nargs, (int)sizeof(char *), __LINE__, __FILE__);
    memcpy(all, opts, (size_t)nopts * sizeof(char *));
    memcpy(all + nopts, args, (size_t)nargs * sizeof(char *));
    free(opts);
    free(args);
    *words = all;
    return nopts + nargs;
}

/* The walk shared by both counters: calls visit(item) for every section of
 * kind and adds what it returns; a visit result below 0, a section without
 * Item or an Item without OtherResourceType makes the whole count 0. */
template <typename Visit>
static int walk_sections(xmlNodePtr parent, const char *kind, Visit visit)
{
    int count = 0;
    // The first child element is taken whatever its name, since the "Section" test at the end of
    // the loop applies only to the siblings after it.
    for (xmlNodePtr sec = xmlFirstElementChild(parent); sec != NULL;) {
        xmlNodePtr item = xml_find_subnode(sec, "Item");
        if (item == NULL)
            return 0;
        xmlNodePtr ort = xml_find_subnode(item, "OtherResourceType");
        if (ort == NULL)
            return 0;
        xmlChar *t = xmlNodeGetContent(ort);
        // A section of another kind adds nothing and does not stop the walk, but it must still
        // have its Item and OtherResourceType to get this far.
        int match = t != NULL && kind != NULL && xmlStrcmp(t, X(kind)) == 0;
        xmlFree(t);
        if (match) {
            int n = visit(item);
            if (n < 0)
                return 0;
            count += n;
        }
        sec = xml_get_next_ele_node(sec);
        if (sec == NULL || xmlStrcmp(sec->name, X("Section")) != 0)
            break;
    }
    return count;
}

int xml_v3_get_section_subnode_cnt(xmlNodePtr parent, const char *kind, int flag)
{
    // This visitor returns only 0 or 1, so the count drops to 0 through a malformed section but
    // not through an empty or missing Binding.
    return walk_sections(parent, kind, [flag](xmlNodePtr item) {
        if (flag != 1)
            return 1;
        xmlNodePtr binding = xml_find_subnode(item, "Binding");
        // Any child node counts as content, so a Binding that holds only a text node is not empty.
        return binding != NULL && binding->children != NULL ? 1 : 0;
    });
}

int xml_v3_get_item_subnode_cnt(xmlNodePtr parent, const char *kind, int flag)
{
    return walk_sections(parent, kind, [flag](xmlNodePtr item) {
        xmlNodePtr start;
        if (flag == 1) {
            xmlNodePtr binding = xml_find_subnode(item, "Binding");
            // A missing Binding returns -1, which makes walk_sections drop what it has added so
            // far. A Binding without an Item leaves start NULL instead, so that section adds 0 and
            // the walk goes on.
            if (binding == NULL)
                return -1;
            start = xml_find_subnode(binding, "Item");
        } else {
            start = xml_find_subnode(item, "Item");
        }
        int n = 0;
        // Follows the sibling chain without looking at names or types: an Item, a text node and
        // another Item count as 3.
        for (xmlNodePtr c = start; c != NULL; c = c->next)
            n++;
        return n;
    });
}
