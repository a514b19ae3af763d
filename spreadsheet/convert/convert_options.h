// The ten workbook-conversion options: what the readers, the reference analysis and the
// generator do with a workbook. They are kept in the profile as one bit mask under "Convert";
// the "always prefix" bit is stored inverted, so a mask that lacks it reads as prefix on.
#pragma once

#include <string>

namespace jov {

struct ConvertOptions {
    int lower_case = 0;             // range and sheet names to lower case
    int labels_to_strings = 0;      // every text cell gets a string statement
    int display_procedure = 0;      // keep column widths, write the display command program
    int embed_constants = 1;        // a value cell referred to once is written where it is used
    int embed_formulas = 1;         // the same for a formula cell
    int ignore_unreferenced = 0;    // only used cells and names are converted
    int suppress_series = 0;        // identical formulas stay separate cells
    int suppress_warnings = 1;      // unimplemented functions are not reported
    int replace_with_na = 1;        // what is not implemented becomes @na (else 0)
    int always_prefix = 1;          // cell names always carry their sheet's name
};

// The bits of the stored mask.
inline constexpr int kConvertLowerCase = 0x001;
inline constexpr int kConvertLabelsToStrings = 0x002;
inline constexpr int kConvertDisplayProcedure = 0x004;
inline constexpr int kConvertEmbedConstants = 0x008;
inline constexpr int kConvertEmbedFormulas = 0x010;
inline constexpr int kConvertIgnoreUnreferenced = 0x020;
inline constexpr int kConvertSuppressSeries = 0x040;
inline constexpr int kConvertSuppressWarnings = 0x080;
inline constexpr int kConvertReplaceWithNa = 0x100;
inline constexpr int kConvertNoPrefix = 0x200;  // set when "always prefix" is off
inline constexpr int kConvertMaskAbsent = 0xFFFF;  // what a missing profile value reads as

inline constexpr char kConvertProfileKey[] = "Convert";

// The options the conversions of this run use; the dialog and the tool set them.
extern ConvertOptions convert_options;

// The flags as the defaults give them.
void default_convert_options();
// Overlays the profile's "Convert" mask on the current flags; a missing value (low 16 bits
// 0xFFFF) changes nothing.
void load_convert_options();
// Writes the mask of the current flags to the profile.
void save_convert_options();

// The mask of a set of flags, and the flags of a mask (starting from `base`).
int convert_options_mask(const ConvertOptions& options);
ConvertOptions convert_options_from_mask(int mask, ConvertOptions base);

// The option texts of the flags that are on, in the order the header lists them, without the
// final ", ".
std::string convert_options_text(const ConvertOptions& options);
// "// Options: <text>\r\n", the first line of a converted program.
std::string convert_header_text(const ConvertOptions& options);

// The program name of a workbook path: what follows the last '/' (or '\'), the whole path when
// it has neither.
std::string conversion_program_name(const std::string& path);

}  // namespace jov
