// The index page's script and style sheet, which the build reads from index_page.js and
// index_page.css, with the SHA-256 of each (lower-case hex) that the page's
// Content-Security-Policy names them by.
#pragma once

#include <string_view>

namespace sb0::page_assets {

extern const std::string_view kScript;
extern const std::string_view kScriptSha256;
extern const std::string_view kStyle;
extern const std::string_view kStyleSha256;

}  // namespace sb0::page_assets
