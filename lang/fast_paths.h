// The switches of the compiler's fast paths. Each fast path is one small function beside the
// general one that gives the same result for the cases it takes; a test turns a switch off to
// compare the two. Defined in lang/scanner.cpp; flipped only between compiles.
#pragma once

namespace jov {

struct LangFastPaths {
    // The scanner reads the usual tokens in place on the line, before read_any_token.
    bool line_tokens = true;
    // A name that sorts right after the symbol made last is known to be new without the name
    // table, and its symbol goes there without a walk down the symbol index.
    bool symbol_order = true;
    // The name-table slot of a new symbol is fetched when the symbol is made and written when the
    // next one is; until then that symbol, and the one made before it, are found by comparing
    // their names without the table.
    bool name_table = true;
};
extern LangFastPaths lang_fast_paths;

}  // namespace jov
