// The files colorclass reads whole and writes over (classifiers and models).
//
// A file is opened without blocking and typed before it is read: a FIFO, a
// device or a folder given where a file belongs ends in a one-line error,
// never in a read that waits for ever. A file is written beside its place (a
// hidden temporary in the same folder), flushed to the disk and renamed over
// the old one: a full disk, a file-size limit or a kill leaves the old file
// whole and no temporary behind.
#ifndef COLORCLASS_FILEIO_H
#define COLORCLASS_FILEIO_H

#include <cstddef>
#include <string>
#include <vector>

namespace colorclass
{

// Opens path for reading without blocking; returns the descriptor of a
// regular file, or -1 (errno set) for a file that cannot be opened. Throws
// CAppError for a file of another kind ("cannot read 'p': it is a FIFO ...").
int OpenRegularFile(const std::string& path);

// At most `limit` + 1 bytes of a regular file: one more than allowed tells
// the caller the file is too large. Throws CAppError when it cannot be
// opened or read, or is not a regular file.
std::vector<unsigned char> ReadRegularFile(const std::string& path, std::size_t limit);

// Replaces path's contents with bytes, or keeps the old file. Throws
// CAppError ("cannot write 'p': ...") when path is not a regular file, or
// its folder cannot take the temporary, the bytes or the rename.
void ReplaceFile(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace colorclass

#endif
