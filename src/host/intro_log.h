// Log wrappers of the program's entry module, for the game's own messages.
#pragma once

// Logs text verbatim at INFO on the entry module's category.
void info(const char *text);

// Logs text verbatim at ERROR on the entry module's category.
void error(const char *text);
void error(const char *text, bool flag);
