// Runs a piece of the preparation tool in a child process and captures
// its exit status, standard output and standard error, so that fatal
// paths (which exit) can be checked like any other result.
#ifndef P2V_TEST_CAPTURE_H
#define P2V_TEST_CAPTURE_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

struct captured_t {
    int status; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh temporary directory; removed with its content by rm_tree.
inline std::string make_tmpdir()
{
    char tmpl[] = "/tmp/p2v_test_XXXXXX";
    char *d = mkdtemp(tmpl);
    return d ? d : "";
}

inline void rm_tree(const std::string &dir)
{
    if (dir.rfind("/tmp/p2v_test_", 0) == 0)
        (void)!system(("rm -rf '" + dir + "'").c_str());
}

// fn runs in a child whose standard output and error go to files; a
// return from fn counts as exit status 0.
inline captured_t run_captured(const std::function<void()> &fn)
{
    char out_t[] = "/tmp/p2v_out_XXXXXX";
    char err_t[] = "/tmp/p2v_err_XXXXXX";
    int ofd = mkstemp(out_t);
    int efd = mkstemp(err_t);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ofd, 1);
        dup2(efd, 2);
        close(ofd);
        close(efd);
        fn();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    close(ofd);
    close(efd);
    captured_t r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(out_t);
    r.err = slurp(err_t);
    unlink(out_t);
    unlink(err_t);
    return r;
}

#endif
