#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <cstddef>
#include <cstdio>
#include <pthread.h>
#include <string>

// Allocation that never returns null: failure throws std::bad_alloc.
AGENT_FRAMEWORK_API void* loc_alloc(size_t size);
AGENT_FRAMEWORK_API void* loc_alloc_zero(size_t size);
AGENT_FRAMEWORK_API void* loc_realloc(void* ptr, size_t size);
AGENT_FRAMEWORK_API char* loc_strdup(const char* s);
AGENT_FRAMEWORK_API void loc_free(const void* ptr);

// Initialises a mutex that the thread holding it may lock again. Returns the
// POSIX result (0 on success).
AGENT_FRAMEWORK_API int pthread_mutex_init_recursive(pthread_mutex_t* mutex);

// The line of `text` that starts at `pos`, with its line end ("\n", "\r\n" or
// "\r") kept, and moves `pos` past it. An empty result means the end of the
// text: an empty line still returns its line end.
AGENT_FRAMEWORK_API std::string GetNextLine(const std::string& text, std::string::size_type& pos);

// Remove blanks (space, tab, CR, LF, VT, FF) in place; return the string.
AGENT_FRAMEWORK_API std::string& TrimLeft(std::string& s);
AGENT_FRAMEWORK_API std::string& TrimRight(std::string& s);

// Reads the rest of an open file into `text`. False on a read error.
AGENT_FRAMEWORK_API bool FileReadString(FILE* file, std::string& text);
// Writes all of `text` to an open file. False when not all was written.
AGENT_FRAMEWORK_API bool FileWriteString(FILE* file, const std::string& text);
