// The JSON writer's strings: names and messages from flash and files reach
// the status document and the progress lines as they are, any bytes at all.
//
// Input: the bytes of one string.
//
// Invariants: the quoted text is one JSON string literal by the grammar of
// RFC 8259 (checked by a decoder written here, independently of the
// writer), with no raw control character; what it decodes to is valid
// UTF-8; when the input was valid UTF-8 it decodes to exactly the input,
// otherwise to no more code points than input bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/json_writer.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-8 into code points; empty when it is not well-formed.
std::optional<std::u32string> code_points(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1Fu;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0Fu;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07u;
        } else {
            return std::nullopt;
        }
        if (i + extra >= text.size()) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out += static_cast<char32_t>(cp);
        i += extra + 1;
    }
    return out;
}

// One JSON string literal, the whole text; empty when it is not one.
std::optional<std::string> decode_literal(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;  // DEL: escaped by choice
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // The escaped character and any \u digits lie before the closing quote.
        if (++i >= text.size() - 1) return std::nullopt;
        switch (text[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 4 > text.size() - 2) return std::nullopt;
                std::uint32_t cp = 0;
                for (std::size_t k = 1; k <= 4; ++k) {
                    const int d = hex_digit(text[i + k]);
                    if (d < 0) return std::nullopt;
                    cp = cp * 16 + static_cast<std::uint32_t>(d);
                }
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;  // the writer never splits pairs
                append_utf8(out, cp);
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string quoted = upfw::json_quote(input);
    const auto decoded = decode_literal(quoted);
    if (!decoded) std::abort();
    const auto decoded_points = code_points(*decoded);
    if (!decoded_points) std::abort();
    if (code_points(input)) {
        if (*decoded != input) std::abort();
    } else if (decoded_points->size() > input.size()) {
        std::abort();
    }
    return 0;
}
