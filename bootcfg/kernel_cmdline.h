// The kernel's command line, split as the kernel itself splits it, so that a
// parameter is read as the kernel reads it and not as a substring search.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upfw {

// One parameter: `name=value`, or a bare `name` (has_value false).
struct KernelParam {
    std::string name;
    std::string value;
    bool has_value = false;
};

// The kernel's parameters of `cmdline`, in order. Parameters are separated by
// blanks (space, tab, newline, ...); a double quote starts or ends a group in
// which blanks do not separate. The name ends at the first '='. A quote that
// opens the parameter (`"ubi.mtd=fs1"`) or its value (`ubi.mtd="fs1"`) is
// dropped together with a quote that closes the parameter; a quote elsewhere
// stays, as the kernel keeps it. A bare `--` ends the kernel's parameters:
// what follows belongs to init.
std::vector<KernelParam> kernel_params(std::string_view cmdline);

// Whether two parameter names are the same to the kernel ('-' and '_' are
// one character in names).
bool kernel_param_name_is(std::string_view name, std::string_view wanted);

// The value of the last `name=value` of `cmdline` (the last occurrence wins,
// as the kernel sets a parameter once per occurrence); a bare `name` gives an
// empty value. Empty when the kernel's parameters do not hold `name`.
std::optional<std::string> kernel_param(std::string_view cmdline, std::string_view name);

// Every value of `name` in order, for the parameters whose every occurrence
// counts (each `ubi.mtd=` attaches one more UBI device: ubi0, ubi1, ...).
std::vector<std::string> kernel_param_values(std::string_view cmdline, std::string_view name);

}  // namespace upfw
