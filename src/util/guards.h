#ifndef TARN_UTIL_GUARDS_H
#define TARN_UTIL_GUARDS_H
/*
 * Scope guards for what a unit must release on every way out of a
 * function: a descriptor, a block or library object with its free
 * function, a held mutex. Header only; nothing here allocates.
 *
 * A library's own objects get their holder next to that library's header
 * as an alias of c_ptr (xml_doc_ptr in xml_common.h, for instance).
 */
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

/* Closes its descriptor unless release() handed it on. */
class fd_guard {
public:
    explicit fd_guard(int fd = -1) : fd_(fd) {}
    ~fd_guard() { reset(); }
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;

    int get() const { return fd_; }
    /* The descriptor, now the caller's; the guard holds none. */
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

/* The deleter of c_ptr: calls Fn on a non-NULL pointer. */
template <auto Fn> struct free_with {
    template <typename T> void operator()(T *p) const
    {
        if (p != nullptr)
            Fn(p);
    }
};

/* A pointer owned until scope end and freed with the C function Fn. */
template <typename T, auto Fn> using c_ptr = std::unique_ptr<T, free_with<Fn>>;

/* A block from malloc, calloc or the x* allocators. */
template <typename T> using heap_ptr = c_ptr<T, free>;

/* Holds a pthread mutex from construction to scope end. */
class mutex_guard {
public:
    explicit mutex_guard(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~mutex_guard() { pthread_mutex_unlock(m_); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;

private:
    pthread_mutex_t *m_;
};

#endif
