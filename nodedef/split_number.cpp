/*
 * Scans back over the decimal digits at the end and cuts there: "Attribute012" leaves "Attribute"
 * and "012", with the leading zero kept.
 */
#include "nodedef/split_number.h"

namespace jov {

int split_trailing_number(std::string& text, std::string& digits) {
    digits.clear();
    auto ends_in_digit = [&text] { return !text.empty() && text.back() >= '0' && text.back() <= '9'; };
    if (!ends_in_digit()) return 0;
    std::size_t start = text.size();
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    digits = text.substr(start);
    text.erase(start);
    return 1;
}

}  // namespace jov
