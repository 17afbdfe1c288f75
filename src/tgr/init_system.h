#ifndef TARN_INIT_SYSTEM_H
#define TARN_INIT_SYSTEM_H
/*
 * init-system: rebuilds a saved domain configuration on a system in its
 * factory-default state. The saved configuration is split into request
 * documents (services, guests, the control domain "primary", the removal
 * of the control domain's I/O devices that guests take) that are sent in a
 * fixed order, each over its own XMPP connection.
 *
 * File-scope state; main flow of the client only. Documents returned
 * belong to the caller (xmlFreeDoc). Every request sent is a copy, so a
 * document stays whole after it was sent.
 */
#include <stddef.h>

#include <libxml/tree.h>

/* Set when the control domain's core count cannot be read from the saved
 * configuration, or its saved max-cores value is below that count. */
extern int init_system_failure;
/* The control domain's core count in the saved configuration, -1 until
 * read. */
extern int primary_ncores;

/* Resets the two values above (a new run, or a new test case). */
void init_system_reset(void);

/* The init-system driver (verb first): the exit status. */
int do_init_system(int argc, char **argv);
/* Prints the usage to standard output. */
void init_system_usage(void);

/* Splits the saved data element into the services (*s), control-domain
 * (*p) and guest (*g) documents; each is NULL when its kind of domain was
 * not seen. Every handled Content is removed from the saved document. 0,
 * or -1 (with all three NULL) when no domain was seen or
 * init_system_failure is set. */
int create_init_system_XML(xmlNodePtr data, xmlDocPtr *s, xmlDocPtr *p, xmlDocPtr *g,
                           int services_only);

/* Moves the sections of one kind of the saved content into commands of
 * action appended to target's root. */
void add_init_system_dev(xmlDocPtr target, xmlNodePtr content, const char *action,
                         const char *kind, const char *tarn);

/* "set-mau", "set-vcpu", "set-core", "set-memory" (and "add-memory" for
 * further memory sections) of the saved content; nothing in services-only
 * mode. */
void add_cpu_memory_XML(xmlDocPtr target, xmlNodePtr content, const char *tarn,
                        int services_only);

/* Appends to root a command of action for "primary" with an empty
 * Content; that Content, or NULL. */
xmlNodePtr create_primary_command_node(xmlNodePtr root, const char *action);

/* The fixed requests, each a new document in *doc: 0 or -1. */
int create_list_constraints_XML(xmlDocPtr *doc);
int create_list_bindings_primary_XML(xmlDocPtr *doc);
int create_reboot_primary_XML(xmlDocPtr *doc);

/* 0 when the list-constraints reply shows a factory-default system, else
 * -1 after the reason on standard error. */
int check_factory_default_config(const char *reply, size_t len);

/* From the control domain's list-bindings reply and the guest document g:
 * *r the removal of every control-domain device a guest adds (NULL when
 * none), and 0; -1 after "Invalid XML response document" for a reply
 * without the expected data. */
int create_remove_io_XML(const char *reply, size_t len, xmlDocPtr g, xmlDocPtr *r);
/* 1 when an "add-io" command of g adds the device named name, else 0. */
int is_io_device_in_guest(xmlDocPtr g, const char *name);

#endif
