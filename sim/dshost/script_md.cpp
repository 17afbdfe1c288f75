/*
 * MD literals and their comparison by structure.
 *   md NAME
 *     node root fwd->1
 *     node component topo-hc-name="pciexrc" cfg-handle=0x400 back->0
 *     node blob data=[ 01 02 "x" ]
 * Nodes are numbered from 0 in the order written; NAME->N is an arc to
 * node N, NAME=NUMBER a value, NAME="text" a string, NAME=[ BYTES ] data
 * (the brackets apart from the bytes).
 */
#include <algorithm>

#include "host_md.h"
#include "script_internal.h"

namespace {

// The form is chosen by looking for "->" first, then by what follows the first "=". On success *i
// has moved past the tokens used: one for NAME->N or NAME=NUMBER, two for NAME="text", the whole
// group for data. An arc is only queued in arcs, not yet added to md.
bool add_property(runner &r, md_t *md, mde_cookie_t node, const std::vector<token> &t, size_t *i,
                  std::vector<std::pair<mde_cookie_t, std::pair<std::string, long long>>> *arcs)
{
    const std::string &s = t[*i].text;
    size_t arrow = s.find("->");
    if (arrow != std::string::npos) {
        long long to;
        token num{s.substr(arrow + 2), false};
        // parse_number turns numbers above the signed range negative, so the test for to < 0
        // rejects those as well as a written minus.
        if (arrow == 0 || !parse_number(num, &to) || to < 0)
            return r.fail("\"%s\" is not NAME->NODE", s.c_str());
        /* Arcs may point forward: they are added once every node exists. */
        arcs->push_back({node, {s.substr(0, arrow), to}});
        (*i)++;
        return true;
    }
    size_t eq = s.find('=');
    if (eq == 0 || eq == std::string::npos)
        return r.fail("\"%s\" is not a property (NAME=..., NAME->N)", s.c_str());
    std::string name = s.substr(0, eq);
    std::string inline_value = s.substr(eq + 1);
    int rc;
    long long num;
    if (inline_value == "[") {
        // With "data=[" at index 5, then 01, 02 and "]", group_end gives 9: the bytes are tokens 6
        // and 7, and reading goes on at 9.
        size_t end = group_end(t, *i);
        pattern p;
        if (end == 0)
            return r.fail("data of \"%s\" has no closing ]", name.c_str());
        if (!parse_pattern(r, t, *i + 1, end - 1, FOR_SEND, &p))
            return false;
        std::vector<uint8_t> b = pattern_bytes(p);
        rc = md_add_data_property(md, node, name.c_str(), b.data(), (int)b.size());
        *i = end;
    } else if (!inline_value.empty()) {
        if (!parse_number(token{inline_value, false}, &num))
            return r.fail("\"%s\" is no value of property \"%s\"", inline_value.c_str(), name.c_str());
        // The cast undoes the signed form of parse_number: 0xffffffffffffffff is read as -1 and
        // stored with all 64 bits set.
        rc = md_add_val_property(md, node, name.c_str(), (uint64_t)num);
        (*i)++;
    } else if (*i + 1 < t.size() && t[*i + 1].quoted) {
        // A quote ends a bare token, so NAME="text" arrives as NAME= and a quoted token, and both
        // are used up here.
        rc = md_add_str_property(md, node, name.c_str(), t[*i + 1].text.c_str());
        *i += 2;
    } else {
        return r.fail("property \"%s\" has no value", name.c_str());
    }
    if (rc != 0)
        return r.fail("property \"%s\" cannot be added", name.c_str());
    return true;
}

/* One node as text: its name and its properties sorted, so that two MDs
 * that differ only in the order of properties compare equal. */
std::string node_text(md_t *md, size_t n)
{
    std::vector<std::string> props;
    for (const md_prop &p : md->nodes[n].props) {
        std::string v;
        const std::string &name = md->names[p.name];
        // Each type has its own notation, so the value 5 and the string "5" do not compare equal.
        switch (p.type) {
        case P_VAL:
            // Values come out in decimal however the script wrote them: cfg-handle=0x400 becomes
            // cfg-handle=1024.
            v = name + "=" + std::to_string(p.val);
            break;
        case P_STR:
            v = name + "=\"" + escaped(p.bytes) + "\"";
            break;
        case P_DATA:
            v = name + "=[" + hex_of(std::vector<uint8_t>(p.bytes.begin(), p.bytes.end())) + "]";
            break;
        default:
            // An arc is shown by the number of its target and is not followed, so nodes that point
            // at each other cause no endless walk.
            v = name + "->" + std::to_string(p.val);
        }
        props.push_back(v);
    }
    std::sort(props.begin(), props.end());
    std::string s = md->names[md->nodes[n].name];
    for (const std::string &p : props)
        s += " " + p;
    return s;
}

} // namespace

// Works in two passes: the tokens build the nodes with their values, strings and data, then the
// queued arcs are added. The first failure stops both. A literal without nodes is accepted as an
// empty MD.
bool md_literal(runner &r, const stmt &s)
{
    const std::string &name = s.toks[1].text;
    if (r.mds.count(name) != 0)
        return r.fail("MD \"%s\" is defined twice", name.c_str());
    md_t *md = md_new_md();
    std::vector<std::pair<mde_cookie_t, std::pair<std::string, long long>>> arcs;
    // Stands for "no node yet", so a property written before the first node is refused.
    mde_cookie_t node = MDE_INVAL_ELEM_COOKIE;
    size_t i = 2;
    bool ok = true;
    while (ok && i < s.toks.size()) {
        if (!s.toks[i].quoted && s.toks[i].text == "node") {
            if (i + 1 >= s.toks.size() || s.toks[i + 1].quoted)
                ok = r.fail("a node needs a name");
            else
                node = md_new_node(md, s.toks[i + 1].text.c_str());
            i += 2;
        } else if (node == MDE_INVAL_ELEM_COOKIE) {
            ok = r.fail("\"%s\" before the first node", s.toks[i].text.c_str());
        } else if (s.toks[i].quoted && i + 1 < s.toks.size() && !s.toks[i + 1].quoted &&
                   s.toks[i + 1].text.compare(0, 1, "=") == 0) {
            /* "NAME"=VALUE: a property name a bare token cannot hold. */
            std::vector<token> t(s.toks.begin() + (long)i + 1, s.toks.end());
            // "a b"=5 arrives as a quoted a b and a bare =5; joined in a copy of the remaining
            // tokens they read a b=5. k counts within that copy, which starts one token after i,
            // hence the k + 1 below.
            t[0].text = s.toks[i].text + t[0].text;
            size_t k = 0;
            ok = add_property(r, md, node, t, &k, &arcs);
            i += k + 1;
        } else {
            ok = add_property(r, md, node, s.toks, &i, &arcs);
        }
    }
    // Now every node exists, so a forward arc such as fwd->1 written in node 0 can be added. The
    // node number from the script is passed as the cookie itself.
    for (size_t k = 0; ok && k < arcs.size(); k++)
        if (md_add_arc_property(md, arcs[k].first, arcs[k].second.first.c_str(),
                                (mde_cookie_t)arcs[k].second.second) != 0)
            ok = r.fail("arc %s->%lld leads to no node", arcs[k].second.first.c_str(),
                        arcs[k].second.second);
    // The MD enters r.mds only when complete; until then this function owns it and must free it on
    // failure.
    if (!ok) {
        md_fini(md);
        return false;
    }
    r.mds[name] = md;
    return true;
}

// Nodes are compared by position, so the same nodes in another order count as different. Only the
// first difference is reported. The loop runs to the larger node count: with 3 nodes received and
// 4 wanted, node 3 is reported as "(none)".
std::string md_compare(md_t *got, md_t *want)
{
    size_t n = std::max(got->nodes.size(), want->nodes.size());
    for (size_t i = 0; i < n; i++) {
        std::string g = i < got->nodes.size() ? node_text(got, i) : "(none)";
        std::string w = i < want->nodes.size() ? node_text(want, i) : "(none)";
        if (g != w)
            return "node " + std::to_string(i) + " is \"" + escaped(g) + "\", expected \"" +
                   escaped(w) + "\"";
    }
    return "";
}
