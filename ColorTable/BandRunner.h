// Running the chunks of one call on the calling thread and on helper
// threads, where the caller never waits for a helper that has not started.
//
// OpenMP's parallel region ends in a barrier that waits for every member of
// the team to have run: on a loaded machine a member that the system has not
// scheduled yet holds the caller for a time slice or more, so two threads
// are slower than one. Here the caller takes chunks itself from the start,
// and helpers take what is left when they get to run; once every chunk is
// taken the caller waits only for the chunks in progress.
#ifndef ZIVIR_COLORTABLE_BANDRUNNER_H
#define ZIVIR_COLORTABLE_BANDRUNNER_H

namespace Zivir::Table
{

// Runs work(context, chunk) for every chunk in [0, chunks), on the calling
// thread and on at most `helpers` helper threads at once, each chunk once,
// and returns when all have run. work must not throw. Never throws: without
// helper threads (none could be started) the caller runs every chunk.
void RunChunks(int chunks, int helpers, void (*work)(void* context, int chunk), void* context);

}  // namespace Zivir::Table

#endif
