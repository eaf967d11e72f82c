// File-name completion for the readline editor (edit_readline.cpp).
#pragma once

namespace recgen {

// readline's attempted completion for a file name: the whole line is one
// path; a "~" or "~user" alone expands to its folder, so the line shows the
// name that will be opened. Returns readline's array of matches (malloc'd),
// or null for none.
char **completepath(const char *text, int start, int end);

// readline's attempted completion where nothing completes (the count).
char **completenothing(const char *text, int start, int end);

// readline's filter of file-name matches: a name that holds a carriage
// return or a line feed cannot be a reply, so Tab does not complete onto
// one. matches[0] is the part all share, or the one match; readline finds
// it again for the matches left. Frees what it drops; returns 0.
int nobreakmatches(char **matches);

}  // namespace recgen
