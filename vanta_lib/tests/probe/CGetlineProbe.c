/* A library of someone else's, linked against the C library alone: its
 * getline calls must reach the C library's getline even in a process that
 * also loads the support library. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) long probe_count_lines(const char* path) {
    FILE* file = fopen(path, "r");
    if (!file) return -2;
    char* line = NULL;
    size_t size = 0;
    long lines = 0;
    /* POSIX: -1 at the end of the file; the buffer is reused and grown. */
    while (getline(&line, &size, file) != -1) {
        if (++lines > 1000) break; /* a getline that never reports the end */
    }
    free(line);
    fclose(file);
    return lines;
}
