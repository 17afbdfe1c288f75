/*
 * Supplies the wording that the request code looks up with gettext and prints with rprintf. Each
 * macro is a run of adjacent literals that the compiler joins into one string, and that whole
 * string is the key gettext searches for, so a changed character here loses its translation until
 * the catalogue follows. A text with %s or %d is itself the format and needs exactly one argument
 * of that kind, while the plain ones are printed through "%s".
 */
#ifndef MDKEEPER_TEXTS_H
#define MDKEEPER_TEXTS_H
/* The texts the store's failures leave in a client's response, before the
 * message catalogue translates them. Hidden inside the plug-in. */

#define MDS_TXT_NOT_REGISTERED                                                       \
    "Error: Operation failed because the mdstore service to the system controller\n" \
    "is not registered\n"
/* Used when no reply came, and by the retrieval requests also when a reply is too short for its
   fields. */
#define MDS_TXT_COMM                                                  \
    "Error: Operation failed because of an error communicating\n" \
    "with the system controller\n"
/* Answers result 7 of a TRANSFER; running out of room at a bracket is result 6 and has its own
   text. */
#define MDS_TXT_SP_NO_MEMORY                                      \
    "Error: Operation failed because the system controller\n" \
    "ran out of memory\n"
/* Result 8 leads here from both the transfer and the bracket table. */
#define MDS_TXT_MD_COUNT                                          \
    "Error: Operation failed because of an internal error.\n" \
    "MD count mismatch\n"
/* With the MD's size. */
#define MDS_TXT_MD_TOO_LARGE                                           \
    "Error: Operation failed because an MD in the configuration\n" \
    "is too large (%d bytes)\n"
/* With the MD type sent. */
#define MDS_TXT_MD_TYPE                                           \
    "Error: Operation failed because of an internal error.\n" \
    "Invalid MD type (%d)\n"
#define MDS_TXT_TOO_MANY                                            \
    "Error: Operation failed because the maximum\n"             \
    "supported number of configurations is already stored on\n" \
    "the system controller. Before being able to save a new\n"  \
    "configuration one of the existing ones must be deleted\n"
/* Printed for result 4, and also locally when mds_name_is_safe refuses a name, in which case no
   DELETE is sent. It takes no argument, so the refused name is not echoed. */
#define MDS_TXT_BAD_NAME                                             \
    "Error: Operation failed because an invalid configuration\n" \
    "name was given\n"
/* With the name. */
#define MDS_TXT_EXISTS                                              \
    "Error: Operation failed because a configuration\n"         \
    "named \"%s\" already exists on the system controller.\n"   \
    "Before being able to save a new configuration with\n"      \
    "this name the existing one must be removed\n"
/* Belongs to result 6 of a bracket request and, unlike the result 7 text, tells the user to delete
   something first. */
#define MDS_TXT_SP_FULL                                                      \
    "Error: Operation failed because the system controller\n"            \
    "ran out of memory. Before being able to save a new configuration,\n" \
    "one or more of the existing ones must be deleted\n"
/* With the name. */
#define MDS_TXT_NO_SUCH                                                \
    "Error: Operation failed because there is no configuration\n" \
    "named \"%s\" on the system controller\n"
/* With the result. */
#define MDS_TXT_UNEXPECTED "Error: Operation failed with an unexpected error (%d)\n"
#define MDS_TXT_NOT_SUPPORTED \
    "Error: this operation is not supported by the the firmware on the system controller.\n"
#define MDS_TXT_BAD_FORMAT                                        \
    "Error: Operation failed because of an internal error.\n" \
    "Invalid message format\n"
/* The XML listing's failure status carries its own wording. */
#define MDS_TXT_BAD_FORMAT_XML \
    "Error: Operation failed because of an interal error: Invalid message format\n"

#endif
