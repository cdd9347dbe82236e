// Decimal numbers in text files (replays, the score table): read strictly, and written as the
// shortest text that reads back to the same double, the same way on every platform's C++
// library (some lack the floating-point std::from_chars and std::to_chars).
#pragma once

#include <string>
#include <string_view>

// True when the whole of text is one decimal number, as std::from_chars reads it: an optional
// '-', digits with an optional point and exponent; no space, '+', hexadecimal, "inf" or "nan".
bool number_text_read(std::string_view text, double *value);

// The shortest text number_text_read reads back to exactly ms.
std::string number_text_shortest(double value);
