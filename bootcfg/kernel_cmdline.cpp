/*
 * Splits a kernel command line into parameters: blanks separate them outside double quotes, the
 * first '=' splits name from value, the quotes around a value are dropped, and a bare "--" ends
 * the list. Lookups compare names with '-' and '_' treated as equal.
 */
#include "bootcfg/kernel_cmdline.h"

#include <cstddef>
#include <utility>

namespace upfw {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The parameter that starts at `at` (no blank there); `at` moves past it.
KernelParam next_param(std::string_view text, std::size_t& at) {
    // For "a=b c" (quoted), the scan starts after the quote, keeps the space inside the quote, and
    // the trailing quote is stripped at the end, giving name a and value "b c".
    const bool quoted = text[at] == '"';
    if (quoted) ++at;
    const std::size_t start = at;
    bool in_quote = quoted;
    std::size_t equals = std::string_view::npos;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (is_blank(c) && !in_quote) break;
        // Only the first '=' splits, so root=LABEL=x gives the value LABEL=x.
        if (c == '=' && equals == std::string_view::npos) equals = at;
        if (c == '"') in_quote = !in_quote;
    }
    std::string_view whole = text.substr(start, at - start);
    KernelParam param;
    if (equals == std::string_view::npos) {
        // A quoted parameter without '=' loses its closing quote.
        if (quoted && !whole.empty() && whole.back() == '"') whole.remove_suffix(1);
        param.name = whole;
        return param;
    }
    param.name = whole.substr(0, equals - start);
    std::string_view value = whole.substr(equals - start + 1);
    const bool value_quoted = !value.empty() && value.front() == '"';
    if (value_quoted) value.remove_prefix(1);
    if ((quoted || value_quoted) && !value.empty() && value.back() == '"') value.remove_suffix(1);
    param.value = value;
    param.has_value = true;
    return param;
}

}  // namespace

std::vector<KernelParam> kernel_params(std::string_view cmdline) {
    std::vector<KernelParam> params;
    std::size_t at = 0;
    for (;;) {
        while (at < cmdline.size() && is_blank(cmdline[at])) ++at;
        if (at == cmdline.size()) break;
        KernelParam param = next_param(cmdline, at);
        // Only a bare "--" ends the list; "--=x" is kept as a parameter.
        if (!param.has_value && param.name == "--") break;
        params.push_back(std::move(param));
    }
    return params;
}

bool kernel_param_name_is(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Names must be the same length; dash and underscore compare equal, so "rootfs-type"
        // matches "rootfs_type".
        const char a = name[i] == '-' ? '_' : name[i];
        const char b = wanted[i] == '-' ? '_' : wanted[i];
        if (a != b) return false;
    }
    return true;
}

std::optional<std::string> kernel_param(std::string_view cmdline, std::string_view name) {
    std::optional<std::string> last;
    for (KernelParam& param : kernel_params(cmdline)) {
        // The last match wins; no match leaves the result empty (nullopt).
        if (kernel_param_name_is(param.name, name)) last = std::move(param.value);
    }
    return last;
}

std::vector<std::string> kernel_param_values(std::string_view cmdline, std::string_view name) {
    std::vector<std::string> values;
    for (KernelParam& param : kernel_params(cmdline)) {
        // Every match is kept, in command-line order.
        if (kernel_param_name_is(param.name, name)) values.push_back(std::move(param.value));
    }
    return values;
}

}  // namespace upfw
