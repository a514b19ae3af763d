#include "lang/settings.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "platform/profile.h"

namespace jov {

LangSettings lang_settings;

void apply_lang_settings(const ProfileSettings& profile) {
    LangSettings s;
    s.allow_event_already_active = profile.allow_event_already_active;
    s.ignore_unsupp_data_types = profile.ignore_unsupp_data_types;
    // The profile hands the value over without surrounding blanks; all of it must be a number.
    const std::string& text = profile.already_active_penalty;
    const char* last = text.data() + text.size();
    double penalty = s.already_active_penalty;
    auto [end, ec] = std::from_chars(text.data(), last, penalty);
    if (!text.empty() && ec == std::errc() && end == last) s.already_active_penalty = penalty;
    s.library_path = profile.library_path;
    lang_settings = std::move(s);
}

}  // namespace jov
