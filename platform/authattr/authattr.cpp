// Named authorizations from the table at AUTHATTR_TABLE_PATH; see authattr.h.
#include "authattr.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Strips blanks at both ends, and the carriage return of a CRLF line; a string of nothing else
// becomes empty.
std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// True when the line "name:auth,..." gives `user` the authorization.
bool line_grants(const std::string &line, const char *auth, const char *user)
{
    std::string l = trim(line);
    if (l.empty() || l[0] == '#')
        return false;
    size_t colon = l.find(':');
    if (colon == std::string::npos || trim(l.substr(0, colon)) != user)
        return false;
    // Takes the items between commas one by one. For "a, b" the first pass compares "a", and the
    // second starts after the comma and compares "b" once trimmed.
    std::string rest = l.substr(colon + 1);
    size_t start = 0;
    for (;;) {
        size_t comma = rest.find(',', start);
        std::string one = trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (one == auth)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

} // namespace

extern "C" int chkauthattr(const char *authname, const char *username)
{
    if (authname == nullptr || *authname == '\0' || username == nullptr || *username == '\0')
        return 0;
    // The checks below use fstat on this descriptor, not the path, so the file examined is the
    // very file read.
    int fd = open(AUTHATTR_TABLE_PATH, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        return 0;
    }
    // On success the stream owns fd and fclose closes it; on failure fd must still be closed here.
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return 0;
    }
    int held = 0;
    std::string line;
    int c;
    // Stops at the first line that grants the authorization; c is int so that EOF stays distinct
    // from every byte.
    while (!held && (c = getc(f)) != EOF) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        held = line_grants(line, authname, username);
        line.clear();
    }
    // A last line without a newline is still pending here.
    if (!held && !line.empty())
        held = line_grants(line, authname, username);
    fclose(f);
    return held;
}
