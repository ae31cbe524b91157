# Input filter of the Doxyfile. The public headers comment in plain //, as
# the rest of the code does; Doxygen is shown them as its own comments: the
# opening comment of a file as the file's description, a comment line as
# /// for what follows it, and a comment after code as ///< for that code.
# A divider ("// --- Teaching ---") only sorts the lines of a header for its
# reader: it stays a plain comment, or it would describe what follows it.
1s|^// ?(.*)$|/// @file\n/// \1|
\|^[[:space:]]*// ---|b
s|^([[:space:]]*)//( \|$)|\1///\2|
s|^([[:space:]]*[^[:space:]/].*[^[:space:]])[[:space:]]+// |\1 ///< |
