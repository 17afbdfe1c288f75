/*
 * Stand-ins for the daemon's configuration functions that the store
 * plug-in calls: the automatic save, the hypervisor MD update, the
 * variable and key setters, the database, and the status of an XML
 * reply. Each is journalled and answered as host_daemon.cpp says.
 */
#include <string>

#include "host_internal.h"

std::string host_arg_text(const char *s)
{
    if (s == NULL)
        return "NULL";
    std::string o = "\"";
    for (const char *p = s; *p != '\0'; p++) {
        if (*p == '\n')
            o += "\\n";
        else if (*p == '"' || *p == '\\')
            o += std::string("\\") + *p;
        else
            o += *p;
    }
    return o + "\"";
}

/* A node of an MD as "NAME COOKIE". */
static std::string arg_node(md_t *md, mde_cookie_t node)
{
    const char *name = md_node_name(md, node);
    return std::string(name != NULL ? name : "(none)") + " " + host_arg_num((long long)node);
}

extern "C" {

void autosave_notify_mdstore_ready(void)
{
    host_daemon_called("autosave_notify_mdstore_ready", {});
}

void autosave_remove_spconfig_update(const char *name)
{
    host_daemon_called("autosave_remove_spconfig_update", {host_arg_text(name)});
}

void seq_update_hvmd(void)
{
    host_daemon_called("seq_update_hvmd", {});
}

int set_vars_from_properties(tarn_t *tarnp, md_t *md, mde_cookie_t node)
{
    return (int)host_daemon_called("set_vars_from_properties", {host_arg_tarn(tarnp), arg_node(md, node)});
}

int set_keys_from_properties(tarn_t *tarnp, md_t *md, mde_cookie_t node)
{
    return (int)host_daemon_called("set_keys_from_properties", {host_arg_tarn(tarnp), arg_node(md, node)});
}

void database_save(void)
{
    host_daemon_called("database_save", {});
}

/* The status itself is the journal's: the node is left as it is. */
void xml_add_status(struct _xmlNode *node, const char *status, const char *message)
{
    (void)node;
    host_daemon_called("xml_add_status", {host_arg_text(status), host_arg_text(message)});
}

} /* extern "C" */
