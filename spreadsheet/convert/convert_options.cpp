/*
 * Keeps the conversion options of the run and translates them between three forms: the struct of
 * flags, the bit mask in the profile and the text in the program header. Loading and saving both
 * work on the global convert_options and pass through the two mask functions, which must stay
 * exact inverses. The text form is only written, never read back.
 */
#include "spreadsheet/convert/convert_options.h"

#include "platform/profile.h"

namespace jov {

ConvertOptions convert_options;

void default_convert_options() { convert_options = ConvertOptions{}; }

// Nonzero flags count as on. The defaults give 0x008 + 0x010 + 0x080 + 0x100 = 0x198; the prefix
// bit 0x200 stays clear because the prefix is on.
int convert_options_mask(const ConvertOptions& o) {
    int mask = 0;
    if (o.lower_case) mask |= kConvertLowerCase;
    if (o.labels_to_strings) mask |= kConvertLabelsToStrings;
    if (o.display_procedure) mask |= kConvertDisplayProcedure;
    if (o.embed_constants) mask |= kConvertEmbedConstants;
    if (o.embed_formulas) mask |= kConvertEmbedFormulas;
    if (o.ignore_unreferenced) mask |= kConvertIgnoreUnreferenced;
    if (o.suppress_series) mask |= kConvertSuppressSeries;
    if (o.suppress_warnings) mask |= kConvertSuppressWarnings;
    if (o.replace_with_na) mask |= kConvertReplaceWithNa;
    if (!o.always_prefix) mask |= kConvertNoPrefix;
    return mask;
}

ConvertOptions convert_options_from_mask(int mask, ConvertOptions base) {
    // Only the low 16 bits are compared, so -1 also counts as absent. A real mask cannot collide
    // with the marker, as all ten bits together make 0x3FF.
    if ((mask & 0xFFFF) == kConvertMaskAbsent) return base;
    // From here base plays no part: every flag comes from the mask, so a mask of 0 turns
    // everything off except always_prefix.
    ConvertOptions o;
    o.lower_case = (mask & kConvertLowerCase) != 0;
    o.labels_to_strings = (mask & kConvertLabelsToStrings) != 0;
    o.display_procedure = (mask & kConvertDisplayProcedure) != 0;
    o.embed_constants = (mask & kConvertEmbedConstants) != 0;
    o.embed_formulas = (mask & kConvertEmbedFormulas) != 0;
    o.ignore_unreferenced = (mask & kConvertIgnoreUnreferenced) != 0;
    o.suppress_series = (mask & kConvertSuppressSeries) != 0;
    o.suppress_warnings = (mask & kConvertSuppressWarnings) != 0;
    o.replace_with_na = (mask & kConvertReplaceWithNa) != 0;
    o.always_prefix = (mask & kConvertNoPrefix) == 0;
    return o;
}

void load_convert_options() {
    convert_options = convert_options_from_mask(
        profile_get_int(kConvertProfileKey, kConvertMaskAbsent), convert_options);
}

void save_convert_options() {
    profile_put_int(kConvertProfileKey, convert_options_mask(convert_options));
}

std::string convert_options_text(const ConvertOptions& o) {
    const struct {
        int on;
        const char* text;
    } listed[] = {
        {o.lower_case, "Range Names to Lower Case, "},
        {o.labels_to_strings, "Labels to Jov Strings, "},
        {o.display_procedure, "Display Command Procedure, "},
        {o.embed_constants, "Embed Unnamed Constants, "},
        {o.embed_formulas, "Embed Unnamed Formulas, "},
        {o.ignore_unreferenced, "Ignore Unreferenced Range Names, "},
        {o.suppress_series, "Suppress Series, "},
        {o.always_prefix, "Always Prefix with Sheet Name, "},
        {o.suppress_warnings, "Suppress Warnings, "},
        {o.replace_with_na, "Replace with @na, "},
    };
    std::string text;
    for (const auto& l : listed)
        if (l.on) text += l.text;
    // Drops the last ", ". With no flag on the text is empty, and the size test keeps the
    // subtraction from wrapping around.
    if (text.size() >= 2) text.resize(text.size() - 2);
    return text;
}

std::string convert_header_text(const ConvertOptions& options) {
    return "// Options: " + convert_options_text(options) + "\r\n";
}

std::string conversion_program_name(const std::string& path) {
    // Both separators count, whichever comes last: "a/b\c.xls" gives "c.xls". A path that ends in
    // a separator gives an empty name.
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace jov
