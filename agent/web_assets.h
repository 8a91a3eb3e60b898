// The dashboard's files, made part of the program when it is built (from serve/web/).
#pragma once

#include <cstddef>

namespace serve {

struct WebAsset {
    const char* name; // "index.html", "app.js", "style.css"
    const unsigned char* data;
    size_t size;
};

// The file of that exact name, or null: request paths are only ever compared with these names.
const WebAsset* FindWebAsset(const char* name);

} // namespace serve
