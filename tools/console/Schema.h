// The store's schema files (schema/DIALECT/NNN_*.sql), embedded at build time.
#pragma once

#include <cstddef>

namespace console {

struct SchemaFile {
    const char* dialect;
    int version;
    const char* sql;
};

extern const SchemaFile kSchemaFiles[];
extern const size_t kSchemaFileCount;

}  // namespace console
