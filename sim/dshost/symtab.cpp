/*
 * Turns a code address into a function name by reading the symbol table in the module's file on
 * disk, which also lists functions the dynamic loader does not export. The loader supplies the
 * file and load base, the file is mapped read-only, and section headers lead to the symbols and
 * their string table. Each offset taken from the file is checked against its size before use. A
 * failure on the way yields an empty string, and no state is kept between calls.
 */
#include "symtab.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::string symtab_name_of(const void *addr)
{
    Dl_info di;
    if (addr == NULL || dladdr(addr, &di) == 0 || di.dli_fname == NULL)
        return "";
    // Symbol values in a shared object count from its load base: base 0x7f0000000000 and address
    // 0x7f0000001230 give 0x1230.
    uintptr_t off = (uintptr_t)addr - (uintptr_t)di.dli_fbase;

    int fd = open(di.dli_fname, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    struct stat st;
    // The ELF header is read straight from the mapping, so a file too short to hold one is refused
    // first.
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < sizeof(Elf64_Ehdr)) {
        close(fd);
        return "";
    }
    size_t size = (size_t)st.st_size;
    void *map = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (map == MAP_FAILED)
        return "";

    std::string found;
    const uint8_t *base = (const uint8_t *)map;
    const Elf64_Ehdr *eh = (const Elf64_Ehdr *)base;
    // Written as a subtraction so that a huge o + n cannot wrap round. With size 100, o 90 and n
    // 20, 20 <= 10 is false.
    auto in_file = [size](uint64_t o, uint64_t n) { return o <= size && n <= size - o; };
    if (memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
        eh->e_shentsize == sizeof(Elf64_Shdr) &&
        in_file(eh->e_shoff, (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr))) {
        const Elf64_Shdr *sh = (const Elf64_Shdr *)(base + eh->e_shoff);
        for (int i = 0; i < eh->e_shnum && found.empty(); i++) {
            if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum ||
                sh[i].sh_entsize != sizeof(Elf64_Sym) || !in_file(sh[i].sh_offset, sh[i].sh_size))
                continue;
            // For a symbol table, sh_link is the index of the section holding its names.
            const Elf64_Shdr &strs = sh[sh[i].sh_link];
            if (!in_file(strs.sh_offset, strs.sh_size))
                continue;
            const Elf64_Sym *sym = (const Elf64_Sym *)(base + sh[i].sh_offset);
            size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
            const char *str = (const char *)(base + strs.sh_offset);
            for (size_t k = 0; k < n; k++) {
                // Only the exact start of a function matches; an address inside its body finds
                // nothing.
                if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || sym[k].st_value != off ||
                    sym[k].st_name >= strs.sh_size)
                    continue;
                size_t maxlen = strs.sh_size - sym[k].st_name;
                size_t len = strnlen(str + sym[k].st_name, maxlen);
                // The name is taken only if its NUL lies within the string table; otherwise found
                // stays empty and the outer loop tries the next section.
                if (len < maxlen)
                    found.assign(str + sym[k].st_name, len);
                break;
            }
        }
    }
    // found holds its own copy of the name, so the mapping can go.
    munmap(map, size);
    /* A file-local C++ function carries a mangled name: keep its plain
     * name, without the argument list. */
    if (found.compare(0, 2, "_Z") == 0) {
        int status = 0;
        char *d = abi::__cxa_demangle(found.c_str(), NULL, NULL, &status);
        if (status == 0 && d != NULL) {
            found = d;
            size_t paren = found.find('(');
            if (paren != std::string::npos)
                found.resize(paren);
        }
        // __cxa_demangle allocates its result with malloc; on failure d is NULL, which free
        // accepts, and the mangled name is kept.
        free(d);
    }
    return found;
}
