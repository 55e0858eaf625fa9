#include "rtc/secrets.h"

#include <algorithm>
#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace helper::rtc {
namespace {

// Shorter secrets are not looked for in free text: a user name "r" would rewrite every "r" of
// every line (and the URL masking below still covers them where the stack prints them).
constexpr std::size_t MIN_MASKED_SECRET = 4;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

// What mask_secrets looks for: fixed once published, so that masking reads it without a lock.
struct SecretSet {
    std::unordered_set<std::string, TextHash, std::equal_to<>> forms;
    std::vector<std::size_t> lengths;  // of the forms, each once, longest first
    std::bitset<65536> openings;       // the first two bytes of every form
};

std::size_t opening(std::string_view text) {
    return static_cast<std::size_t>(static_cast<unsigned char>(text[0])) << 8 |
           static_cast<unsigned char>(text[1]);
}

// Guards only the pointer to the current set: a log line waits at most for a pointer copy.
std::mutex secrets_mutex;
std::shared_ptr<const SecretSet>& current_secrets() {
    static std::shared_ptr<const SecretSet> set = std::make_shared<const SecretSet>();
    return set;
}
// One registration at a time: each builds the next set from the current one.
std::mutex registration_mutex;
// The set replaced last, kept until the next registration so that it is freed there and not
// by whichever logging thread happens to let go of it last.
std::shared_ptr<const SecretSet> retired_secrets;

std::shared_ptr<const SecretSet> secrets_now() {
    std::lock_guard lock(secrets_mutex);
    return current_secrets();
}

// Every registered form in the text replaced by "***", leftmost first and, where several
// start at one place, the longest.
std::string replace_secrets(std::string_view text, const SecretSet& set) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t found = 0;
        if (text.size() - i >= MIN_MASKED_SECRET && set.openings.test(opening(text.substr(i)))) {
            for (const std::size_t length : set.lengths) {
                if (length <= text.size() - i && set.forms.contains(text.substr(i, length))) {
                    found = length;
                    break;
                }
            }
        }
        if (found != 0) {
            out += "***";
            i += found;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A URL in free text ends at white space, a control character, a quote or an angle bracket.
bool ends_url(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool is_ice_scheme(std::string_view scheme) {
    std::string lower(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower == "turn" || lower == "turns" || lower == "stun" || lower == "stuns";
}

// Masks the user part of every URL: in "scheme://user:password@host" for any scheme (up to
// the end of the authority), and in STUN and TURN URLs, which have no "//" ("turn:user:pw@host",
// any letter case), up to the URL's last "@", since a server's raw password may hold "/".
std::string mask_url_userinfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_alpha(text[i]) || (i > 0 && is_scheme_char(text[i - 1]))) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t p = i;
        while (p < text.size() && is_scheme_char(text[p])) {
            ++p;
        }
        if (p == text.size() || text[p] != ':') {
            out.append(text.substr(i, p - i));
            i = p;
            continue;
        }
        const bool ice = is_ice_scheme(text.substr(i, p - i));
        ++p;
        const bool authority = text.substr(p).starts_with("//");
        if (authority) {
            p += 2;
        }
        out.append(text.substr(i, p - i));
        i = p;
        if (!authority && !ice) {
            continue;
        }
        std::size_t end = p;
        while (end < text.size() && !ends_url(text[end]) &&
               (ice || (text[end] != '/' && text[end] != '?' && text[end] != '#'))) {
            ++end;
        }
        if (const auto at = text.substr(p, end - p).rfind('@'); at != std::string_view::npos) {
            out += "***";
            i = p + at;
        }
    }
    return out;
}

}  // namespace

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

void register_secrets(std::span<const std::string> secrets) {
    std::lock_guard registering(registration_mutex);
    const auto known = secrets_now();
    std::vector<std::string> fresh;
    for (const auto& secret : secrets) {
        for (std::string form : {secret, percent_encode(secret)}) {
            if (form.size() >= MIN_MASKED_SECRET && !known->forms.contains(form)) {
                fresh.push_back(std::move(form));
            }
        }
    }
    if (fresh.empty()) {
        return;
    }
    auto next = std::make_shared<SecretSet>(*known);
    for (auto& form : fresh) {
        next->lengths.push_back(form.size());
        next->openings.set(opening(form));
        next->forms.insert(std::move(form));
    }
    std::sort(next->lengths.begin(), next->lengths.end(), std::greater<>());
    next->lengths.erase(std::unique(next->lengths.begin(), next->lengths.end()),
                        next->lengths.end());
    retired_secrets = known;
    std::lock_guard lock(secrets_mutex);
    current_secrets() = std::move(next);
}

void register_secret(std::string_view secret) {
    const std::string one(secret);
    register_secrets(std::span(&one, 1));
}

std::string mask_secrets(std::string_view message) {
    const std::string text = mask_url_userinfo(message);
    const auto set = secrets_now();
    return set->forms.empty() ? text : replace_secrets(text, *set);
}

}  // namespace helper::rtc
