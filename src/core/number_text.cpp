// Strict decimal reading and shortest writing of doubles, through std::from_chars/to_chars
// where the C++ library has them for floating point, else through strtod and printf.
#include "core/number_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBCXX__)
#include <charconv>
// Enabled only under libstdc++; other libraries take the strtod and printf paths.
#define QX_FLOAT_CHARCONV 1
#endif

namespace {

// What from_chars's general format accepts: strtod takes more (spaces, '+', hex, inf, nan).
bool plain_decimal(std::string_view text)
{
    // Accepted are an optional '-', digits with an optional fraction, at least one digit overall,
    // and an exponent that has digits. "1.", ".5" and "-0e+3" pass; "+1", " 1", ".", "1e" and
    // "0x1" fail.
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        i++, digits = true;
    if (i < text.size() && text[i] == '.') {
        i++;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            i++, digits = true;
    }
    if (!digits)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            i++;
        const size_t exponent = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            i++;
        if (i == exponent)
            return false;
    }
    // Trailing text of any kind, such as "1.5x", rejects the whole string.
    return i == text.size();
}

}  // namespace

bool number_text_read(std::string_view text, double *value)
{
    if (!plain_decimal(text))
        return false;
#ifdef QX_FLOAT_CHARCONV
    double parsed = 0;
    // from_chars reports out-of-range results as an error, so such values give false and *value is
    // left as it was.
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (failure != std::errc() || end != text.data() + text.size())
        return false;
    *value = parsed;
    return true;
#else
    // strtod needs a terminated string, and a string_view may not have one.
    const std::string copy(text);
    errno = 0;
    char *end = nullptr;
    const double parsed = strtod(copy.c_str(), &end);
    // ERANGE is also set on underflow, so those values are rejected as well.
    if (end != copy.c_str() + copy.size() || errno == ERANGE)
        return false;
    *value = parsed;
    return true;
#endif
}

std::string number_text_shortest(double value)
{
    char text[64];
#ifdef QX_FLOAT_CHARCONV
    // to_chars with no format or precision writes the shortest text that reads back to the same
    // double. If it fails, the result is empty.
    const auto [end, failure] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, failure == std::errc() ? end : text);
#else
    // The precision grows until strtod reads the text back as value. For example, 0.1 stops at one
    // digit with "0.1"; 17 digits always round-trip a double, and NaN, never equal to itself, ends
    // at 17.
    for (int digits = 1; digits <= 17; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, value);
        if (strtod(text, nullptr) == value)
            break;
    }
    return text;
#endif
}
