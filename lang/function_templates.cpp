/*
 * Keeps the chooser's call templates as one string and works on them by plain character search:
 * one function cuts the string into separate templates, the other finds the first argument's place
 * within a single call.
 */
#include "lang/function_templates.h"

namespace jov {

// Sorted without regard to case, as the chooser lists them.
const std::string_view kFunctionTemplateText =
    "@abs(x)|@avg(list)|@choose(i,a,b)|@cols(table)|@count(list)|@cterm(int,fv,pv)|"
    "@ddb(cost,salvage,life,period)|@exp(x)|@false|@fv(pmt,int,term)|@hlookup(x,name,row)|"
    "@if(cond,true,false)|@index(table,col,row)|@int(x)|@irr(guess,flows)|@large(table,k)|"
    "@ln(x)|@log(x)|@max(list)|@min(list)|@mod(x,y)|@na|@npv(int,flows)|@pi|@pmt(prin,int,term)|"
    "@product(list)|@pv(pmt,int,term)|@rate(fv,pv,term)|@round(x,places)|@rounddown(x,places)|"
    "@roundup(x,places)|@rows(table)|@s(x)|@sln(cost,salvage,life)|@small(table,k)|@sqrt(x)|"
    "@std(list)|@sum(list)|@sumproduct(list1,list2)|@syd(cost,salvage,life,period)|"
    "@term(pmt,int,fv)|@true|@var(list)|@vlookup(x,name,col)|"
    "abs(x)|atleast(k,p1,p2)|exactly(k,p1,p2)|execute(channel,cmd)|exp(x)|halt()|log(x)|"
    "log10(x)|max(a,b)|min(a,b)|mod(x,y)|pow(x,y)|prob(event.state)|sqrt(x)|xland(list)|"
    "xlindex(table,row,col)|xlint(x)|xllarge(table,k)|xlmatch(x,table,type)|xlmedian(list)|"
    "xlmod(x,y)|xlor(list)|xlsmall(table,k)|xltranspose(table)|";

std::vector<std::string> function_templates() {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A template is added only once its closing bar is found, so an entry appended without a
    // trailing "|" would be dropped. For "@abs(x)|" the bar is at 7, giving seven characters, and
    // the next search starts at 8.
    for (std::size_t bar = kFunctionTemplateText.find('|'); bar != std::string_view::npos;
         bar = kFunctionTemplateText.find('|', start)) {
        out.emplace_back(kFunctionTemplateText.substr(start, bar - start));
        start = bar + 1;
    }
    return out;
}

bool first_argument_span(std::string_view text, int& from, int& to) {
    const std::size_t open = text.find('(');
    // Templates without arguments, such as "@pi", leave here with from and to unchanged.
    if (open == std::string_view::npos) return false;
    // Parentheses are not matched, so a comma inside a nested call would end the span too.
    // "@if(cond,true,false)" has "(" at 3 and "," at 8, giving [4, 8).
    std::size_t end = text.find(',', open + 1);
    if (end == std::string_view::npos) end = text.find(')', open + 1);
    if (end == std::string_view::npos) return false;
    from = static_cast<int>(open) + 1;
    to = static_cast<int>(end);
    return true;
}

}  // namespace jov
