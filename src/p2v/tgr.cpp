// Wrappers around the manager's command-line program.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "tgr.h"
#include "util.h"

int is_valid_domain_name(const char *name)
{
	if (name == nullptr)
		return 0;
	size_t n = strlen(name);
	if (n < 1 || n > 256)
		return 0;
	if (!isascii((unsigned char)name[0]) || !isalnum((unsigned char)name[0]))
		return 0;
	for (size_t i = 1; i < n; i++) {
		unsigned char c = (unsigned char)name[i];
		if (!(isascii(c) && isalnum(c)) && strchr("-_+#.:;~()", c) == nullptr)
			return 0;
	}
	return 1;
}

// Formats one argument into buf of the manager's size; a text that would
// be cut is refused instead of being passed on shortened.
static int bounded_arg(char *buf, size_t size, const char *prefix, const char *value)
{
	int n = snprintf(buf, size, "%s%s", prefix, value);
	if (n < 0 || (size_t)n >= size) {
		warn("Argument '%s%s' is longer than %zu characters.\n", prefix, value, size - 1);
		return -1;
	}
	return 0;
}

int tgr_add_domain(const char *domain, const char *hostid)
{
	if (hostid == nullptr)
		return exec_cmd(0, TGR_PATH, "tgr", "add-domain", domain, (char *)nullptr);
	char arg[64];
	if (bounded_arg(arg, sizeof(arg), "hostid=", hostid) < 0)
		return -1;
	return exec_cmd(0, TGR_PATH, "tgr", "add-domain", arg, domain, (char *)nullptr);
}

int tgr_set_vcpu(const char *domain, int32_t count)
{
	char arg[32];
	snprintf(arg, sizeof(arg), "%d", count);
	return exec_cmd(0, TGR_PATH, "tgr", "set-vcpu", arg, domain, (char *)nullptr);
}

int tgr_set_memory(const char *domain, int32_t mb)
{
	char arg[32];
	snprintf(arg, sizeof(arg), "%dM", mb);
	return exec_cmd(0, TGR_PATH, "tgr", "set-mem", arg, domain, (char *)nullptr);
}

int tgr_add_vnet(const char *domain, const char *vnet, const char *vsw, const char *mac)
{
	if (mac == nullptr)
		return exec_cmd(0, TGR_PATH, "tgr", "add-vnet", vnet, vsw, domain, (char *)nullptr);
	char arg[64];
	if (bounded_arg(arg, sizeof(arg), "mac-addr=", mac) < 0)
		return -1;
	return exec_cmd(0, TGR_PATH, "tgr", "add-vnet", arg, vnet, vsw, domain, (char *)nullptr);
}

int tgr_domain_exists(const char *domain)
{
	return exec_cmd(1, TGR_PATH, "tgr", "list-domain", domain, (char *)nullptr) == 0;
}

// Called for every line of the program's standard output: lines are read
// in pieces of up to 255 characters and only a piece that starts a line
// is passed on.
typedef void (*line_fn_t)(const char *line, void *arg);

// Runs tgr with argv, feeding its standard output to fn. 0 when the child
// exited 0, else -1.
static int tgr_query(char *const argv[], line_fn_t fn, void *arg)
{
	int fds[2];
	if (pipe(fds) < 0) {
		warn("Cannot fork for %s", TGR_PATH);
		return -1;
	}
	pid_t pid = fork();
	if (pid < 0) {
		warn("Cannot fork for %s", TGR_PATH);
		close(fds[0]);
		close(fds[1]);
		return -1;
	}
	if (pid == 0) {
		if (dup2(fds[1], 1) < 0)
			_exit(1);
		exec_child(TGR_PATH, argv);
	}
	close(fds[1]);
	FILE *fp = fdopen(fds[0], "r");
	if (fp == nullptr) {
		warn("fdopen() failed\n");
		close(fds[0]);
		wait_child(pid);
		return -1;
	}
	char buf[256];
	int at_start = 1;
	while (fgets(buf, sizeof(buf), fp) != nullptr) {
		if (at_start)
			fn(buf, arg);
		at_start = strchr(buf, '\n') != nullptr;
	}
	fclose(fp);
	return wait_child(pid);
}

static void count_vcpu(const char *line, void *arg)
{
	if (strncmp(line, "|pid=", 5) == 0)
		++*static_cast<int *>(arg);
}

int tgr_vcpu_avail(void)
{
	char *argv[] = {const_cast<char *>("tgr"), const_cast<char *>("list-devices"),
			const_cast<char *>("-p"), const_cast<char *>("vcpu"), nullptr};
	int count = 0;
	if (tgr_query(argv, count_vcpu, &count) < 0)
		return 0;
	return count;
}

static void sum_memory(const char *line, void *arg)
{
	if (strncmp(line, "|pa=0x", 6) != 0)
		return;
	const char *p = strstr(line, "size=");
	if (p == nullptr)
		return;
	errno = 0;
	long long bytes = strtoll(p + 5, nullptr, 10);
	if (errno == ERANGE || bytes < 0)
		return;
	*static_cast<long *>(arg) += (long)(bytes / 1048576);
}

long tgr_mem_avail(void)
{
	char *argv[] = {const_cast<char *>("tgr"), const_cast<char *>("list-devices"),
			const_cast<char *>("-p"), const_cast<char *>("memory"), nullptr};
	long mb = 0;
	if (tgr_query(argv, sum_memory, &mb) < 0)
		return 0;
	return mb;
}
