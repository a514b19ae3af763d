// Texts of the model read with the language scanner: get/pay expressions split at their
// top-level commas, and the tokens of node data entries. The scanner sees comments, strings
// and character constants as the compiler will, so a comma or a name inside them counts for
// nothing.
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "lang/scanner.h"
#include "lang/words.h"
#include "model/generate.h"

namespace jov {

// The text writer is suspended while a local scanner runs: with no output file and no capture
// the scanner has no source but the text it is given, and nothing it does reaches generated
// text. Both are put back on every exit, an error included.
struct TextScanner::Suspended {
    int file = -1;
    int capture_count = 0;
    MappedFileBuffer* capture_buffer = nullptr;
    int capture_end_pending = 0;
};

TextScanner::TextScanner() : scanner_(std::make_unique<Scanner>()), saved_(std::make_unique<Suspended>()) {
    saved_->file = text_sink.text_out_file;
    saved_->capture_count = text_sink.text_capture_count;
    saved_->capture_buffer = text_sink.text_capture_buffer;
    saved_->capture_end_pending = text_sink.text_capture_end_pending;
    text_sink.text_out_file = -1;
    text_sink.text_capture_count = 0;
    text_sink.text_capture_buffer = nullptr;
    text_sink.text_capture_end_pending = 0;
    scanner_construct(*scanner_);
    try {
        scan_open(*scanner_);
    } catch (...) {
        restore();
        throw;
    }
}

TextScanner::~TextScanner() {
    scan_close(*scanner_);
    restore();
}

void TextScanner::restore() {
    text_sink.text_out_file = saved_->file;
    text_sink.text_capture_count = saved_->capture_count;
    text_sink.text_capture_buffer = saved_->capture_buffer;
    text_sink.text_capture_end_pending = saved_->capture_end_pending;
}

std::vector<TextToken> TextScanner::Tokens(const std::string& text, bool names_only) {
    std::vector<TextToken> out;
    Scanner& s = *scanner_;
    // The scanner takes a placed text as one line, so a line comment would swallow the rest of
    // the text; each piece after a line comment's end of line is placed again at its offset.
    std::size_t base = 0;
    for (;;) {
        scan_reset(s);
        scan_set_text(s, std::string_view(text).substr(base));
        for (;;) {
            // Keywords are looked up and then read back as names: the scanner's own keyword-free
            // mode refuses every "@" built-in, so a formula calling one would be rejected.
            int kind = scan_next_token(s);
            if (names_only && kind >= kFirstKeywordCode && kind <= kLastKeywordCode) kind = kTokenName;
            // ch is the character after the token, already taken from the buffer unless the
            // text ended.
            const std::size_t consumed = static_cast<std::size_t>(s.line_pos - s.buffer);
            if (kind == kTokenEnd) break;
            out.push_back({kind, std::string(s.current.view()), base + consumed - (s.at_end ? 0 : 1)});
        }
        const std::size_t stop = base + static_cast<std::size_t>(s.line_pos - s.buffer);
        if (stop >= text.size()) break;
        const std::size_t line_end = text.find('\n', stop);
        if (line_end == std::string::npos) break;
        base = line_end + 1;
    }
    return out;
}

std::vector<std::string> parse_get_pay_expression(const std::string& text, int expected, bool quiet) {
    std::vector<std::string> list;
    if (text.empty()) return list;
    if (expected == 1) {
        list.push_back(text);
        return list;
    }
    int level = 0;
    std::size_t start = 0;
    bool rest_has_token = false;
    {
        TextScanner scanner;
        for (const TextToken& token : scanner.Tokens(text)) {
            rest_has_token = true;
            if (token.kind == kOpLParen) {
                ++level;
            } else if (token.kind == kOpRParen) {
                --level;
            } else if (token.kind == kOpComma && level == 0) {
                list.push_back(text.substr(start, token.end - 1 - start));
                start = token.end;
                rest_has_token = false;
            }
        }
    }
    // The rest after the last top-level comma is an entry when it holds a token; a text whose
    // last token is such a comma gets an empty last entry.
    if (rest_has_token)
        list.push_back(text.substr(start));
    else if (start > 0)
        list.emplace_back();
    if (!quiet && expected >= 2 && level != 0)
        show_warning(std::string("Expected ") + (level > 0 ? "right" : "left") +
                     " parenthesis. Get/pay expression has not been correctly parsed. Please modify.");
    if (expected >= 2 && static_cast<int>(list.size()) > expected) {
        std::string joined = list[static_cast<std::size_t>(expected - 1)];
        for (std::size_t i = static_cast<std::size_t>(expected); i < list.size(); ++i) joined += "," + list[i];
        list[static_cast<std::size_t>(expected - 1)] = joined;
        if (!quiet)
            show_warning("More expressions found than expected. Get/pay expression has not been correctly parsed. Please modify.");
    }
    return list;
}

}  // namespace jov
