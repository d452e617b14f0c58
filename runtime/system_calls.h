// The few system calls whose failures the threads and file streams must
// survive, reached through one table so that a test can make them fail on
// demand (a read error in the middle of a file, a thread that cannot start).
#pragma once

#include <pthread.h>
#include <sys/types.h>

struct SystemCalls {
    int (*threadCreate)(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                        void* argument);
    ssize_t (*read)(int fd, void* data, size_t size);
    ssize_t (*write)(int fd, const void* data, size_t size);
};

// Points at the C library's functions unless a test swaps them.
extern SystemCalls systemCalls;
