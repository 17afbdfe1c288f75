#ifndef DSHOST_SYMTAB_H
#define DSHOST_SYMTAB_H
/* Names of a loaded module's functions, hidden ones included, from the
 * module file's own symbol table. */
#include <string>

/* The name of the function at addr, or "" when the module carries no
 * symbol table or none matches. */
std::string symtab_name_of(const void *addr);

#endif
