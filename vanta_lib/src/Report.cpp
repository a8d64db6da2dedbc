// Reports: key=value tokens at the top level and in named blocks, printed
// in the order they were added. Nodes and texts are malloc'ed and owned by
// the report, so C callers can walk the lists.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vanta.h"

namespace {

// printf-style text in a new buffer: a small first try, then exactly the
// size the text needs. Null when the format is null or cannot be formatted.
char* formatText(const char* format, va_list arguments) {
    if (format == nullptr) return nullptr;
    size_t capacity = 30;
    char* text = static_cast<char*>(std::malloc(capacity));
    va_list retry;
    // The first vsnprintf() uses up `arguments`, so a second pass needs its own copy, made
    // beforehand.
    va_copy(retry, arguments);
    const int length = std::vsnprintf(text, capacity, format, arguments);
    // The returned length leaves out the terminating NUL: 29 characters fit into the 30 bytes,
    // while 30 characters need a second pass with 31.
    if (length >= 0 && static_cast<size_t>(length) >= capacity) {
        capacity = static_cast<size_t>(length) + 1;
        std::free(text);
        text = static_cast<char*>(std::malloc(capacity));
        std::vsnprintf(text, capacity, format, retry);
    }
    // Placed before the error return so that the copy is ended on both paths.
    va_end(retry);
    if (length < 0) {
        std::free(text);
        return nullptr;
    }
    return text;
}

// Measures first with a null buffer, then allocates that length plus the NUL: "slot" with index 3
// gives "slot[3]", 7 characters in 8 bytes. The key must not be null, which addIndexedToken()
// checks.
char* indexedKey(const char* key, int index) {
    const int length = std::snprintf(nullptr, 0, "%s[%d]", key, index);
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    std::snprintf(text, static_cast<size_t>(length) + 1, "%s[%d]", key, index);
    return text;
}

// Appends a token at the tail of `list`; takes ownership of key and value.
void appendToken(QuVantaKeyValuePair** list, char* key, char* value) {
    // Zeroed memory leaves `next` null, which marks the end of the list. Walking by the address of
    // each link lets an empty list and a filled one be handled alike.
    auto* token = static_cast<QuVantaKeyValuePair*>(std::calloc(1, sizeof(QuVantaKeyValuePair)));
    token->key = key;
    token->value = value;
    while (*list != nullptr) list = &(*list)->next;
    *list = token;
}

// The key is copied and the value formatted into its own buffer, so the caller may reuse its texts
// at once. The caller also keeps the duty to call va_end().
void addToken(QuVantaKeyValuePair** list, const char* key, const char* format, va_list arguments) {
    appendToken(list, key ? ::strdup(key) : nullptr, formatText(format, arguments));
}

void addIndexedToken(QuVantaKeyValuePair** list, const char* key, int index, const char* format,
                     va_list arguments) {
    appendToken(list, key ? indexedKey(key, index) : nullptr, formatText(format, arguments));
}

void printTokens(const QuVantaKeyValuePair* token, const char* indent) {
    for (; token != nullptr; token = token->next) {
        // A token with a null key or a value that could not be formatted stays in the list, but is
        // left out of the output.
        if (token->key != nullptr && token->value != nullptr)
            std::printf("%s%s=%s\n", indent, token->key, token->value);
    }
}

void freeTokens(QuVantaKeyValuePair* token) {
    while (token != nullptr) {
        // Read before the node is freed, as the link lies inside it.
        QuVantaKeyValuePair* next = token->next;
        std::free(token->key);
        std::free(token->value);
        std::free(token);
        token = next;
    }
}

}  // namespace

extern "C" {

// The zeroed report starts with both lists empty. The caller releases it with quVantaReportFree().
VANTA_API QuVantaReport* quVantaReportStart(void) {
    return static_cast<QuVantaReport*>(std::calloc(1, sizeof(QuVantaReport)));
}

VANTA_API void quVantaReportAddToken(QuVantaReport* report, const char* key, const char* format, ...) {
    // Returning before va_start() means no va_end() is owed. The other variadic functions here
    // keep the same order.
    if (report == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    addToken(&report->tokens, key, format, arguments);
    va_end(arguments);
}

VANTA_API void quVantaReportAddIndexedToken(QuVantaReport* report, const char* key, int index,
                                            const char* format, ...) {
    if (report == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    addIndexedToken(&report->tokens, key, index, format, arguments);
    va_end(arguments);
}

// The block returned belongs to the report: the caller may add tokens to it until
// quVantaReportFree(), but must not free it.
VANTA_API QuVantaInfoBlock* quVantaReportCreateBlock(QuVantaReport* report, const char* format, ...) {
    if (report == nullptr) return nullptr;
    auto* block = static_cast<QuVantaInfoBlock*>(std::calloc(1, sizeof(QuVantaInfoBlock)));
    va_list arguments;
    va_start(arguments, format);
    block->name = formatText(format, arguments);
    va_end(arguments);
    QuVantaInfoBlock** tail = &report->blocks;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = block;
    return block;
}

VANTA_API void quVantaBlockAddToken(QuVantaInfoBlock* block, const char* key, const char* format, ...) {
    // A null block is what quVantaReportCreateBlock() returns for a null report, so a caller can
    // chain the two without checking.
    if (block == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    addToken(&block->tokens, key, format, arguments);
    va_end(arguments);
}

VANTA_API void quVantaBlockAddIndexedToken(QuVantaInfoBlock* block, const char* key, int index,
                                           const char* format, ...) {
    if (block == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    addIndexedToken(&block->tokens, key, index, format, arguments);
    va_end(arguments);
}

VANTA_API void quVantaReportPrint(const QuVantaReport* report) {
    if (report == nullptr) return;
    // Top-level tokens come out before all blocks, even those added after a block was created.
    // Order of adding holds within each list.
    printTokens(report->tokens, "");
    for (const QuVantaInfoBlock* block = report->blocks; block != nullptr; block = block->next) {
        std::printf("%s {\n", block->name ? block->name : "");
        printTokens(block->tokens, "  ");
        std::printf("}\n");
    }
}

// Releases the report with all its blocks and tokens, so pointers obtained by walking the lists
// end with it. Names, keys and values may be null, which free() ignores.
VANTA_API void quVantaReportFree(QuVantaReport* report) {
    if (report == nullptr) return;
    for (QuVantaInfoBlock* block = report->blocks; block != nullptr;) {
        QuVantaInfoBlock* next = block->next;
        std::free(block->name);
        freeTokens(block->tokens);
        std::free(block);
        block = next;
    }
    freeTokens(report->tokens);
    std::free(report);
}

}  // extern "C"
