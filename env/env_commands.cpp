// The command forms of the environment operations: each loads the
// environment from flash first and takes its arguments as a command line
// delivers them (argv[0] is the command's name).
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/report.h"
#include "env/env_store.h"
#include "env/env_vars.h"
#include "upfw.h"

extern "C" {

char* fw_getenv(const char* name) {
    if (!name) return nullptr;
    // The load replaces the image `name` might point into.
    const std::string wanted(name);
    if (env_init() != 0) return nullptr;
    return hs_getenv(wanted.c_str());
}

int fw_printenv(int argc, char* argv[]) {
    if (env_init() != 0) return -1;
    // With no names given, the whole environment is printed by hs_printenv.
    if (argc < 2) return hs_printenv();

    int first = 1;
    // "-n" is recognised only as argv[1], and then exactly one name must follow: "fw_printenv -n
    // bootcmd" prints only the value.
    const bool values_only = std::strcmp(argv[1], "-n") == 0;
    if (values_only) {
        first = 2;
        if (argc != 3) {
            upfw::say_err("## Error: `-n' option requires exactly one argument\n");
            return -1;
        }
    }

    const auto text = upfw::process_env().image()->text();
    const std::string_view list(text.data(), text.size());
    int result = 0;
    for (int i = first; i < argc; ++i) {
        const char* name = argv[i];
        // A hidden name is skipped silently: it is neither printed nor counted as a failure.
        if (upfw::env_is_hidden(name)) continue;
        const char* value = nullptr;
        // The walk continues while the callback returns true, so it stops at the first entry that
        // holds `name`.
        const auto end = upfw::env_walk(list, [&](std::string_view entry, std::size_t) {
            value = upfw::env_entry_value(name, entry);
            return value == nullptr;
        });
        if (!end) return -1;
        if (!value) {
            upfw::say_err("## Error: \"%s\" not defined\n", name);
            // A missing name makes the result -1, but the remaining names are still printed.
            result = -1;
        } else if (values_only) {
            upfw::say_out("%s\n", value);
        } else {
            upfw::say_out("%s=%s\n", name, value);
        }
    }
    return result;
}

int fw_setenv(int argc, char* argv[]) {
    // Fewer than two arguments fail with EINVAL before the environment is loaded.
    if (argc < 2) {
        errno = EINVAL;
        return -1;
    }
    if (env_init() != 0) return -1;

    // With only a name given, `value` stays empty and no value is passed, which differs from
    // passing an empty string. Otherwise the words are joined by single spaces: "fw_setenv
    // bootargs a b" gives "a b".
    std::optional<std::string> value;
    for (int i = 2; i < argc; ++i) {
        if (value)
            *value += ' ';
        else
            value.emplace();
        *value += argv[i];
    }
    return upfw::env_set(upfw::process_env(), argv[1], value, true);
}

}  // extern "C"
