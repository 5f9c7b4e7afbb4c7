/*
 * Loaded with LD_PRELOAD, makes pthread_create fail with EAGAIN, as under a
 * process limit, once REVAD_THREADS_ALLOWED threads (0 when unset) have been
 * started. refused_thread_starts() tells a test that the refusals happened; with
 * REVAD_THREADS_REPORT set, their number is also written to stderr at exit, for
 * a test of a program it cannot call into.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*CreateFn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static atomic_int started, refused;

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
    const char *allowed = getenv("REVAD_THREADS_ALLOWED");
    const int limit = allowed != NULL ? atoi(allowed) : 0;
    if (atomic_fetch_add(&started, 1) >= limit) {
        atomic_fetch_add(&refused, 1);
        return EAGAIN;
    }
    CreateFn next = (CreateFn)dlsym(RTLD_NEXT, "pthread_create");
    return next != NULL ? next(thread, attr, start, arg) : EAGAIN;
}

int refused_thread_starts(void) { return atomic_load(&refused); }

__attribute__((destructor)) static void Report(void) {
    if (getenv("REVAD_THREADS_REPORT") != NULL) fprintf(stderr, "refused thread starts: %d\n", refused_thread_starts());
}
