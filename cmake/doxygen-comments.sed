# Input filter of the Doxyfile. The public headers comment in plain //, as
# the rest of the code does; Doxygen is shown them as its own comments: the
# opening comment of a file as the file's description, a comment line as
# /// for what follows it, and a comment after code as ///< for that code.
1s|^// ?(.*)$|/// @file\n/// \1|
s|^([[:space:]]*)//( \|$)|\1///\2|
s|^([[:space:]]*[^[:space:]/].*[^[:space:]])[[:space:]]+// |\1 ///< |
